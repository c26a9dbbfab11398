#!/usr/bin/env python3
"""Runs one case against the real host under Xvfb with openbox.

Started by CTest inside `dbus-run-session`, so each case has its own session bus (single instance
and deep links go through it). The test page embedded in the test executable reports to a small
HTTP server here and runs the commands this script hands out; window-manager facts are read with
xprop, xwininfo and xdotool.
"""
import argparse
import base64
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TIMEOUT = 60  # generous: a loaded 2-core machine running an ASan build


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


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


class Harness:
    def __init__(self, app, tmp):
        self.app = app
        self.tmp = tmp
        self.reports = []
        self.cond = threading.Condition()
        self.commands = {"main": queue.Queue(), "copilot": queue.Queue()}
        self.files = {}
        self.next_id = 1
        self.procs = []
        self.stop_hooks = []
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.env = dict(os.environ)
        for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME"):
            path = os.path.join(tmp, name.lower())
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[name] = path
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"
        self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.env["GDK_BACKEND"] = "x11"
        self.env["NO_AT_BRIDGE"] = "1"  # no accessibility bus to start for every case
        self.env.pop("WAYLAND_DISPLAY", None)
        self._start_display()

    # ---- servers ----
    def _handler(harness):
        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body=b"", ctype="application/json"):
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except OSError:
                    pass  # the page went away (reload, exit)

            def do_GET(self):
                url = urllib.parse.urlparse(self.path)
                if url.path == "/next":
                    label = urllib.parse.parse_qs(url.query).get("label", ["main"])[0]
                    try:
                        cmd = harness.commands[label].get(timeout=10)
                    except (queue.Empty, KeyError):
                        return self._send(204)
                    return self._send(200, json.dumps(cmd).encode())
                if url.path in harness.files:
                    body, ctype = harness.files[url.path]
                    return self._send(200, body, ctype)
                return self._send(404)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = json.loads(self.rfile.read(length) or b"{}")
                with harness.cond:
                    harness.reports.append(body)
                    harness.cond.notify_all()
                self._send(204)

        return Handler

    def _start_display(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.procs.append(xvfb)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            check(chunk, "Xvfb did not start")
            number += chunk
        os.close(read)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(wm)
        self.wait(lambda: self._wm_ready(), "openbox did not take the display")

    def _wm_ready(self):
        r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                           capture_output=True, text=True)
        return "window id" in r.stdout

    def stop(self):
        for hook in self.stop_hooks:
            hook()
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.server.shutdown()
        kill_leftovers(self.tmp)

    # ---- the app ----
    def link(self, extra=""):
        return f"mirevo://test/?port={self.port}{extra}"

    def launch(self, *args, env=None, stderr_name="app.stderr"):
        log = open(os.path.join(self.tmp, stderr_name), "wb")
        p = subprocess.Popen([self.app, *args], env={**self.env, **(env or {})},
                             stdout=log, stderr=log)
        self.procs.append(p)
        return p

    def stderr(self, name="app.stderr"):
        with open(os.path.join(self.tmp, name), "rb") as f:
            return f.read().decode(errors="replace")

    # ---- reports and commands ----
    def wait(self, predicate, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.2)
        raise Failure("timed out waiting for " + what)

    def find_reports(self, **fields):
        with self.cond:
            return [r for r in self.reports if all(r.get(k) == v for k, v in fields.items())]

    def wait_report(self, what, timeout=TIMEOUT, **fields):
        return self.wait(lambda: (self.find_reports(**fields) or [None])[0], what, timeout)

    def command(self, label, op, **kwargs):
        cid = self.next_id
        self.next_id += 1
        self.commands[label].put({"op": op, "id": cid, **kwargs})
        return cid

    def invoke(self, label, cmd, args=None, timeout=TIMEOUT):
        cid = self.command(label, "invoke", cmd=cmd, args=args or {})
        return self.wait_report(f"reply to {cmd}", timeout, type="reply", command=cid)

    def invoke_ok(self, label, cmd, args=None):
        reply = self.invoke(label, cmd, args)
        check(reply["ok"], f"{cmd} failed: {reply.get('error')}")
        return reply.get("value")

    # ---- window manager view ----
    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True).stdout

    def window(self, role, pid):
        for wid in self.x("xdotool", "search", "--pid", str(pid)).split():
            if f'"{role}"' in self.x("xprop", "-id", wid, "WM_WINDOW_ROLE"):
                return wid
        return None

    def viewable(self, wid):
        return "IsViewable" in self.x("xwininfo", "-id", wid)

    def active(self):
        return self.x("xdotool", "getactivewindow").strip()

    def net_state(self, wid):
        return self.x("xprop", "-id", wid, "_NET_WM_STATE")

    def start_app(self, *extra_args, env=None):
        app = self.launch(self.link(), *extra_args, env=env)
        self.wait_report("main page ready", label="main", type="ready")
        self.wait_report("copilot page ready", label="copilot", type="ready")
        main = self.wait(lambda: self.window("main", app.pid), "main window")
        return app, main


# ---- cases -------------------------------------------------------------------------------------

def case_windows(h):
    app, main = h.start_app()
    ready = h.find_reports(label="main", type="ready")[0]
    check(ready["origin"] == "app://localhost", f"page origin {ready['origin']}")
    check(ready["links"] == [h.link()], f"launch links {ready['links']}")
    check(h.viewable(main), "main is not shown at start")
    check(h.invoke_ok("main", "window|is_visible", {"label": "copilot"}) is False,
          "copilot is visible at start")
    check(h.invoke_ok("main", "window|list") == ["main", "copilot"], "window list")
    check(h.invoke_ok("main", "greet", {"name": "Ana"}).startswith("Hello, Ana!"), "greet")

    h.invoke_ok("main", "window|show", {"label": "copilot"})
    copilot = h.wait(lambda: h.window("copilot", app.pid), "copilot window")
    h.wait(lambda: h.viewable(copilot), "copilot shown")
    state = h.wait(lambda: (lambda s: s if "ABOVE" in s else None)(h.net_state(copilot)), "copilot above")
    # On every workspace: EWMH's "all desktops" value (openbox does not add the STICKY state).
    all_desktops = lambda: "4294967295" in h.x("xprop", "-id", copilot, "_NET_WM_DESKTOP") or "STICKY" in h.net_state(copilot)
    h.wait(all_desktops, "copilot on all workspaces")
    check("_NET_WM_STATE_SKIP_TASKBAR" in state, f"copilot not skip-taskbar: {state}")
    motif = h.x("xprop", "-id", copilot, "_MOTIF_WM_HINTS")
    check("0x2, 0x0, 0x0" in motif, f"copilot decorated: {motif}")
    check("SKIP_TASKBAR" not in h.net_state(main) and "ABOVE" not in h.net_state(main),
          "main carries copilot-only properties")
    size = h.invoke_ok("copilot", "window|outer_size", {"label": "copilot"})
    check((size["width"], size["height"]) == (436, 560), f"copilot size {size}")
    monitor = h.invoke_ok("copilot", "window|current_monitor", {"label": "copilot"})
    check(monitor and monitor["workArea"]["size"]["width"] > 0, f"monitor {monitor}")

    # Closing main hides it; closing copilot does nothing; the process stays.
    h.x("wmctrl", "-i", "-c", main)
    h.wait(lambda: not h.viewable(main), "main hidden after close")
    h.x("wmctrl", "-i", "-c", copilot)
    time.sleep(2)
    check(app.poll() is None, "process ended after closing windows")
    check(h.viewable(copilot), "copilot closed through the window manager")

    # Ctrl+Q quits.
    h.invoke_ok("copilot", "window|show", {"label": "main"})
    h.invoke_ok("copilot", "window|set_focus", {"label": "main"})
    h.wait(lambda: h.active() == main, "main active")
    h.x("xdotool", "key", "--clearmodifiers", "ctrl+q")
    h.wait(lambda: app.poll() is not None, "exit on Ctrl+Q")
    check(app.returncode == 0, f"exit status {app.returncode}")


def case_deep_link(h):
    app, main = h.start_app()
    h.invoke_ok("main", "window|hide", {"label": "main"})
    h.wait(lambda: not h.viewable(main), "main hidden")
    second = h.launch("mirevo://auth?code=123&state=abc", stderr_name="second.stderr")
    check(second.wait(timeout=TIMEOUT) == 0, "second launch failed")
    event = h.wait_report("deep-link event", label="main", type="event", name="mirevo:deep-link")
    check(event["payload"] == ["mirevo://auth?code=123&state=abc"], f"payload {event['payload']}")
    h.wait(lambda: h.viewable(main), "main shown by the link")
    h.wait(lambda: h.active() == main, "main focused by the link")
    time.sleep(2)
    check(len(h.find_reports(label="main", type="event", name="mirevo:deep-link")) == 1,
          "deep link delivered more than once")
    check(app.poll() is None, "first instance ended")
    # Launch links stay those of the first launch.
    check(h.invoke_ok("main", "deep_link|get_current") == [h.link()], "launch links changed")


def quick_record_events(h, label):
    return h.find_reports(label=label, type="event", name="mirevo:quick-record")


def case_quick_record(h):
    app, main = h.start_app()
    press = lambda: h.x("xdotool", "key", "--clearmodifiers", "ctrl+l")
    press()
    h.wait(lambda: len(quick_record_events(h, "main")) == 1, "quick-record to main")

    h.x("wmctrl", "-i", "-c", main)
    h.wait(lambda: not h.viewable(main), "main hidden")
    press()
    h.wait(lambda: len(quick_record_events(h, "main")) == 2, "second quick-record")
    h.wait(lambda: h.viewable(main), "main shown by the shortcut")

    h.invoke_ok("main", "window|show", {"label": "copilot"})
    copilot = h.wait(lambda: h.window("copilot", app.pid), "copilot window")
    h.wait(lambda: h.viewable(copilot), "copilot shown")
    h.invoke_ok("main", "window|set_focus", {"label": "main"})
    press()
    h.wait(lambda: h.active() == copilot, "copilot focused by the shortcut")
    time.sleep(2)
    check(len(quick_record_events(h, "main")) == 2, "event emitted while copilot visible")
    check(not quick_record_events(h, "copilot"), "copilot received quick-record")


def case_shortcut_taken(h):
    # Another process (a second instance on its own session bus) holds Ctrl+L first.
    holder_env = dict(h.env)
    holder = subprocess.Popen(["dbus-run-session", "--", h.app, h.link("&holder=1")], env=holder_env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    h.procs.append(holder)
    h.wait_report("holder ready", label="main", type="ready")
    with h.cond:
        h.reports.clear()
    app, _ = h.start_app()
    check(app.poll() is None, "start-up did not complete")
    text = h.stderr()
    check("No se pudo registrar el atajo de grabación rápida: " in text, f"stderr: {text[-800:]}")


def case_refusals(h):
    app, main = h.start_app()
    for cmd in ["global_shortcut|register", "plugin:fs|read_file", "shell|execute", ""]:
        r = h.invoke("main", cmd, {})
        check(not r["ok"] and r["error"].startswith("Orden no permitida"), f"{cmd!r}: {r}")
    r = h.invoke("main", "greet", {"name": 5})
    check(not r["ok"] and "«name»" in r["error"], f"mistyped: {r}")
    r = h.invoke("main", "audio_start", {"onAudio": 7, "mic": True, "system": False})
    check(not r["ok"] and "canal" in r["error"], f"channel format: {r}")
    r = h.invoke("main", "audio_stop", {})
    check(not r["ok"] and "«id»" in r["error"], f"missing: {r}")

    # Events: to one window by label, or to all.
    h.invoke_ok("main", "event|emit_to", {"target": "copilot", "event": "test:ping", "payload": {"n": 1}})
    h.wait_report("emit_to copilot", label="copilot", type="event", name="test:ping")
    h.invoke_ok("copilot", "event|emit", {"event": "test:ping", "payload": 2})
    h.wait_report("emit to main", label="main", type="event", name="test:ping", payload=2)
    time.sleep(1)
    check(len(h.find_reports(label="main", type="event", name="test:ping")) == 1, "emit_to reached main")

    # A message without the bridge key is refused even from the application's page.
    cid = h.command("main", "post-raw", message={"cmd": "greet", "args": {"name": "x"}})
    r = h.wait_report("raw post", type="reply", command=cid)
    check(r["ok"] and json.loads(r["value"])["ok"] is False, f"keyless message: {r}")

    # A frame of another origin gets no bridge and its messages are refused.
    h.files["/foreign.html"] = (b'<!doctype html><script src="/foreign.js"></script>', "text/html")
    h.files["/foreign.js"] = (("""
      (async () => {
        const send = (m) => fetch('/report', {method: 'POST', body: JSON.stringify(m)});
        let reply = null;
        try {
          reply = await window.webkit.messageHandlers.mirevo.postMessage(
            JSON.stringify({cmd: 'greet', args: {name: 'x'}}));
        } catch (e) { reply = 'error: ' + e; }
        send({type: 'foreign', hasHost: typeof window.__MIREVO_HOST__ !== 'undefined',
              reply: String(reply), top: window === window.top});
      })();""").encode(), "text/javascript")
    h.command("main", "frame", url=f"http://127.0.0.1:{h.port}/foreign.html")
    foreign = h.wait_report("foreign frame report", type="foreign")
    check(foreign["hasHost"] is False, "foreign frame got the bridge object")
    check("Orden" not in foreign["reply"] and ('"ok":false' in foreign["reply"] or foreign["reply"].startswith("error")),
          f"foreign message not refused: {foreign}")
    check("Hello" not in foreign["reply"], "foreign message ran a command")

    # The main frame never navigates to another origin.
    h.command("main", "navigate", url=f"http://127.0.0.1:{h.port}/foreign.html")
    time.sleep(3)
    check(not h.find_reports(type="foreign", top=True), "main frame navigated to a foreign origin")
    # The refused navigation cancels the page's pending poll, which may swallow one command.
    for attempt in range(3):
        try:
            reply = h.invoke("main", "greet", {"name": "B"}, timeout=15)
            break
        except Failure:
            if attempt == 2:
                raise Failure("page lost after the refused navigation")
    check(reply["ok"] and reply["value"].startswith("Hello, B!"), f"after navigation: {reply}")


def minisign(*args, cwd):
    subprocess.run(["minisign", *args], cwd=cwd, check=True, capture_output=True)


def case_updater(h):
    keys = os.path.join(h.tmp, "keys")
    os.makedirs(keys)
    minisign("-G", "-W", "-p", "good.pub", "-s", "good.key", cwd=keys)
    minisign("-G", "-W", "-p", "other.pub", "-s", "other.key", cwd=keys)
    with open(os.path.join(keys, "good.pub"), "rb") as f:
        public_key = base64.b64encode(f.read()).decode()
    check(len(public_key) == 152, f"key text is {len(public_key)} characters")

    installed = os.path.join(h.tmp, "installed", "mirevo")
    os.makedirs(os.path.dirname(installed))
    original = b"#!/bin/sh\necho installed 0.1.0\n"
    with open(installed, "wb") as f:
        f.write(original)

    def publish(manifest_version, signed_version, key="good", payload=None, tamper=False):
        payload = payload or f"#!/bin/sh\necho release {manifest_version}\n".encode() * 200
        path = os.path.join(keys, "payload")
        with open(path, "wb") as f:
            f.write(payload)
        comment = f"timestamp:{int(time.time())}\tfile:mirevo\tversion:{signed_version}"
        minisign("-S", "-s", f"{key}.key", "-m", "payload", "-t", comment, cwd=keys)
        with open(path + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        served = payload + b"x" if tamper else payload
        h.files["/update.bin"] = (served, "application/octet-stream")
        h.files["/mac/latest.json"] = (json.dumps({
            "version": manifest_version, "notes": "Notas", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64": {"signature": signature,
                                            "url": f"http://127.0.0.1:{h.port}/update.bin"}},
        }).encode(), "application/json")
        return payload

    def install():
        cid = h.command("main", "invoke", cmd="updater|download_and_install", args={"onEvent": "$channel"})
        return cid, h.wait_report("install reply", type="reply", command=cid)

    def installed_bytes():
        with open(installed, "rb") as f:
            return f.read()

    app, _ = h.start_app(env={"MIREVO_TEST_UPDATE_URL": f"http://127.0.0.1:{h.port}/mac/latest.json",
                              "MIREVO_TEST_UPDATE_KEY": public_key,
                              "MIREVO_TEST_INSTALL_PATH": installed})

    # Refused cases first, each leaving the installed file as it was.
    bad = [
        ("tampered file", dict(manifest_version="0.2.0", signed_version="0.2.0", tamper=True), "firma"),
        ("another key", dict(manifest_version="0.2.0", signed_version="0.2.0", key="other"), "otra clave"),
        ("version mismatch", dict(manifest_version="0.2.0", signed_version="0.3.0"), "no coincide"),
        ("replayed old release", dict(manifest_version="0.2.0", signed_version="0.0.9"), "no coincide"),
    ]
    for name, feed, expected in bad:
        publish(**feed)
        check(h.invoke_ok("main", "updater|check")["version"] == "0.2.0", f"{name}: check")
        _, reply = install()
        check(not reply["ok"] and expected in reply["error"], f"{name}: {reply}")
        check(installed_bytes() == original, f"{name}: installed app changed")

    publish(manifest_version="0.0.9", signed_version="0.0.9")
    check(h.invoke_ok("main", "updater|check") is None, "downgrade offered as an update")

    payload = publish(manifest_version="0.2.0", signed_version="0.2.0")
    found = h.invoke_ok("main", "updater|check")
    check(found["version"] == "0.2.0" and found["currentVersion"] == "0.1.0" and found["body"] == "Notas",
          f"update description {found}")
    cid, reply = install()
    check(reply["ok"], f"good update refused: {reply}")
    check(installed_bytes() == payload, "installed app not replaced")
    check(os.access(installed, os.X_OK), "installed app not executable")
    end = h.wait_report("progress channel end", type="channelEnd", command=cid)
    events = sorted(h.find_reports(type="channel", command=cid), key=lambda r: r["index"])
    check([e["index"] for e in events] == list(range(len(events))) and end["count"] == len(events),
          "progress indexes")
    kinds = [e["json"]["event"] for e in events]
    check(kinds[0] == "Started" and kinds[-1] == "Finished" and "Progress" in kinds, f"events {kinds}")
    check(events[0]["json"]["data"].get("contentLength") == len(payload), f"Started {events[0]}")
    got = sum(e["json"]["data"]["chunkLength"] for e in events if e["json"]["event"] == "Progress")
    check(got == len(payload), f"progress adds to {got}, not {len(payload)}")


def case_audio_start(h):
    import math
    import struct
    pulse_dir = os.path.join(h.tmp, "pulse")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "headless-pulse.sh")
    out = subprocess.run([script, "start", pulse_dir], capture_output=True, text=True, env=h.env)
    check(out.returncode == 0, f"headless sound server: {out.stderr}")
    h.stop_hooks.append(lambda: subprocess.run([script, "stop", pulse_dir], capture_output=True))
    pulse_env = dict(line[len("export "):].split("=", 1) for line in out.stdout.splitlines()
                     if line.startswith("export "))
    pulse_env["PULSE_CLIENTCONFIG"] = os.path.join(pulse_dir, "client.conf")

    # "The microphone": a 440 Hz tone written into the pipe source, paced by the server's reads.
    def speak():
        rate, seconds = 16000, 6
        samples = [int(8000 * math.sin(2 * math.pi * 440 * n / rate)) for n in range(rate)]
        second = struct.pack(f"<{rate}h", *samples)
        try:
            with open(pulse_env["HEADLESS_PULSE_MIC_FIFO"], "wb") as fifo:
                for _ in range(seconds):
                    fifo.write(second)
        except OSError:
            pass
    threading.Thread(target=speak, daemon=True).start()

    app, _ = h.start_app(env=pulse_env)
    cid = h.command("main", "invoke", cmd="audio_start", args={"onAudio": "$channel", "mic": True, "system": False})
    reply = h.wait_report("audio_start reply", type="reply", command=cid)
    check(reply["ok"], f"audio_start refused: {reply}")
    value = reply["value"]
    check(list(value) == ["id", "mic", "system", "sampleRate", "errors"], f"reply keys {list(value)}")
    check(value["mic"] is True and value["system"] is False and value["sampleRate"] == 16000
          and value["errors"] == [], f"reply {value}")
    h.wait(lambda: len(h.find_reports(type="channel", command=cid)) >= 15, "15 audio frames")
    h.invoke_ok("main", "audio_stop", {"id": value["id"]})
    end = h.wait_report("end of the audio channel", type="channelEnd", command=cid)

    frames = sorted(h.find_reports(type="channel", command=cid), key=lambda r: r["index"])
    check([f["index"] for f in frames] == list(range(end["count"])), "frame indexes are not 0..count-1")
    data = [base64.b64decode(f["bytes"]) for f in frames]
    check(all(d[0] == 0 for d in data), "a frame not from the microphone")
    check(all(len(d) == 3201 for d in data[:-1]) and 1 < len(data[-1]) <= 3201, "frame sizes")
    # The tone comes back as a tone: count rising zero crossings over the full frames in order.
    pcm = b"".join(d[1:] for d in data[:-1])
    samples = struct.unpack(f"<{len(pcm) // 2}h", pcm)
    loud = [i for i, v in enumerate(samples) if abs(v) > 2000]
    check(loud, "only silence arrived")
    part = samples[loud[0]:loud[0] + 16000]
    crossings = sum(1 for a, b in zip(part, part[1:]) if a < 0 <= b)
    seconds = len(part) / 16000
    check(abs(crossings / seconds - 440) < 15, f"{crossings / seconds:.0f} Hz instead of 440 Hz")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    opts = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="mirevo-host-")
    harness = None
    try:
        harness = Harness(opts.app, tmp)
        CASES[opts.case](harness)
        print(f"host case {opts.case}: ok")
        return 0
    except Exception as e:  # report everything the case saw
        print(f"host case {opts.case}: FAILED: {e}", file=sys.stderr)
        if not isinstance(e, Failure):
            traceback.print_exc()
        if harness:
            print("reports:", json.dumps(harness.reports, ensure_ascii=False)[-3000:], file=sys.stderr)
            for name in ("app.stderr", "second.stderr"):
                p = os.path.join(tmp, name)
                if os.path.exists(p):
                    print(f"--- {name} (tail)\n{harness.stderr(name)[-3000:]}", file=sys.stderr)
        return 1
    finally:
        if harness:
            harness.stop()
        if not opts.keep:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    sys.exit(main())
