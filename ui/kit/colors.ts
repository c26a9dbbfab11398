// Deterministic avatar colours and initials: a person keeps one colour everywhere, and people
// shown together get different ones.

export const AVATAR_PALETTE = [
  "#4F46E5",
  "#0E7490",
  "#7C3AED",
  "#B45309",
  "#15803D",
  "#BE185D",
  "#1D4ED8",
  "#52525B",
] as const;

const SIZE = AVATAR_PALETTE.length;

/** Palette index of a name: h = h·31 + code unit over UTF-16, kept unsigned 32-bit. */
export function hashIndex(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i += 1) {
    h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  }
  return h % SIZE;
}

export function hashColor(name: string): string {
  return AVATAR_PALETTE[hashIndex(name)] as string;
}

/**
 * One colour per name of the list: a repeated name keeps its colour; a name whose hash colour is
 * taken moves to the next free one, so up to eight names always differ.
 */
export function distinctColors(names: readonly string[]): string[] {
  const byName = new Map<string, number>();
  const taken = new Set<number>();
  return names.map((name) => {
    const known = byName.get(name);
    if (known !== undefined) return AVATAR_PALETTE[known] as string;
    let index = hashIndex(name);
    for (let moves = 0; moves < SIZE && taken.has(index); moves += 1) index = (index + 1) % SIZE;
    taken.add(index);
    byName.set(name, index);
    return AVATAR_PALETTE[index] as string;
  });
}

/** Up to two upper-case initials, ignoring a leading "Dr." or "Prof.". */
export function initials(name: string): string {
  const rest = name.trim().replace(/^(prof|dr)\.\s*/i, "");
  return rest
    .split(/\s+/)
    .filter((part) => part !== "")
    .slice(0, 2)
    .map((part) => Array.from(part)[0] ?? "")
    .join("")
    .toUpperCase();
}

/** A space colour (#RRGGBB) at about 12 % opacity, for the tile behind its glyph. */
export function tileBackground(color: string): string {
  return `${color}1F`;
}
