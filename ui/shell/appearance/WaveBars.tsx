import type { CSSProperties } from "react";

const HEIGHTS = [0.55, 0.9, 0.35, 1, 0.5, 0.75, 0.4, 0.85, 0.6, 0.95, 0.45];
const DELAYS = [0, -0.9, -0.4, -1.3, -0.6, -1.6, -0.2, -1.1, -0.75, -0.5, -1.4];

/** Height factor and animation delay (s) of bar n, so neighbouring bars move out of step. */
export function waveBarStyle(n: number): { height: number; delay: number } {
  const i = n % HEIGHTS.length;
  return { height: HEIGHTS[i] ?? 1, delay: DELAYS[i] ?? 0 };
}

export function WaveBars({ count = 7, size = "md" }: { count?: number; size?: "sm" | "md" | "lg" }) {
  return (
    <span className={`wave-bars wave-bars--${size}`} aria-hidden="true">
      {Array.from({ length: count }, (_, n) => {
        const { height, delay } = waveBarStyle(n);
        const style = { "--bar-h": height, animationDelay: `${delay}s` } as CSSProperties;
        return <span key={n} className="wave-bars__bar" style={style} />;
      })}
    </span>
  );
}
