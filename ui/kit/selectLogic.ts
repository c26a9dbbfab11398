// Placement and keyboard search of the select's menu, kept free of the DOM.

export const MENU_GAP = 6;
export const WINDOW_MARGIN = 8;
export const MENU_MAX_HEIGHT = 264;
export const ROW_HEIGHT = 34;
export const TYPE_AHEAD_RESET_MS = 700;

export interface AnchorRect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface MenuPlacement {
  up: boolean;
  left: number;
  width: number;
  maxHeight: number;
  /** Distance of the menu's top from the window's top (opening downwards). */
  top?: number;
  /** Distance of the menu's bottom from the window's bottom (opening upwards). */
  bottom?: number;
}

/** Opens downwards unless that side is short of room and the other side has more. */
export function placeMenu(anchor: AnchorRect, windowHeight: number, optionCount: number): MenuPlacement {
  const below = windowHeight - anchor.bottom - MENU_GAP - WINDOW_MARGIN;
  const above = anchor.top - MENU_GAP - WINDOW_MARGIN;
  const needed = Math.min(MENU_MAX_HEIGHT, optionCount * ROW_HEIGHT + 10);
  const up = below < needed && above > below;
  const base = { up, left: anchor.left, width: anchor.width, maxHeight: Math.min(MENU_MAX_HEIGHT, up ? above : below) };
  return up
    ? { ...base, bottom: windowHeight - (anchor.top - MENU_GAP) }
    : { ...base, top: anchor.bottom + MENU_GAP };
}

/** Type-ahead: characters typed in quick succession build one search text. */
export class TypeAhead {
  private buffer = "";
  private last = -Infinity;

  /** Adds a character typed at `now` (ms) and answers the first label index that matches, or -1. */
  type(char: string, now: number, labels: readonly string[]): number {
    if (now - this.last >= TYPE_AHEAD_RESET_MS) this.buffer = "";
    this.last = now;
    this.buffer += char.toLowerCase();
    return labels.findIndex((label) => label.toLowerCase().startsWith(this.buffer));
  }
}

/** True for a key that types one printable character with no command modifier. */
export function isTypeAheadKey(event: { key: string; metaKey: boolean; ctrlKey: boolean; altKey: boolean }): boolean {
  return Array.from(event.key).length === 1 && event.key !== " " && !event.metaKey && !event.ctrlKey && !event.altKey;
}
