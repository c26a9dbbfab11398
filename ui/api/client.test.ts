// @vitest-environment node
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createApi } from "./catalogue";
import { createApiClient, EventStreamParser, queryText } from "./client";
import { liveBaseFor } from "./config";
import { ApiError, describeServiceError, isConnectionFailure } from "./errors";

interface Seen {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}

type Handler = (req: IncomingMessage, res: ServerResponse) => void;

let server: Server;
let base = "";
let seen: Seen[] = [];
let handler: Handler = (_req, res) => res.end("{}");
let token: string | null = "token-1";

function client() {
  return createApiClient({ baseUrl: base, idToken: async () => token });
}

function reply(status: number, body: string, contentType = "application/json"): Handler {
  return (_req, res) => {
    res.writeHead(status, { "Content-Type": contentType });
    res.end(body);
  };
}

beforeAll(async () => {
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", () => {
      seen.push({ method: req.method ?? "", url: req.url ?? "", headers: req.headers, body: Buffer.concat(chunks).toString("utf8") });
      handler(req, res);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(async () => {
  server.closeAllConnections();
  await new Promise<void>((resolve) => server.close(() => resolve()));
});

beforeEach(() => {
  seen = [];
  token = "token-1";
  handler = reply(200, "{}");
});

describe("request headers", () => {
  it("sends the bearer token and the JSON type, even on a bodiless GET", async () => {
    handler = reply(200, JSON.stringify({ email: "ana@example.com", first_name: "Ana", last_name: null }));
    const profile = await createApi(client()).me();
    expect(profile.first_name).toBe("Ana");
    expect(seen[0]).toMatchObject({ method: "GET", url: "/api/v1/auth/me", body: "" });
    expect(seen[0]?.headers["authorization"]).toBe("Bearer token-1");
    expect(seen[0]?.headers["content-type"]).toBe("application/json");
  });

  it("sends no Authorization header when nobody is signed in, and the 401 comes back as ApiError", async () => {
    token = null;
    handler = reply(401, JSON.stringify({ detail: "Falta el token" }));
    const failure = await createApi(client()).spaces().catch((e: unknown) => e);
    expect(seen[0]?.headers["authorization"]).toBeUndefined();
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 401, message: "Falta el token", code: null });
  });

  it("keeps the caller's headers and sends a bodiless POST with the JSON type", async () => {
    await client().json("/x", { method: "POST", headers: { "X-Extra": "1" } });
    expect(seen[0]?.headers["x-extra"]).toBe("1");
    expect(seen[0]?.headers["content-type"]).toBe("application/json");
    expect(seen[0]?.body).toBe("");
  });

  it("uploads audio as a multipart form with the default fields", async () => {
    handler = reply(200, JSON.stringify({ id: "m1", status: "processing", created_at: "2024-01-01T00:00:00Z" }));
    const file = new Blob([new Uint8Array([1, 2, 3])], { type: "audio/wav" });
    await createApi(client()).uploadAudio("m1", file);
    const request = seen[0];
    expect(request?.url).toBe("/api/v1/meetings/m1/transcript/audio");
    expect(request?.headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
    expect(request?.body).toMatch(/name="analyze"\r\n\r\ntrue\r\n/);
    expect(request?.body).toMatch(/name="replace"\r\n\r\nfalse\r\n/);
    expect(request?.body).toMatch(/name="file"/);
    expect(request?.body).not.toMatch(/recorded_at/);
  });

  it("adds recorded_at and the options' flags when given", async () => {
    await createApi(client()).uploadAudio("m1", new Blob(["x"]), {
      analyze: false,
      replace: true,
      recordedAt: "2024-05-01T10:00:00.000Z",
    });
    const body = seen[0]?.body ?? "";
    expect(body).toMatch(/name="analyze"\r\n\r\nfalse\r\n/);
    expect(body).toMatch(/name="replace"\r\n\r\ntrue\r\n/);
    expect(body).toMatch(/name="recorded_at"\r\n\r\n2024-05-01T10:00:00.000Z\r\n/);
  });
});

describe("error replies", () => {
  it.each([
    ["a text detail", 400, JSON.stringify({ detail: "Título vacío" }), "Título vacío", null],
    ["a list of msg", 422, JSON.stringify({ detail: [{ msg: "a" }, { loc: ["x"] }, { msg: "" }, { msg: "b" }] }), "a; b", null],
    ["a list without msg", 404, JSON.stringify({ detail: [{ loc: ["body"] }] }), "404 Not Found", null],
    ["an HTML page", 502, "<html><body>Bad gateway</body></html>", "502 Bad Gateway", null],
    ["an empty body", 500, "", "500 Internal Server Error", null],
    ["a numeric code", 409, JSON.stringify({ detail: "Ya existe", code: 17 }), "Ya existe", null],
    ["a text code", 503, JSON.stringify({ detail: "Sin clave", code: "not_configured" }), "Sin clave", "not_configured"],
    ["a detail of another form", 400, JSON.stringify({ detail: { msg: "x" } }), "400 Bad Request", null],
  ])("%s", async (_name, status, body, message, code) => {
    handler = reply(status, body, body.startsWith("<") ? "text/html" : "application/json");
    const failure = await client().json("/api/v1/spaces").catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status, message, code });
  });
});

describe("successful replies", () => {
  it("gives no value for 204 and parses a 200 to a DELETE", async () => {
    handler = (_req, res) => {
      res.writeHead(204);
      res.end();
    };
    await expect(client().json("/a", { method: "DELETE" })).resolves.toBeUndefined();
    handler = reply(200, JSON.stringify({ deleted: true }));
    await expect(client().json("/a", { method: "DELETE" })).resolves.toEqual({ deleted: true });
  });

  it("fails a 200 whose body is not JSON", async () => {
    handler = reply(200, "hola", "text/plain");
    await expect(client().json("/a")).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe("catalogue requests", () => {
  it("sends stopMeeting's query only when analysis is not wanted", async () => {
    const api = createApi(client());
    await api.stopMeeting("m1");
    await api.stopMeeting("m1", false);
    expect(seen.map((s) => [s.method, s.url])).toEqual([
      ["POST", "/api/v1/meetings/m1/stop"],
      ["POST", "/api/v1/meetings/m1/stop?analyze=false"],
    ]);
  });

  it("builds paths, queries and JSON bodies", async () => {
    const api = createApi(client());
    await api.meetings({ limit: 200, offset: 400 });
    await api.transcript("m1", { after: null, limit: 2000 });
    await api.transcript("m1", { after: 1999, limit: 2000 });
    await api.searchMemories("plazo final", { limit: 5 });
    await api.updateMeeting("m1", { space_id: null, project_id: "p1" });
    await api.appendSegments("m1", [{ text: "hola", start_ms: 0, speaker: "Ana" }]);
    await api.meeting("../spaces?x=1#y");
    expect(seen.map((s) => `${s.method} ${s.url}`)).toEqual([
      "GET /api/v1/meetings?limit=200&offset=400",
      "GET /api/v1/meetings/m1/transcript?limit=2000",
      "GET /api/v1/meetings/m1/transcript?after=1999&limit=2000",
      "GET /api/v1/memories/search?q=plazo+final&limit=5",
      "PATCH /api/v1/meetings/m1",
      "POST /api/v1/meetings/m1/transcript/segments",
      "GET /api/v1/meetings/..%2Fspaces%3Fx%3D1%23y",
    ]);
    expect(JSON.parse(seen[4]?.body ?? "")).toEqual({ space_id: null, project_id: "p1" });
    expect(JSON.parse(seen[5]?.body ?? "")).toEqual({ segments: [{ text: "hola", start_ms: 0, speaker: "Ana" }] });
  });
});

describe("event streams", () => {
  function streamChunks(chunks: Array<string | Buffer>): Handler {
    return (_req, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      let i = 0;
      const next = () => {
        if (i === chunks.length) {
          res.end();
          return;
        }
        res.write(chunks[i++]);
        setTimeout(next, 5);
      };
      next();
    };
  }

  it("delivers complete blocks in order, across chunk and character boundaries", async () => {
    const accent = Buffer.from('data: {"text":"canción"}\n\n', "utf8");
    const split = accent.indexOf(0xc3) + 1; // inside the two bytes of ó
    handler = streamChunks([
      "event: context\ndata: ",
      '{"sources":[]}\n',
      "\nevent: delta\ndata: {\"text\":\"Ho\"}\n\nevent: delta\n",
      'data: {"text":\ndata: "la"}\n\n',
      accent.subarray(0, split),
      accent.subarray(split),
      "event: error\n\n",
      "event:delta\ndata: 1\n\n",
      ": comment\nid: 7\nevent: delta\ndata: 2\n\n",
      'event: delta\ndata: {"text":"perdido"}\n',
    ]);
    const events: Array<{ event: string; data: unknown }> = [];
    await createApi(client()).copilotAnswer(
      "m1",
      { question: "¿Plazo?", question_id: "q1", speaker_id: null, detected_at_ms: 1200 },
      (event) => events.push(event),
    );
    expect(seen[0]).toMatchObject({ method: "POST", url: "/api/v1/meetings/m1/copilot/answer" });
    expect(JSON.parse(seen[0]?.body ?? "")).toEqual({
      question: "¿Plazo?",
      question_id: "q1",
      speaker_id: null,
      detected_at_ms: 1200,
    });
    expect(events).toEqual([
      { event: "context", data: { sources: [] } },
      { event: "delta", data: { text: "Ho" } },
      { event: "delta", data: { text: "la" } },
      { event: "message", data: { text: "canción" } },
      { event: "error", data: null },
      // "event:delta" lacks the blank, so the name stays "message".
      { event: "message", data: 1 },
      { event: "delta", data: 2 },
    ]);
  });

  it("raises an error reply before the stream starts", async () => {
    handler = reply(429, JSON.stringify({ detail: "Demasiadas" }));
    const failure = await client().eventStream("/s", { method: "POST" }, () => {}).catch((e: unknown) => e);
    expect(failure).toMatchObject({ status: 429 });
    expect(describeServiceError(failure)).toBe("El modelo está saturado. Espera un momento y vuelve a intentar.");
  });

  it("ends with an abort failure when the caller aborts mid-stream", async () => {
    handler = (_req, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write("event: delta\ndata: 1\n\n");
      // Never ends on its own.
    };
    const controller = new AbortController();
    const events: unknown[] = [];
    const done = createApi(client()).copilotAnswer(
      "m1",
      { question: "q", question_id: "q1", speaker_id: null, detected_at_ms: 0 },
      (event) => {
        events.push(event);
        controller.abort();
      },
      controller.signal,
    );
    const failure = await done.catch((e: unknown) => e);
    expect(events).toHaveLength(1);
    expect((failure as Error).name).toBe("AbortError");
    expect(isConnectionFailure(failure)).toBe(false);
  });

  it("parses pushed text incrementally", () => {
    const parser = new EventStreamParser();
    expect(parser.push("data: 1\n")).toEqual([]);
    expect(parser.push("\ndata: 2\n\n\n")).toEqual([
      { event: "message", data: 1 },
      { event: "message", data: 2 },
    ]);
  });
});

describe("connection failures", () => {
  it("keeps the platform's failure and describes it as no connection", async () => {
    const closed = createServer();
    await new Promise<void>((resolve) => closed.listen(0, "127.0.0.1", resolve));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((resolve) => closed.close(() => resolve()));
    const failure = await createApiClient({ baseUrl: `http://127.0.0.1:${port}`, idToken: async () => null })
      .json("/health")
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TypeError);
    expect(failure).not.toBeInstanceOf(ApiError);
    expect(isConnectionFailure(failure)).toBe(true);
    expect(describeServiceError(failure)).toBe("No se pudo conectar con el backend.");
  });
});

describe("queryText", () => {
  it.each([
    [{}, ""],
    [{ a: null, b: undefined }, ""],
    [{ limit: 4, offset: 0 }, "?limit=4&offset=0"],
    [{ q: "a b&c", x: null, flag: false }, "?q=a+b%26c&flag=false"],
    [{ z: "1", a: "2" }, "?z=1&a=2"],
    [{ name: "señal" }, "?name=se%C3%B1al"],
  ])("%j → %s", (params, text) => {
    expect(queryText(params)).toBe(text);
  });
});

describe("describeServiceError", () => {
  it.each([
    [new ApiError(400, "x", "not_configured"), "Falta configurar la API key de OpenAI en el backend."],
    [new ApiError(503, "provider not_configured yet"), "Falta configurar la API key de OpenAI en el backend."],
    [new ApiError(503, "en mantenimiento"), "El servicio no está disponible: en mantenimiento"],
    [new ApiError(429, "x"), "El modelo está saturado. Espera un momento y vuelve a intentar."],
    [new ApiError(504, "x"), "El modelo tardó demasiado en responder. Vuelve a intentar."],
    [new ApiError(502, "x"), "El proveedor de IA falló. Vuelve a intentar."],
    [new ApiError(404, "No existe la reunión"), "No existe la reunión"],
    [new ApiError(400, "not_configured"), "not_configured"],
    [new Error("algo falló"), "algo falló"],
    ["texto suelto", "texto suelto"],
    [42, "42"],
  ])("%s", (failure, message) => {
    expect(describeServiceError(failure)).toBe(message);
  });
});

describe("live base URL", () => {
  it.each([
    ["https://api.example.com", "wss://api.example.com"],
    ["http://127.0.0.1:8787", "ws://127.0.0.1:8787"],
  ])("%s → %s", (http, ws) => {
    expect(liveBaseFor(http)).toBe(ws);
  });
});
