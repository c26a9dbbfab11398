// The object the desktop host injects into each page it serves. Nothing outside this folder
// touches it.

export type ChannelMessageHandler = (index: number, payload: unknown) => void;
export type ChannelEndHandler = (count: number) => void;

export interface HostObject {
  /** Label of the window showing this page. */
  label?: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  registerChannel(onMessage: ChannelMessageHandler, onEnd: ChannelEndHandler): number;
  /** Optional: lets the host drop a finished channel's routing early. */
  unregisterChannel?(id: number): void;
  /** Registers a page listener for a host event; answers its registration number. */
  listen?(name: string, callback: (event: { event: string; id: number; payload: unknown }) => void): number;
  unlisten?(id: number): void;
  /** Called by the host for each event addressed to this window. */
  event?: (name: string, payload: unknown) => void;
}

declare global {
  interface Window {
    __MIREVO_HOST__?: HostObject;
  }
}

export function hostObject(): HostObject | undefined {
  return typeof window === "undefined" ? undefined : window.__MIREVO_HOST__;
}

/** True inside the desktop host; cheap enough to ask at each use. */
export function isInHost(): boolean {
  const host = hostObject();
  return host !== undefined && host !== null && typeof host.invoke === "function";
}

export const NOT_IN_HOST = "Esta función solo está disponible en la aplicación de escritorio.";

function requireHost(): HostObject {
  const host = hostObject();
  if (!host || typeof host.invoke !== "function") throw new Error(NOT_IN_HOST);
  return host;
}

/** Runs a native command; rejects with the command's error text. */
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = requireHost();
  // Channels turn into their wire reference through toJSON; doing it here keeps the host free to
  // serialise the arguments however it likes.
  const wireArgs = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
  try {
    return (await host.invoke(cmd, wireArgs)) as T;
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
}

/** The label of the window showing this page, or null outside the host. */
export function windowLabel(): string | null {
  if (!isInHost()) return null;
  const label = hostObject()?.label;
  return typeof label === "string" ? label : null;
}
