// Draws the brand images in public/brand/ with the system Chromium: the mark (a gradient tile with
// sound-wave bars) and the wordmark in Inter, on a transparent background, at 3× for sharp scaling.
//
//   node scripts/brand/draw.mjs
import { chromium } from "@playwright/test";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const root = resolve(import.meta.dirname, "../..");
const font = pathToFileURL(join(root, "node_modules/@fontsource/inter/files/inter-latin-700-normal.woff2")).href;

const BARS = [0.42, 0.78, 1, 0.62, 0.34];

function mark(size) {
  const pad = size * 0.24;
  const gap = (size - 2 * pad) / (BARS.length * 2 - 1);
  const bars = BARS.map((h, i) => {
    const height = (size - 2 * pad) * h;
    const x = pad + i * 2 * gap;
    return `<rect x="${x}" y="${(size - height) / 2}" width="${gap}" height="${height}" rx="${gap / 2}" fill="#fff"/>`;
  }).join("");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 ${size} ${size}">
    <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#4f46e5"/><stop offset=".55" stop-color="#7c5cff"/><stop offset="1" stop-color="#c084fc"/>
    </linearGradient></defs>
    <rect width="${size}" height="${size}" rx="${size * 0.27}" fill="url(#g)"/>${bars}</svg>`;
}

function page(body) {
  return `<!doctype html><html><head><style>
    @font-face { font-family: Brand; src: url("${font}") format("woff2"); font-weight: 700; }
    html, body { margin: 0; background: transparent; }
    .logo { display: inline-flex; align-items: center; gap: 24px; padding: 3px; font: 700 78px/1 Brand; letter-spacing: -2.5px; }
  </style></head><body>${body}</body></html>`;
}

const dir = mkdtempSync(join(tmpdir(), "mirevo-brand-"));
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
try {
  const tab = await browser.newPage({ deviceScaleFactor: 1 });
  const shoot = async (name, html, selector) => {
    const file = join(dir, `${name}.html`);
    writeFileSync(file, html);
    await tab.goto(pathToFileURL(file).href);
    await tab.evaluate(() => document.fonts.ready);
    await tab.locator(selector).screenshot({ path: join(root, "public/brand", `${name}.png`), omitBackground: true });
  };
  await shoot("favicon", page(`<div class="fav" style="display:inline-block;line-height:0">${mark(64)}</div>`), ".fav");
  for (const [name, color] of [["logo-light", "#18181b"], ["logo-dark", "#fafafa"]]) {
    await shoot(name, page(`<div class="logo" style="color:${color}">${mark(96)}<span>Mirevo</span></div>`), ".logo");
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
