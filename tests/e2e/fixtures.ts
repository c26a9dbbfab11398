import { test as base, expect, type Page } from "@playwright/test";
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const root = resolve(import.meta.dirname, "../..");
export const SERVICE_PORT = Number(process.env.MIREVO_E2E_SERVICE_PORT ?? 8787);
export const SERVICE_ORIGIN = `http://127.0.0.1:${SERVICE_PORT}`;
const SERVICE_BIN = process.env.MIREVO_SERVICE_BIN ?? join(root, "build/asan/bin/mirevo-service");

async function answering(): Promise<boolean> {
  try {
    const reply = await fetch(`${SERVICE_ORIGIN}/health`);
    return reply.ok;
  } catch {
    return false;
  }
}

async function until(check: () => Promise<boolean>, what: string, ms = 60_000): Promise<void> {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

/** The real local meeting service over a private data folder; stoppable, restartable on the same data. */
export class LocalService {
  private child: ChildProcess | null = null;
  /** The service's own log (one JSON line per event), kept for a failing start. */
  private logTail: string[] = [];
  readonly dataDir = mkdtempSync(join(tmpdir(), "mirevo-e2e-"));

  async start(): Promise<void> {
    if (!existsSync(SERVICE_BIN)) {
      throw new Error(`${SERVICE_BIN} is missing: build it with cmake --build --preset asan --target mirevo-service`);
    }
    if (await answering()) throw new Error(`port ${SERVICE_PORT} is already taken`);
    const child = spawn(SERVICE_BIN, ["--port", String(SERVICE_PORT), "--data-dir", this.dataDir], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    this.child = child;
    child.stderr?.setEncoding("utf8").on("data", (text: string) => {
      this.logTail = [...this.logTail, ...text.split("\n").filter(Boolean)].slice(-40);
    });
    const exited = new Promise<boolean>((r) => child.once("exit", () => r(false)));
    await until(async () => (child.exitCode === null ? answering() : exited), "the meeting service");
    if (child.exitCode !== null) throw new Error(`the meeting service exited at start:\n${this.logTail.join("\n")}`);
  }

  async stop(): Promise<void> {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null) return;
    const exited = new Promise<void>((r) => child.once("exit", () => r()));
    child.kill("SIGTERM");
    const killTimer = setTimeout(() => child.kill("SIGKILL"), 10_000);
    await exited;
    clearTimeout(killTimer);
    await until(async () => !(await answering()), "the service port to close", 10_000);
  }

  dispose(): void {
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}

export const test = base.extend<object, { service: LocalService }>({
  service: [
    async ({}, use) => {
      const service = new LocalService();
      await service.start();
      try {
        await use(service);
      } finally {
        await service.stop();
        service.dispose();
      }
    },
    { scope: "worker", auto: true },
  ],
});

export { expect };

let counter = 0;
/** A fresh address per account, so journeys never meet each other's users. */
export function uniqueEmail(tag: string): string {
  counter += 1;
  return `${tag}-${Date.now().toString(36)}-${counter}@prueba.mirevo.test`;
}

export async function createAccount(page: Page, name: string, email: string, password = "secreto123"): Promise<void> {
  await page.goto("/");
  await page.getByRole("tab", { name: "Crear cuenta" }).click();
  await page.getByRole("textbox", { name: "Nombre" }).fill(name);
  await page.getByRole("textbox", { name: "Correo electrónico" }).fill(email);
  await page.getByLabel("Contraseña", { exact: true }).fill(password);
  await page.getByRole("button", { name: "Crear cuenta", exact: true }).click();
}

export async function expectMainScreen(page: Page): Promise<void> {
  await expect(page.getByRole("navigation", { name: "Navegación principal" })).toBeVisible();
}
