// Host events. The host calls `event(name, payload)` on its object in each target window;
// listeners live in the page, in the host object's own registry when it has one.

import { hostObject, invoke, isInHost, type HostObject } from "./host";

export interface HostEvent<T = unknown> {
  event: string;
  /** Registration number of the listener receiving it. */
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: HostEvent<T>) => void;
export type Unlisten = () => void;

const listeners = new Map<string, Map<number, EventHandler>>();
const patchedHosts = new WeakSet<HostObject>();
let nextId = 1;

function dispatch(name: string, payload: unknown): void {
  const forName = listeners.get(name);
  if (!forName) return;
  // A snapshot, so handlers that add or remove listeners do not disturb this delivery.
  for (const [id, handler] of [...forName]) {
    if (!forName.has(id)) continue;
    try {
      handler({ event: name, id, payload });
    } catch (error) {
      console.error(`No se pudo atender el evento ${name}:`, error);
    }
  }
}

function ensureDispatcher(): void {
  const host = hostObject();
  if (!host || patchedHosts.has(host)) return;
  patchedHosts.add(host);
  const previous = host.event;
  host.event = (name: string, payload: unknown) => {
    previous?.call(host, name, payload);
    dispatch(name, payload);
  };
}

/**
 * Subscribes to a host event addressed to this window or to all windows. Resolves with the
 * remover once registered; outside the host nothing ever arrives.
 */
export async function listen<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  if (!isInHost()) return () => {};
  const host = hostObject();
  if (host?.listen && host.unlisten) {
    const id = host.listen(name, (event) => handler(event as HostEvent<T>));
    return () => host.unlisten?.(id);
  }
  ensureDispatcher();
  const id = nextId++;
  let forName = listeners.get(name);
  if (!forName) {
    forName = new Map();
    listeners.set(name, forName);
  }
  forName.set(id, handler as EventHandler);
  return () => {
    const current = listeners.get(name);
    current?.delete(id);
    if (current?.size === 0) listeners.delete(name);
  };
}

/** As `listen`, for the first event only: the listener is gone before the handler runs. */
export async function once<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  let fired = false;
  let remove: Unlisten = () => {};
  remove = await listen<T>(name, (event) => {
    if (fired) return;
    fired = true;
    remove();
    handler(event);
  });
  return remove;
}

/** Sends an event to the listeners of one window. */
export async function emitTo(label: string, name: string, payload?: unknown): Promise<void> {
  await invoke("event|emit_to", { target: label, event: name, payload: payload ?? null });
}

/** Sends an event to every window. */
export async function emit(name: string, payload?: unknown): Promise<void> {
  await invoke("event|emit", { event: name, payload: payload ?? null });
}

/**
 * Ties a registration that completes later to a screen's lifetime: the returned function removes
 * the listener, and when it runs before the registration has completed the listener is removed
 * as soon as it completes.
 */
export function whileWanted(registration: Promise<Unlisten>): () => void {
  let wanted = true;
  let remove: Unlisten | null = null;
  registration.then(
    (unlisten) => {
      if (wanted) remove = unlisten;
      else unlisten();
    },
    () => {},
  );
  return () => {
    wanted = false;
    remove?.();
    remove = null;
  };
}
