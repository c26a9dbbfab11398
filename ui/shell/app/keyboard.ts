export type Shortcut = "quick-record" | "toggle-palette" | "new-meeting" | "settings";

export interface ShortcutKey {
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  /** Physical key, e.g. "KeyL", whatever the layout. */
  code: string;
  /** Character typed. */
  key: string;
}

export interface ShortcutDecision {
  /** Whether the key's default must be suppressed. */
  handled: boolean;
  /** What the page does itself; null when the host does the rest or nothing is to be done. */
  action: Shortcut | null;
}

const IGNORED: ShortcutDecision = { handled: false, action: null };

/**
 * The main screen's ⌘/Ctrl shortcuts. The quick-record key is matched physically so it works on
 * any layout; inside the host only its default is suppressed, because the host's global shortcut
 * already starts the recording and the page must not start a second one.
 */
export function decideShortcut(e: ShortcutKey, ctx: { inHost: boolean; meetingRunning: boolean }): ShortcutDecision {
  if (!(e.metaKey || e.ctrlKey) || ctx.meetingRunning) return IGNORED;
  if (e.code === "KeyL" && !e.altKey && !e.shiftKey) {
    return { handled: true, action: ctx.inHost ? null : "quick-record" };
  }
  switch (e.key.toLowerCase()) {
    case "k":
      return { handled: true, action: "toggle-palette" };
    case "n":
      return { handled: true, action: "new-meeting" };
    case ",":
      return { handled: true, action: "settings" };
    default:
      return IGNORED;
  }
}
