import { waveClip, type Point } from "./wavePath";

export const WAVE_MS = 1500;
const STYLE_ID = "vt-wave";

// Each run takes a generation number; only the latest run may clear the root mark, because a
// second transition started while the first is still finishing re-marks the root for itself.
let generation = 0;

function wantsReducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

function clipRule(clip: string): string {
  return `:root[data-vt="wave"]::view-transition-new(root){clip-path:${clip};}`;
}

/**
 * Reveals the result of `update` through the wave of bars growing from `origin`. `update` must
 * change the DOM synchronously (React callers wrap their state change in flushSync). It runs
 * exactly once, also when the transition cannot run or fails.
 */
export function waveTransition(origin: Point, update: () => void): Promise<void> {
  const doc = document;
  if (wantsReducedMotion() || typeof doc.startViewTransition !== "function") {
    update();
    return Promise.resolve();
  }

  const width = window.innerWidth;
  const height = window.innerHeight;
  const root = doc.documentElement;
  const mine = ++generation;

  doc.getElementById(STYLE_ID)?.remove();
  const style = doc.createElement("style");
  style.id = STYLE_ID;
  style.textContent = clipRule("inset(50%)");
  doc.head.appendChild(style);
  root.dataset.vt = "wave";
  root.style.setProperty("--vt-ms", `${WAVE_MS}ms`);

  let updated = false;
  const runUpdate = () => {
    if (updated) return;
    updated = true;
    update();
  };

  let transition: ViewTransition;
  try {
    transition = doc.startViewTransition(runUpdate);
  } catch {
    runUpdate();
    style.remove();
    if (mine === generation) delete root.dataset.vt;
    return Promise.resolve();
  }

  let frame = 0;
  transition.ready
    .then(() => {
      const start = performance.now();
      const tick = (now: number) => {
        const p = Math.min(1, (now - start) / WAVE_MS);
        style.textContent = clipRule(waveClip(p, origin, width, height));
        if (p < 1) frame = requestAnimationFrame(tick);
      };
      frame = requestAnimationFrame(tick);
    })
    .catch(() => {
      // Skipped or failed before it began: the update has run (or runs below) without the wave.
    });

  return transition.finished
    .catch(() => undefined)
    .then(() => {
      runUpdate();
      cancelAnimationFrame(frame);
      style.remove();
      if (mine === generation) {
        delete root.dataset.vt;
        root.style.removeProperty("--vt-ms");
      }
    });
}

/** Centre of an element's bounding box in window coordinates: where a transition starts. */
export function elementCenter(el: Element): Point {
  const r = el.getBoundingClientRect();
  return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
}
