import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const root = resolve(import.meta.dirname);

// The page document lives in public/ next to the brand images and the pre-paint theme script.
// Those files are addressed by fixed paths ("/brand/logo-dark.png", "/theme-boot.js"), so they are
// emitted under the same names instead of being hashed.
function fixedPublicFiles(): Plugin {
  const files = ["theme-boot.js", ...readdirSync(resolve(root, "public/brand")).map((f) => `brand/${f}`)];
  return {
    name: "mirevo-fixed-public-files",
    apply: "build",
    generateBundle() {
      for (const fileName of files) {
        this.emitFile({ type: "asset", fileName, source: readFileSync(resolve(root, "public", fileName)) });
      }
    },
  };
}

export default defineConfig({
  root: resolve(root, "public"),
  publicDir: false,
  plugins: [react(), fixedPublicFiles()],
  server: { port: 1420, strictPort: true, fs: { allow: [root] } },
  resolve: { alias: { "/ui": resolve(root, "ui") } },
  build: {
    outDir: resolve(root, "dist"),
    emptyOutDir: true,
    rollupOptions: { input: resolve(root, "public/index.html"), external: ["/theme-boot.js"] },
  },
});
