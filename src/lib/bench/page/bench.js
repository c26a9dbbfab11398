// Benchmark page: reports its first paint, then (inside the host) runs the channel measurements
// the driver asks for. The driver's port comes from ?port= (bare window) or the launch link.
(async function () {
  "use strict";
  const host = window.__MIREVO_HOST__;
  const now = () => performance.timeOrigin + performance.now(); // ms since 1970
  let port = new URLSearchParams(location.search).get("port");
  if (host) {
    const links = await host.invoke("deep_link|get_current", {});
    port = new URL(links[0].replace(/^mirevo:/i, "http:")).searchParams.get("port");
  }
  const report = (m) => fetch(`http://127.0.0.1:${port}/report`, { method: "POST", body: JSON.stringify(m) });

  await new Promise((r) => (document.readyState === "complete" ? r() : addEventListener("load", r)));
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await report({ type: "paint", t: now(), label: host ? host.label : "bare" });
  if (!host || host.label !== "main") return;

  for (;;) {
    const res = await fetch(`http://127.0.0.1:${port}/next`);
    if (res.status !== 200) continue;
    const { count, intervalMs } = await res.json();
    const latencies = [];
    let first = 0;
    let last = 0;
    let done;
    const finished = new Promise((r) => (done = r));
    const id = host.registerChannel(
      (index, bytes) => {
        // Date.now() reads the same wall clock the native side stamps with (performance's time
        // origin can be off by a millisecond); it ticks in whole milliseconds, so half a tick is
        // added to centre the estimate.
        const t = Date.now();
        const sentUs = Number(new DataView(bytes.buffer, bytes.byteOffset).getBigInt64(1, true));
        latencies.push(t + 0.5 - sentUs / 1000);
        if (!first) first = t;
        last = t;
      },
      () => done(),
    );
    await host.invoke("bench|frames", { onData: { __channel__: id }, count, intervalMs });
    await finished;
    await report({ type: "frames", latencies, seconds: (last - first) / 1000, count: latencies.length });
  }
})();
