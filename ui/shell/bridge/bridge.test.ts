import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Channel, OrderedDelivery, payloadBytes } from "./channel";
import { emitTo, listen, once, whileWanted, type Unlisten } from "./events";
import type { HostObject } from "./host";
import { invoke, isInHost, windowLabel } from "./host";
import { launchLinks, onDeepLink, openSitePage, openUrl } from "./links";
import { siteBaseUrl } from "../../api/config";

/** Stands in for the object the desktop host injects: records commands and channel registrations. */
function installHost(label = "main", withRegistry = false) {
  const channels = new Map<number, { message: (i: number, p: unknown) => void; end: (n: number) => void }>();
  const invoked: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const released: number[] = [];
  let replies: Record<string, unknown> = {};
  const host: HostObject = {
    label,
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      invoked.push({ cmd, args });
      if (cmd in replies) return replies[cmd];
      return null;
    }),
    registerChannel: (message, end) => {
      const id = channels.size + 1;
      channels.set(id, { message, end });
      return id;
    },
    unregisterChannel: (id) => released.push(id),
  };
  if (withRegistry) {
    // The shape of the injected script: listeners kept in its own registry, `event` delivers.
    const registry = new Map<number, { name: string; callback: (e: { event: string; id: number; payload: unknown }) => void }>();
    let next = 1;
    host.listen = (name, callback) => {
      registry.set(next, { name, callback });
      return next++;
    };
    host.unlisten = (id) => registry.delete(id);
    host.event = (name, payload) => {
      for (const [id, l] of [...registry]) if (l.name === name && registry.has(id)) l.callback({ event: name, id, payload });
    };
  }
  window.__MIREVO_HOST__ = host;
  return {
    host,
    channels,
    invoked,
    released,
    reply: (values: Record<string, unknown>) => {
      replies = values;
    },
  };
}

afterEach(() => {
  delete window.__MIREVO_HOST__;
  vi.restoreAllMocks();
});

describe("channel delivery", () => {
  it.each([
    ["in order", [0, 1, 2]],
    ["0, 2, 1", [0, 2, 1]],
    ["reversed", [3, 2, 1, 0]],
    ["two gaps", [1, 0, 3, 4, 2]],
  ])("hands messages over by index when they arrive %s", (_name, arrival) => {
    const got: number[] = [];
    const delivery = new OrderedDelivery<number>((m) => got.push(m), () => {});
    for (const index of arrival) delivery.message(index, index);
    expect(got).toEqual([...arrival].sort((a, b) => a - b));
  });

  it("ignores a repeated index", () => {
    const got: string[] = [];
    const delivery = new OrderedDelivery<string>((m) => got.push(m), () => {});
    delivery.message(0, "a");
    delivery.message(0, "a again");
    delivery.message(2, "c");
    delivery.message(2, "c again");
    delivery.message(1, "b");
    expect(got).toEqual(["a", "b", "c"]);
  });

  it("releases at the end marker only once the last message has been handed over", () => {
    const { channels, released } = installHost();
    const got: number[] = [];
    const channel = new Channel<number>((m) => got.push(m));
    const wire = channels.get(channel.id)!;
    wire.message(0, 10);
    wire.message(2, 12);
    wire.end(4);
    expect(channel.closed).toBe(false);
    wire.message(1, 11);
    expect(channel.closed).toBe(false);
    wire.message(3, 13);
    expect(got).toEqual([10, 11, 12, 13]);
    expect(channel.closed).toBe(true);
    expect(released).toEqual([channel.id]);
  });

  it("releases at once when everything was already delivered, and drops later messages", () => {
    const { channels, released } = installHost();
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    const wire = channels.get(channel.id)!;
    wire.message(0, "x");
    wire.end(1);
    expect(released).toEqual([channel.id]);
    wire.message(1, "late");
    expect(got).toEqual(["x"]);
  });

  it("sends later messages to a replaced handler and decodes byte payloads", () => {
    const { channels } = installHost();
    const first: unknown[] = [];
    const second: unknown[] = [];
    const channel = new Channel((m) => first.push(m));
    const wire = channels.get(channel.id)!;
    wire.message(0, { bytes: btoa(String.fromCharCode(0, 255, 7)) });
    channel.onmessage = (m) => second.push(m);
    wire.message(1, { event: "Progress", data: { chunkLength: 3 } });
    expect(first).toEqual([new Uint8Array([0, 255, 7])]);
    expect(second).toEqual([{ event: "Progress", data: { chunkLength: 3 } }]);
  });

  it("accepts byte data as a buffer or a list of byte values", () => {
    expect(payloadBytes([1, 2, 255])).toEqual(new Uint8Array([1, 2, 255]));
    expect(payloadBytes(new Uint8Array([4]).buffer)).toEqual(new Uint8Array([4]));
    expect(payloadBytes("nope")).toBeNull();
  });

  it("travels inside invoke arguments as its wire reference", async () => {
    const { invoked } = installHost();
    const channel = new Channel();
    await invoke("audio_start", { onAudio: channel });
    expect(invoked[0]).toEqual({ cmd: "audio_start", args: { onAudio: { __channel__: channel.id } } });
  });
});

describe("host presence", () => {
  it("is absent in a plain page and present with the injected object", async () => {
    expect(isInHost()).toBe(false);
    expect(windowLabel()).toBeNull();
    await expect(invoke("greet")).rejects.toThrow();
    installHost("copilot");
    expect(isInHost()).toBe(true);
    expect(windowLabel()).toBe("copilot");
  });

  it("rejects with the command's error text", async () => {
    const { host } = installHost();
    host.invoke = async () => {
      throw "micrófono ocupado";
    };
    await expect(invoke("audio_start", {})).rejects.toThrow("micrófono ocupado");
  });
});

describe.each([
  ["listeners kept by the bridge", false],
  ["listeners kept by the host object", true],
])("events with %s", (_name, withRegistry) => {
  beforeEach(() => {
    installHost("main", withRegistry);
  });

  const fire = (name: string, payload: unknown) => window.__MIREVO_HOST__?.event?.(name, payload);

  it("delivers events of the name to each listener until it is removed", async () => {
    const got: unknown[] = [];
    const remove = await listen("copilot:shown", (e) => got.push([e.event, e.payload]));
    await listen("copilot:end", () => got.push("other"));
    fire("copilot:shown", "s-1");
    remove();
    fire("copilot:shown", "s-2");
    expect(got).toEqual([["copilot:shown", "s-1"]]);
  });

  it("removes a once listener before its handler runs, whatever the payload", async () => {
    const got: unknown[] = [];
    await once<string>("copilot:shown", (e) => {
      got.push(e.payload);
      fire("copilot:shown", "nested");
    });
    fire("copilot:shown", "unwanted-session");
    fire("copilot:shown", "s-wanted");
    expect(got).toEqual(["unwanted-session"]);
  });

  it("ends with no listener when the screen goes before registration completes", async () => {
    const got: unknown[] = [];
    let complete!: (unlisten: Unlisten) => void;
    const registration = new Promise<Unlisten>((resolve) => {
      complete = resolve;
    });
    const dispose = whileWanted(registration);
    dispose(); // screen torn down
    const remove = await listen("mirevo:quick-record", () => got.push("fired"));
    complete(remove);
    await registration;
    await Promise.resolve();
    fire("mirevo:quick-record", null);
    expect(got).toEqual([]);
  });

  it("removes a completed registration when the screen goes", async () => {
    const got: unknown[] = [];
    const dispose = whileWanted(listen("mirevo:quick-record", () => got.push("fired")));
    await Promise.resolve();
    await Promise.resolve();
    fire("mirevo:quick-record", null);
    dispose();
    fire("mirevo:quick-record", null);
    expect(got).toEqual(["fired"]);
  });

  it("emits to one window through the host", async () => {
    const { invoked } = installHost("main", withRegistry);
    await emitTo("copilot", "copilot:start", { sessionId: "s-1" });
    expect(invoked).toEqual([
      { cmd: "event|emit_to", args: { target: "copilot", event: "copilot:start", payload: { sessionId: "s-1" } } },
    ]);
  });

  it("hands deep links over as URL lists", async () => {
    const { reply } = installHost("main", withRegistry);
    reply({ "deep_link|get_current": ["mirevo://auth?code=1"] });
    await expect(launchLinks()).resolves.toEqual(["mirevo://auth?code=1"]);
    const got: string[][] = [];
    await onDeepLink((urls) => got.push(urls));
    fire("mirevo:deep-link", ["mirevo://auth?code=2", 5]);
    expect(got).toEqual([["mirevo://auth?code=2"]]);
  });
});

describe("a host object without a listener registry", () => {
  it("keeps a listener of the host's own event function working", async () => {
    const hostSeen: string[] = [];
    installHost();
    const host = window.__MIREVO_HOST__!;
    delete window.__MIREVO_HOST__;
    window.__MIREVO_HOST__ = { ...host, event: (name) => hostSeen.push(name) };
    const got: string[] = [];
    await listen("a", (e) => got.push(e.event));
    window.__MIREVO_HOST__?.event?.("a", 1);
    expect(hostSeen).toEqual(["a"]);
    expect(got).toEqual(["a"]);
  });

});

describe("opening pages", () => {
  it("opens a site page in a new tab without an opener in a plain page", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const before = window.location.href;
    await openSitePage("/terminos");
    expect(open).toHaveBeenCalledWith(`${siteBaseUrl}/terminos`, "_blank", "noopener,noreferrer");
    expect(window.location.href).toBe(before);
  });

  it("asks the host to open web URLs and refuses other schemes", async () => {
    const { invoked } = installHost();
    await openSitePage("/entrar?desde=app&state=ab");
    expect(invoked[0]).toEqual({ cmd: "opener|open_url", args: { url: `${siteBaseUrl}/entrar?desde=app&state=ab` } });
    await expect(openUrl("file:///etc/passwd")).rejects.toThrow();
    await expect(openUrl("javascript:alert(1)")).rejects.toThrow();
    expect(invoked).toHaveLength(1);
  });
});
