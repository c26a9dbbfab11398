import { describe, expect, it } from "vitest";
import { barNoise, pillPath, waveBars, waveClip, wavePath } from "./wavePath";

// Parses our own pill output back into numbers, so the geometry can be checked on the path itself.
function parsePills(path: string) {
  const pills = path.split("z").filter(Boolean);
  return pills.map((pill) => {
    const m = /^M(-?[\d.]+),(-?[\d.]+)h(-?[\d.]+)a([\d.]+),([\d.]+) 0 0 1 (-?[\d.]+),(-?[\d.]+)v(-?[\d.]+)/.exec(pill);
    if (!m) throw new Error(`not a pill: ${pill}`);
    const [mx, my, h, c, , , , v] = m.slice(1).map(Number) as number[];
    return { left: mx! - c!, top: my!, width: h! + 2 * c!, height: v! + 2 * c!, radius: c! };
  });
}

describe("pillPath", () => {
  it("writes a closed pill with four clockwise quarter arcs", () => {
    expect(pillPath(10, 20, 9, 30)).toBe(
      "M14.5,20h0a4.5,4.5 0 0 1 4.5,4.5v21a4.5,4.5 0 0 1 -4.5,4.5h0a4.5,4.5 0 0 1 -4.5,-4.5v-21a4.5,4.5 0 0 1 4.5,-4.5z",
    );
  });

  it("uses half the height as radius for a bar shorter than it is wide", () => {
    expect(pillPath(0, 0, 19, 7.2)).toMatch(/^M3\.6,0h11\.8a3\.6,3\.6 0 0 1 3\.6,3\.6v0a/);
  });
});

describe("wave bars", () => {
  const W = 1000;
  const H = 700;

  it("has no bar at p = 0 and a closed clip", () => {
    expect(wavePath(0, { x: 500, y: 10 }, W, H)).toBe("");
    expect(waveClip(0, { x: 500, y: 10 }, W, H)).toBe("inset(50%)");
  });

  it("covers the window just before the end and removes the clip at the end", () => {
    const bars = waveBars(0.99999, { x: 300, y: 0 }, W, H);
    expect(bars).toHaveLength(Math.ceil(W / 18) + 1);
    // The extra bar past the right edge lies outside the window; every bar inside it is complete.
    for (const b of bars.filter((bar) => bar.x < W)) {
      expect(b.height).toBeCloseTo(H + 36, 0);
      expect(b.width).toBeCloseTo(19, 2);
      expect(b.y + b.height / 2).toBeCloseTo(H / 2, 6);
    }
    expect(waveClip(1, { x: 300, y: 0 }, W, H)).toBe("none");
  });

  it("starts at the bar under the origin and reaches the farthest bar at half time", () => {
    const centred = waveBars(0.05, { x: 500, y: 0 }, W, H).map((b) => b.index);
    expect(centred.length).toBeGreaterThan(0);
    // Spreads both ways from the middle.
    expect(Math.min(...centred)).toBeLessThan(27);
    expect(Math.max(...centred)).toBeGreaterThan(27);

    const fromLeft = waveBars(0.05, { x: 0, y: 0 }, W, H).map((b) => b.index);
    expect(fromLeft[0]).toBe(0);
    expect(Math.max(...fromLeft)).toBeLessThan(10);

    const last = Math.ceil(W / 18);
    expect(waveBars(0.49, { x: 0, y: 0 }, W, H).some((b) => b.index === last)).toBe(false);
    expect(waveBars(0.52, { x: 0, y: 0 }, W, H).some((b) => b.index === last)).toBe(true);
  });

  it("ignores the origin's vertical position", () => {
    expect(wavePath(0.3, { x: 200, y: 0 }, W, H)).toBe(wavePath(0.3, { x: 200, y: 650 }, W, H));
  });

  it("keeps every bar at least 0.4 × pitch high and between 9 and 19 px wide", () => {
    for (const p of [0.01, 0.1, 0.3, 0.6, 0.9]) {
      const pills = parsePills(wavePath(p, { x: 640, y: 0 }, W, H));
      expect(pills.length).toBeGreaterThan(0);
      for (const pill of pills) {
        expect(pill.height).toBeGreaterThanOrEqual(7.2 - 0.002);
        expect(pill.width).toBeGreaterThanOrEqual(9 - 0.002);
        expect(pill.width).toBeLessThanOrEqual(19 + 0.002);
        expect(pill.radius).toBeCloseTo(Math.min(pill.width, pill.height) / 2, 2);
      }
    }
  });

  it("treats an origin-free window (zero reach) without dividing by zero", () => {
    expect(() => wavePath(0.5, { x: 0, y: 0 }, 0, 100)).not.toThrow();
    expect(wavePath(0.5, { x: 0, y: 0 }, 0, 100)).not.toMatch(/NaN|Infinity/);
  });
});

describe("barNoise", () => {
  it("stays in [0, 1) for negative and positive sines", () => {
    for (let m = -20; m < 80; m++) {
      const r = barNoise(m);
      expect(r).toBeGreaterThanOrEqual(0);
      expect(r).toBeLessThan(1);
    }
  });
});
