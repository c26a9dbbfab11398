// Page-side half of the host bridge, injected at document start into the application's own pages
// (top frame only). The host wraps this function expression in a call with the per-process bridge
// key, the window label and the application origin. The key lives only in this closure: a frame
// of another origin never receives it, so the host refuses anything such a frame posts.
(function (key, label, appOrigin) {
  "use strict";
  if (window.__MIREVO_HOST__ || location.origin !== appOrigin) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mirevo;
  if (!handler) return;

  const channels = new Map();
  let nextChannel = 1;
  const listeners = new Map();
  let nextListener = 1;

  function invoke(cmd, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, key });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return handler.postMessage(text).then((replyText) => {
      const reply = JSON.parse(replyText);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }

  function decodePayload(payload) {
    if (payload && typeof payload === "object" && typeof payload.bytes === "string" && Object.keys(payload).length === 1) {
      const raw = atob(payload.bytes);
      const out = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
      return out;
    }
    return payload;
  }

  const host = {
    label,
    invoke,
    // Returns the id to pass inside invoke arguments as {"__channel__": id}.
    registerChannel(onMessage, onEnd) {
      const id = nextChannel++;
      channels.set(id, { onMessage, onEnd });
      return id;
    },
    unregisterChannel(id) {
      channels.delete(id);
    },
    channelMessage(id, index, payload) {
      const ch = channels.get(id);
      if (ch && ch.onMessage) ch.onMessage(index, decodePayload(payload));
    },
    channelEnd(id, count) {
      const ch = channels.get(id);
      if (!ch) return;
      channels.delete(id);
      if (ch.onEnd) ch.onEnd(count);
    },
    // Listeners kept in the page; `event` is what the host calls.
    listen(name, callback) {
      const id = nextListener++;
      listeners.set(id, { name, callback });
      return id;
    },
    unlisten(id) {
      listeners.delete(id);
    },
    event(name, payload) {
      for (const [id, l] of Array.from(listeners)) {
        if (l.name !== name || !listeners.has(id)) continue;
        try {
          l.callback({ event: name, id, payload });
        } catch (e) {
          console.error("No se pudo entregar el evento " + name + ":", e);
        }
      }
      window.dispatchEvent(new CustomEvent("mirevo-host-event", { detail: { event: name, payload } }));
    },
  };
  Object.defineProperty(window, "__MIREVO_HOST__", { value: host, writable: false, configurable: false });

  // Drag regions: a primary-button press on a marked element (not on a control inside it) moves
  // the window.
  const interactive = "a[href],button,input,select,textarea,label,summary,[contenteditable=''],[contenteditable=true],[role=button]";
  document.addEventListener(
    "mousedown",
    (e) => {
      if (e.button !== 0 || !(e.target instanceof Element)) return;
      const region = e.target.closest("[data-mirevo-drag-region]");
      if (!region) return;
      const control = e.target.closest(interactive);
      if (control && region.contains(control) && control !== region) return;
      e.preventDefault();
      invoke("window|start_dragging", { label }).catch(() => {});
    },
    true,
  );

  // Links for the default handler: left click without Command/Option that targets "_blank" or
  // holds Control or Shift, with protocol http, https, mailto or tel.
  document.addEventListener(
    "click",
    (e) => {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
      if (!(e.target instanceof Element)) return;
      const a = e.target.closest("a[href]");
      if (!a) return;
      const blank = (a.getAttribute("target") || "") === "_blank";
      if (!blank && !e.ctrlKey && !e.shiftKey) return;
      let url;
      try {
        url = new URL(a.href, location.href);
      } catch {
        return;
      }
      if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
      e.preventDefault();
      invoke("opener|open_url", { url: url.href }).catch((err) => console.error("No se pudo abrir el enlace:", err));
    },
    true,
  );
})
