import { defineConfig } from "@playwright/test";

// The interface is built with the local meeting service as its API and identity origin
// (VITE_MIREVO_API_BASE, default http://127.0.0.1:8787); the tests start that service themselves
// (tests/e2e/fixtures.ts) because one journey stops and restarts it.
export default defineConfig({
  testDir: "tests/e2e",
  timeout: 90_000,
  expect: { timeout: 20_000 },
  fullyParallel: false,
  workers: 1,
  retries: 0,
  reporter: [["list"]],
  use: {
    baseURL: "http://127.0.0.1:1420",
    browserName: "chromium",
    trace: "off",
    launchOptions: {
      executablePath: "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
  webServer: {
    // Serves the already built dist/ (the test command builds it first).
    command: "npx vite preview --port 1420 --strictPort --host 127.0.0.1",
    url: "http://127.0.0.1:1420",
    reuseExistingServer: false,
    timeout: 120_000,
    stdout: "ignore",
    stderr: "pipe",
  },
});
