#!/usr/bin/env python3
"""bench_host: the desktop host against a bare WebKitGTK window, in the same run.

Prints the median over several cold starts of each (alternating) of: start to first paint (process
spawn to the page's second animation frame after load) and proportional memory (PSS) of the whole
process tree once idle; then the latency of the page channel from the native send to the page
handler at 20 frames per second, and its throughput with no pacing. Runs headless: its own Xvfb,
openbox and session bus, software rendering for both sides.
"""
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RUNS = int(os.environ.get("BENCH_HOST_RUNS", "5"))
IDLE_S = 4
HERE = os.path.dirname(os.path.abspath(__file__))


def kill_leftovers(marker):
    """Ends processes whose command line names our private folder (the accessibility bus that the
    session bus starts on demand outlives the session otherwise)."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    os.kill(int(entry), signal.SIGTERM)
        except (OSError, ProcessLookupError):
            pass


def serve():
    reports, commands = queue.Queue(), queue.Queue()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def reply(self, status, body=b""):
            self.send_response(status)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except OSError:
                pass

        def do_GET(self):
            try:
                self.reply(200, json.dumps(commands.get(timeout=10)).encode())
            except queue.Empty:
                self.reply(204)

        def do_POST(self):
            reports.put(json.loads(self.rfile.read(int(self.headers["Content-Length"]))))
            self.reply(204)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, reports, commands


def tree(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_mb(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def wait_report(reports, kind, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            r = reports.get(timeout=1)
        except queue.Empty:
            continue
        if r.get("type") == kind and r.get("label", "main") in ("main", "bare"):
            return r
    raise SystemExit(f"bench_host: no '{kind}' report within {timeout} s")


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    if os.environ.get("BENCH_HOST_SESSION") != "1":
        env = dict(os.environ, BENCH_HOST_SESSION="1")
        os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv], env)

    tmp = tempfile.mkdtemp(prefix="mirevo-bench-host-")
    env = dict(os.environ)
    for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(os.path.join(tmp, name), mode=0o700)
        env[name] = os.path.join(tmp, name)
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    env["GDK_BACKEND"] = "x11"
    env["NO_AT_BRIDGE"] = "1"
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    env["DISPLAY"] = ":" + os.read(read, 16).decode().strip()
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stderr=subprocess.DEVNULL)
    time.sleep(1)
    server, reports, commands = serve()
    port = server.server_address[1]
    host_app = os.path.join(HERE, "mirevo-bench-host-app")
    baseline = os.path.join(HERE, "mirevo-bench-baseline")

    results = {"baseline": {"start": [], "pss": []}, "host": {"start": [], "pss": []}}
    channel = None
    try:
        for run in range(RUNS):
            for kind in ("baseline", "host"):
                argv = ([baseline, f"app://localhost/index.html?port={port}"] if kind == "baseline"
                        else [host_app, f"mirevo://bench/?port={port}"])
                spawned = time.time() * 1000
                proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                paint = wait_report(reports, "paint")
                results[kind]["start"].append(paint["t"] - spawned)
                time.sleep(IDLE_S)
                results[kind]["pss"].append(pss_mb(proc.pid))
                if kind == "host" and run == RUNS - 1:
                    commands.put({"count": 200, "intervalMs": 50})
                    paced = wait_report(reports, "frames", timeout=120)
                    commands.put({"count": 3000, "intervalMs": 0})
                    burst = wait_report(reports, "frames", timeout=120)
                    channel = (paced, burst)
                stop(proc)
    finally:
        for p in (wm, xvfb):
            stop(p)
        server.shutdown()
        kill_leftovers(tmp)
        shutil.rmtree(tmp, ignore_errors=True)

    med = {k: {m: statistics.median(v) for m, v in r.items()} for k, r in results.items()}
    print(f"bench_host: median of {RUNS} cold starts each, alternating; Xvfb, software rendering")
    print(f"{'':34}{'bare WebKitGTK':>16}{'mirevo host':>14}{'ratio':>8}")
    for label, key, unit in (("start to first paint", "start", "ms"), ("idle memory, process tree PSS", "pss", "MB")):
        b, h = med["baseline"][key], med["host"][key]
        print(f"{label:34}{b:>13.0f} {unit}{h:>11.0f} {unit}{h / b:>8.2f}")
    if channel:
        paced, burst = channel
        lat = sorted(paced["latencies"])
        pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))]
        print(f"channel at 20 frames/s, 3201-byte frames, native send to page handler (n={len(lat)}): "
              f"median {statistics.median(lat):.2f} ms, p95 {pick(0.95):.2f} ms, max {lat[-1]:.2f} ms")
        rate = burst["count"] / burst["seconds"] if burst["seconds"] > 0 else float("inf")
        blat = sorted(burst["latencies"])
        print(f"channel unpaced: {rate:.0f} frames/s ({rate * 3201 / 1e6:.1f} MB/s of frames), "
              f"median latency {statistics.median(blat):.1f} ms under that load")


if __name__ == "__main__":
    main()
