// Host → page data channels. The host numbers each message from 0 and ends with a marker that
// carries the count; arrival order is not guaranteed, delivery order is restored here.

import { hostObject } from "./host";

export type MessageHandler<T> = (message: T) => void;

/** Restores index order and tracks the end of a channel, independent of any host. */
export class OrderedDelivery<T> {
  private next = 0;
  private readonly early = new Map<number, T>();
  private endCount: number | null = null;
  private finished = false;

  constructor(
    private handler: MessageHandler<T>,
    private readonly onFinished: () => void,
  ) {}

  setHandler(handler: MessageHandler<T>): void {
    this.handler = handler;
  }

  get expectedIndex(): number {
    return this.next;
  }

  get isFinished(): boolean {
    return this.finished;
  }

  message(index: number, message: T): void {
    if (this.finished || !Number.isInteger(index) || index < this.next) return;
    if (index > this.next) {
      // A repeat of a kept index is a duplicate delivery; the first copy stands.
      if (!this.early.has(index)) this.early.set(index, message);
      return;
    }
    this.handler(message);
    this.next += 1;
    while (this.early.has(this.next)) {
      const kept = this.early.get(this.next) as T;
      this.early.delete(this.next);
      this.handler(kept);
      this.next += 1;
    }
    this.finishIfDone();
  }

  end(count: number): void {
    if (this.finished) return;
    this.endCount = count;
    this.finishIfDone();
  }

  private finishIfDone(): void {
    if (this.endCount !== null && this.next >= this.endCount) {
      this.finished = true;
      this.early.clear();
      this.onFinished();
    }
  }
}

/** Byte payloads arrive as {"bytes": base64}, as a byte buffer or as a list of byte values. */
export function payloadBytes(payload: unknown): Uint8Array | null {
  if (payload instanceof Uint8Array) return payload;
  if (payload instanceof ArrayBuffer) return new Uint8Array(payload);
  if (ArrayBuffer.isView(payload)) return new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength);
  if (Array.isArray(payload)) return Uint8Array.from(payload as number[]);
  if (typeof payload === "object" && payload !== null && typeof (payload as { bytes?: unknown }).bytes === "string") {
    const text = atob((payload as { bytes: string }).bytes);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    return bytes;
  }
  return null;
}

function decodePayload(payload: unknown): unknown {
  if (typeof payload === "object" && payload !== null && !Array.isArray(payload)) {
    const keys = Object.keys(payload);
    if (keys.length === 1 && keys[0] === "bytes") return payloadBytes(payload);
  }
  return payload;
}

/**
 * A channel the host can write to; pass it inside an `invoke` argument record. Byte payloads
 * are handed over as Uint8Array, anything else as parsed JSON.
 */
export class Channel<T = unknown> {
  readonly id: number;
  private readonly delivery: OrderedDelivery<T>;

  constructor(onMessage: MessageHandler<T> = () => {}) {
    this.delivery = new OrderedDelivery<T>(onMessage, () => this.release());
    const host = hostObject();
    this.id = host
      ? host.registerChannel(
          (index, payload) => this.delivery.message(index, decodePayload(payload) as T),
          (count) => this.delivery.end(count),
        )
      : -1;
  }

  set onmessage(handler: MessageHandler<T>) {
    this.delivery.setHandler(handler);
  }

  /** True once every message up to the end marker has been handed over. */
  get closed(): boolean {
    return this.delivery.isFinished;
  }

  toJSON(): { __channel__: number } {
    return { __channel__: this.id };
  }

  private release(): void {
    this.delivery.setHandler(() => {});
    if (this.id >= 0) hostObject()?.unregisterChannel?.(this.id);
  }
}
