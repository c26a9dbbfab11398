import { describe, expect, it } from "vitest";
import { AVATAR_PALETTE, distinctColors, hashColor, hashIndex, initials } from "./colors";

describe("hash colour", () => {
  // Reference values computed independently (h·31 + UTF-16 code unit, unsigned 32-bit, mod 8).
  it.each([
    ["Ana", 4],
    ["Luis", 3],
    ["María", 2],
    ["José Pérez", 1],
    ["Zoë", 6],
    ["", 0],
  ])("%s → palette entry %i", (name, index) => {
    expect(hashIndex(name)).toBe(index);
    expect(hashColor(name)).toBe(AVATAR_PALETTE[index]);
  });

  it("stays unsigned for long names whose hash overflows 32 bits", () => {
    const name = "Maximiliano Hernández de la Fuente y Santillán";
    expect(hashIndex(name)).toBeGreaterThanOrEqual(0);
    expect(hashIndex(name)).toBe(hashIndex(name.slice(0)));
  });
});

describe("distinct colours", () => {
  it("moves colliding names to the next free entry, in list order", () => {
    // Ana, Carlos and Mario all hash to entry 4.
    expect(distinctColors(["Ana", "Carlos", "Mario"])).toEqual([AVATAR_PALETTE[4], AVATAR_PALETTE[5], AVATAR_PALETTE[6]]);
    expect(distinctColors(["Mario", "Ana"])).toEqual([AVATAR_PALETTE[4], AVATAR_PALETTE[5]]);
  });

  it("keeps a repeated name's colour", () => {
    const colors = distinctColors(["Ana", "Carlos", "Ana"]);
    expect(colors[2]).toBe(colors[0]);
  });

  it("gives eight names eight colours and lets a ninth share one", () => {
    const eight = ["Ana", "Carlos", "Mario", "Óscar", "Pablo", "Diego", "Juan", "Lola"];
    const colors = distinctColors([...eight, "Luis"]);
    expect(new Set(colors.slice(0, 8)).size).toBe(8);
    // Luis hashes to entry 3, already Lola's after wrapping round; it keeps its own start entry.
    expect(colors[8]).toBe(AVATAR_PALETTE[3]);
  });
});

describe("initials", () => {
  it.each([
    ["Dr. Ana Pérez", "AP"],
    ["Prof.Luis Mora", "LM"],
    ["PROF. maría josé garcía", "MJ"],
    ["dr.   Eva", "E"],
    ["Ana", "A"],
    ["  ana   maría  ", "AM"],
    ["Drake Bell", "DB"],
    ["Óscar Úbeda", "ÓÚ"],
    ["", ""],
  ])("%s → %s", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});
