// Test page driven by the host test harness: it reports what the host gives it and runs the
// commands the harness hands out, so the harness can check the whole path from native code to
// page and back. The harness address comes from the launch link (?port=N).
(async function () {
  "use strict";
  const host = window.__MIREVO_HOST__;
  const label = host ? host.label : "none";
  let port = null;

  async function report(message) {
    if (!port) return;
    try {
      await fetch(`http://127.0.0.1:${port}/report`, {
        method: "POST",
        body: JSON.stringify({ label, ...message }),
      });
    } catch (e) {
      console.error("No se pudo informar al arnés:", e);
    }
  }

  function describePayload(payload) {
    if (payload instanceof Uint8Array) {
      let b = "";
      for (let i = 0; i < payload.length; i++) b += String.fromCharCode(payload[i]);
      return { bytes: btoa(b), length: payload.length };
    }
    return { json: payload };
  }

  // Replaces every "$channel" in the arguments with a fresh channel reference whose traffic is
  // reported under the command id.
  function withChannels(value, commandId) {
    if (value === "$channel") {
      const id = host.registerChannel(
        (index, payload) => report({ type: "channel", command: commandId, index, ...describePayload(payload) }),
        (count) => report({ type: "channelEnd", command: commandId, count }),
      );
      return { __channel__: id };
    }
    if (Array.isArray(value)) return value.map((v) => withChannels(v, commandId));
    if (value && typeof value === "object") {
      const out = {};
      for (const [k, v] of Object.entries(value)) out[k] = withChannels(v, commandId);
      return out;
    }
    return value;
  }

  async function run(command) {
    if (command.op === "invoke") {
      try {
        const value = await host.invoke(command.cmd, withChannels(command.args, command.id));
        await report({ type: "reply", command: command.id, ok: true, value });
      } catch (error) {
        await report({ type: "reply", command: command.id, ok: false, error });
      }
    } else if (command.op === "frame") {
      const frame = document.createElement("iframe");
      frame.src = command.url;
      document.body.appendChild(frame);
      await report({ type: "done", command: command.id });
    } else if (command.op === "navigate") {
      location.href = command.url;
      await report({ type: "done", command: command.id });
    } else if (command.op === "post-raw") {
      // A message without the bridge key, as a page that never received the script would send.
      try {
        const reply = await window.webkit.messageHandlers.mirevo.postMessage(JSON.stringify(command.message));
        await report({ type: "reply", command: command.id, ok: true, value: reply });
      } catch (error) {
        await report({ type: "reply", command: command.id, ok: false, error: String(error) });
      }
    }
  }

  async function poll() {
    for (;;) {
      try {
        const response = await fetch(`http://127.0.0.1:${port}/next?label=${label}`);
        if (response.status === 200) {
          run(await response.json());
        }
      } catch {
        await new Promise((r) => setTimeout(r, 500));
      }
    }
  }

  if (!host) return;
  for (const name of ["mirevo:quick-record", "mirevo:deep-link", "test:ping"]) {
    host.listen(name, (e) => report({ type: "event", name: e.event, payload: e.payload }));
  }
  const links = await host.invoke("deep_link|get_current", {});
  const first = links && links.find((l) => l.includes("port="));
  if (!first) return;
  port = new URL(first.replace(/^mirevo:/i, "http:")).searchParams.get("port");
  await report({ type: "ready", origin: location.origin, links });
  document.getElementById("status").textContent = "lista";
  poll();
})();
