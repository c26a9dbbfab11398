// Operations on the host's windows. Positions and sizes read from the host are physical pixels;
// the ones set are logical pixels.

import { invoke, windowLabel } from "./host";

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface Monitor {
  scaleFactor: number;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
}

function toNumber(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function toPosition(value: unknown): PhysicalPosition {
  const record = (value ?? {}) as { x?: unknown; y?: unknown };
  return { x: toNumber(record.x), y: toNumber(record.y) };
}

function toSize(value: unknown): PhysicalSize {
  const record = (value ?? {}) as { width?: unknown; height?: unknown };
  return { width: toNumber(record.width), height: toNumber(record.height) };
}

export function toMonitor(value: unknown): Monitor | null {
  if (typeof value !== "object" || value === null) return null;
  const record = value as { scaleFactor?: unknown; workArea?: { position?: unknown; size?: unknown } };
  return {
    scaleFactor: toNumber(record.scaleFactor) || 1,
    workArea: { position: toPosition(record.workArea?.position), size: toSize(record.workArea?.size) },
  };
}

/** A handle on one of the host's windows. */
export class AppWindow {
  constructor(readonly label: string) {}

  private run<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`window|${op}`, { label: this.label, ...args });
  }

  async show(): Promise<void> {
    await this.run("show");
  }

  async hide(): Promise<void> {
    await this.run("hide");
  }

  async unminimize(): Promise<void> {
    await this.run("unminimize");
  }

  async setFocus(): Promise<void> {
    await this.run("set_focus");
  }

  async setAlwaysOnTop(onTop: boolean): Promise<void> {
    await this.run("set_always_on_top", { alwaysOnTop: onTop });
  }

  async isVisible(): Promise<boolean> {
    return (await this.run<unknown>("is_visible")) === true;
  }

  /** Moves the window with the pointer button currently held down. */
  async startDragging(): Promise<void> {
    await this.run("start_dragging");
  }

  async scaleFactor(): Promise<number> {
    return toNumber(await this.run<unknown>("scale_factor")) || 1;
  }

  async outerPosition(): Promise<PhysicalPosition> {
    return toPosition(await this.run<unknown>("outer_position"));
  }

  async outerSize(): Promise<PhysicalSize> {
    return toSize(await this.run<unknown>("outer_size"));
  }

  /** Logical width and height. */
  async setSize(width: number, height: number): Promise<void> {
    await this.run("set_size", { width, height });
  }

  /** Logical x and y. */
  async setPosition(x: number, y: number): Promise<void> {
    await this.run("set_position", { x, y });
  }
}

/** The window showing this page ("main" when the host gives no label). */
export function currentWindow(): AppWindow {
  return new AppWindow(windowLabel() ?? "main");
}

/** The window with that label, or null when the host has none. */
export async function windowByLabel(label: string): Promise<AppWindow | null> {
  const listed = await invoke<unknown>("window|list", { label: windowLabel() ?? "main" });
  const labels = Array.isArray(listed)
    ? listed.map((item: unknown) =>
        typeof item === "string" ? item : (item as { label?: unknown } | null)?.label,
      )
    : [];
  return labels.includes(label) ? new AppWindow(label) : null;
}

/** The monitor holding the current window, or null. */
export async function currentMonitor(): Promise<Monitor | null> {
  return toMonitor(await invoke<unknown>("window|current_monitor", { label: windowLabel() ?? "main" }));
}

/** The monitor containing the physical point, or null. */
export async function monitorFromPoint(x: number, y: number): Promise<Monitor | null> {
  return toMonitor(await invoke<unknown>("window|monitor_from_point", { label: windowLabel() ?? "main", x, y }));
}
