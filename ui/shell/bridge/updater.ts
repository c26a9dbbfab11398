// Self-update through the host's signed update feed, and restart.

import { Channel } from "./channel";
import { invoke, isInHost } from "./host";

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

interface UpdateWire {
  version?: unknown;
  currentVersion?: unknown;
  date?: unknown;
  body?: unknown;
  rawJson?: unknown;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** A newer signed version offered by the feed. */
export class Update {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string;
  /** Release notes. */
  readonly body: string;
  readonly rawJson: unknown;
  private released = false;

  constructor(wire: UpdateWire) {
    this.version = text(wire.version);
    this.currentVersion = text(wire.currentVersion);
    this.date = text(wire.date);
    this.body = text(wire.body);
    this.rawJson = wire.rawJson ?? null;
  }

  /** Downloads, verifies and installs; progress arrives as Started, Progress… and Finished. */
  async downloadAndInstall(onEvent: (event: DownloadEvent) => void = () => {}): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    // The host keeps the update it last found; the download refers to that one.
    await invoke("updater|download_and_install", { onEvent: channel });
  }

  /** Drops this description; the host keeps at most the latest checked update. */
  async close(): Promise<void> {
    this.released = true;
  }

  get isClosed(): boolean {
    return this.released;
  }
}

/** Asks the host's update feed for a newer version; null when none (or outside the host). */
export async function checkForUpdate(): Promise<Update | null> {
  if (!isInHost()) return null;
  const reply = await invoke<unknown>("updater|check");
  if (typeof reply !== "object" || reply === null) return null;
  return new Update(reply as UpdateWire);
}

/** Restarts the application. */
export async function restart(): Promise<void> {
  await invoke("process|restart");
}
