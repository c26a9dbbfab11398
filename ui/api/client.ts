// The one way the interface talks HTTP to the meeting service.

import { apiBaseUrl } from "./config";
import { ApiError, isAbort, markConnectionFailure } from "./errors";
import { currentIdToken } from "./identity";

export interface RequestOptions {
  method?: string;
  headers?: HeadersInit;
  body?: BodyInit | null;
  signal?: AbortSignal;
}

export type EventCallback = (event: string, data: unknown) => void;

export type QueryValue = string | number | boolean | null | undefined;

export interface ApiClient {
  request(path: string, options?: RequestOptions): Promise<Response>;
  json(path: string, options?: RequestOptions): Promise<unknown>;
  eventStream(path: string, options: RequestOptions, onEvent: EventCallback): Promise<void>;
}

export interface ClientSettings {
  /** Origin the paths are appended to. */
  baseUrl: string;
  /** Source of the bearer token; null sends no Authorization header. */
  idToken: () => Promise<string | null>;
}

// HTTP/2 replies carry no reason phrase; these stand in so the message still reads "404 Not Found".
const REASON_PHRASES: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  404: "Not Found",
  405: "Method Not Allowed",
  409: "Conflict",
  413: "Payload Too Large",
  415: "Unsupported Media Type",
  422: "Unprocessable Entity",
  429: "Too Many Requests",
  500: "Internal Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
  504: "Gateway Timeout",
};

/** The detail text of an error body, or null when it has none. */
export function detailText(body: unknown): string | null {
  if (typeof body !== "object" || body === null) return null;
  const detail = (body as { detail?: unknown }).detail;
  if (typeof detail === "string") return detail;
  if (Array.isArray(detail)) {
    const messages = detail
      .map((item: unknown) =>
        typeof item === "object" && item !== null ? (item as { msg?: unknown }).msg : undefined,
      )
      .filter((msg): msg is string => typeof msg === "string" && msg !== "");
    return messages.length > 0 ? messages.join("; ") : null;
  }
  return null;
}

async function errorFromReply(response: Response): Promise<ApiError> {
  let body: unknown = null;
  try {
    body = await response.json();
  } catch {
    body = null;
  }
  const phrase = response.statusText || REASON_PHRASES[response.status] || "";
  const message = detailText(body) ?? `${response.status} ${phrase}`.trim();
  const code =
    typeof body === "object" && body !== null && typeof (body as { code?: unknown }).code === "string"
      ? (body as { code: string }).code
      : null;
  return new ApiError(response.status, message, code);
}

/** "?a=1&b=x" from the members that are not null or absent, in their order; "" when none is left. */
export function queryText(params: Record<string, QueryValue>): string {
  const search = new URLSearchParams();
  for (const [key, value] of Object.entries(params)) {
    if (value === null || value === undefined) continue;
    search.append(key, String(value));
  }
  const text = search.toString();
  return text === "" ? "" : `?${text}`;
}

/** Request options carrying a JSON body, or no body at all when the value is absent. */
export function jsonOptions(method: string, body?: unknown): RequestOptions {
  return body === undefined ? { method } : { method, body: JSON.stringify(body) };
}

/**
 * Splits an event stream into events. Blocks end at an empty line; inside a block "event: "
 * names the event and "data: " lines are concatenated. Text after the last empty line stays
 * buffered and is dropped if the stream ends there.
 */
export class EventStreamParser {
  private buffer = "";

  push(text: string): Array<{ event: string; data: unknown }> {
    this.buffer += text;
    const events: Array<{ event: string; data: unknown }> = [];
    let end = this.buffer.indexOf("\n\n");
    while (end !== -1) {
      const block = this.buffer.slice(0, end);
      this.buffer = this.buffer.slice(end + 2);
      events.push(parseBlock(block));
      end = this.buffer.indexOf("\n\n");
    }
    return events;
  }
}

function parseBlock(block: string): { event: string; data: unknown } {
  let event = "message";
  let data = "";
  for (const line of block.split("\n")) {
    if (line.startsWith("event: ")) event = line.slice("event: ".length);
    else if (line.startsWith("data: ")) data += line.slice("data: ".length);
  }
  return { event, data: data === "" ? null : (JSON.parse(data) as unknown) };
}

export function createApiClient(settings: ClientSettings): ApiClient {
  const base = settings.baseUrl;

  async function request(path: string, options: RequestOptions = {}): Promise<Response> {
    const headers = new Headers(options.headers);
    const multipart = typeof FormData !== "undefined" && options.body instanceof FormData;
    // Every other request says JSON, even bodiless GETs: the service expects it.
    if (!multipart) headers.set("Content-Type", "application/json");
    const token = await settings.idToken();
    if (token) headers.set("Authorization", `Bearer ${token}`);
    let response: Response;
    try {
      response = await fetch(`${base}${path}`, {
        method: options.method ?? "GET",
        headers,
        body: options.body ?? null,
        signal: options.signal ?? null,
      });
    } catch (error) {
      if (!isAbort(error)) markConnectionFailure(error);
      throw error;
    }
    if (response.status < 200 || response.status > 299) throw await errorFromReply(response);
    return response;
  }

  async function json(path: string, options?: RequestOptions): Promise<unknown> {
    const response = await request(path, options);
    if (response.status === 204) return undefined;
    return (await response.json()) as unknown;
  }

  async function eventStream(path: string, options: RequestOptions, onEvent: EventCallback): Promise<void> {
    const response = await request(path, options);
    if (!response.body) return;
    const reader = response.body.getReader();
    const decoder = new TextDecoder("utf-8");
    const parser = new EventStreamParser();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      for (const { event, data } of parser.push(decoder.decode(value, { stream: true }))) onEvent(event, data);
    }
    // A block not closed by an empty line is incomplete and is not delivered.
    parser.push(decoder.decode());
  }

  return { request, json, eventStream };
}

export const defaultApiClient: ApiClient = createApiClient({ baseUrl: apiBaseUrl, idToken: currentIdToken });

export { currentIdToken };

/** Sends a request to the meeting service; a non-2xx reply raises `ApiError`. */
export function apiRequest(path: string, options?: RequestOptions): Promise<Response> {
  return defaultApiClient.request(path, options);
}

/** As `apiRequest`, answering the parsed JSON body, or undefined for a 204 reply. */
export function apiJson(path: string, options?: RequestOptions): Promise<unknown> {
  return defaultApiClient.json(path, options);
}

/** As `apiRequest`, handing each event of the streamed reply to the callback until it ends. */
export function apiEventStream(path: string, options: RequestOptions, onEvent: EventCallback): Promise<void> {
  return defaultApiClient.eventStream(path, options, onEvent);
}
