/** Geometry of the wave reveal: a row of pill-shaped bars that grow out from the pressed control. */

export interface Point {
  x: number;
  y: number;
}

export const WAVE_PITCH = 18;

const clamp01 = (v: number): number => (v < 0 ? 0 : v > 1 ? 1 : v);
const smoothstep = (x: number): number => x * x * (3 - 2 * x);

/** Deterministic pseudo-random value in [0, 1) per bar, so every frame shows the same bar pattern. */
export function barNoise(m: number): number {
  const v = Math.sin(12.9898 * m) * 43758.5453;
  const frac = v - Math.trunc(v);
  return frac < 0 ? frac + 1 : frac;
}

// Path numbers are written with at most three decimals: sub-pixel exact, and the path stays short
// enough to rebuild every frame.
function num(v: number): string {
  const r = Math.round(v * 1000) / 1000;
  return Object.is(r, -0) ? "0" : String(r);
}

/** One pill (rectangle with fully rounded ends) as absolute move + relative commands. */
export function pillPath(x: number, y: number, w: number, d: number): string {
  const c = Math.min(w / 2, d / 2);
  const h = w - 2 * c;
  const v = d - 2 * c;
  const arc = (dx: number, dy: number) => `a${num(c)},${num(c)} 0 0 1 ${num(dx)},${num(dy)}`;
  return (
    `M${num(x + c)},${num(y)}` +
    `h${num(h)}${arc(c, c)}` +
    `v${num(v)}${arc(-c, c)}` +
    `h${num(-h)}${arc(-c, -c)}` +
    `v${num(-v)}${arc(c, -c)}z`
  );
}

export interface WaveBar {
  index: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Bars visible at progress p (0 ≤ p < 1) for a window of width × height; only origin.x matters. */
export function waveBars(p: number, origin: Point, width: number, height: number): WaveBar[] {
  const P = WAVE_PITCH;
  const n = Math.ceil(width / P) + 1;
  const reach = Math.max(origin.x, width - origin.x) || 1;
  const full = height + 36;
  const bars: WaveBar[] = [];
  for (let k = 0; k < n; k++) {
    const xk = k * P + P / 2;
    const q = clamp01((p - (Math.abs(xk - origin.x) / reach) * 0.5) / 0.5);
    if (q === 0) continue;
    const grown = 1 - (1 - q) ** 3;
    const lively =
      0.2 + 0.8 * barNoise(k + 7) * Math.abs(Math.sin((barNoise(k) + p * (3 + 2 * barNoise(k + 3))) * Math.PI));
    const d = Math.max(0.4 * P, full * grown * (lively + (1 - lively) * smoothstep(q)));
    const f = smoothstep(clamp01((q - 0.4) / 0.45));
    const w = P * (0.5 + 0.5 * f) + f;
    bars.push({ index: k, x: xk - w / 2, y: height / 2 - d / 2, width: w, height: d });
  }
  return bars;
}

/** The SVG path of every visible bar in bar order; empty when no bar has started yet. */
export function wavePath(p: number, origin: Point, width: number, height: number): string {
  return waveBars(p, origin, width, height)
    .map((b) => pillPath(b.x, b.y, b.width, b.height))
    .join("");
}

/** The clip of the new view at progress p: none once complete, a fully closed inset before any bar. */
export function waveClip(p: number, origin: Point, width: number, height: number): string {
  if (p >= 1) return "none";
  const path = wavePath(p, origin, width, height);
  return path === "" ? "inset(50%)" : `path("${path}")`;
}
