#!/usr/bin/env python3
"""An OpenAI-compatible provider for tests, played at its HTTP boundary.

It serves /v1/audio/transcriptions and /v1/chat/completions (plain and streamed) from a script
(JSON) that tests give at start or replace later with POST /_script:

  transcripts        final transcripts, served in order (the last one repeats; none: "")
  chat               plain completions, in order (the last one repeats)
  json               completions asked for as a JSON object, in order (objects are serialised)
  stream             streamed completions, in order, sent word by word
  delay_ms           wait before every reply
  stream_delay_ms    wait between streamed pieces
  status             answer every API request with this status and an error body
  hang               never answer API requests
  words_per_second   how fast the running (non-final) transcript of an utterance grows

GET /_requests lists what was asked (path, kind, model, audio length, whether a bearer key came),
so tests can check what the client sent. It prints "PORT <n>" once listening.
"""

import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
state = {"script": {}, "cursor": {}, "requests": []}


def next_item(name, default):
    with lock:
        items = state["script"].get(name) or []
        if not items:
            return default
        i = state["cursor"].get(name, 0)
        state["cursor"][name] = i + 1
        return items[min(i, len(items) - 1)]


def peek_item(name, default):
    with lock:
        items = state["script"].get(name) or []
        if not items:
            return default
        i = state["cursor"].get(name, 0)
        return items[min(i, len(items) - 1)]


def script_value(name, default):
    with lock:
        return state["script"].get(name, default)


def parse_multipart(body, content_type):
    boundary = None
    for part in content_type.split(";"):
        part = part.strip()
        if part.startswith("boundary="):
            boundary = part[len("boundary="):].strip('"')
    fields = {}
    if not boundary:
        return fields
    for chunk in body.split(b"--" + boundary.encode()):
        if b"\r\n\r\n" not in chunk:
            continue
        head, value = chunk.split(b"\r\n\r\n", 1)
        if value.endswith(b"\r\n"):
            value = value[:-2]
        name = None
        for line in head.decode("utf-8", "replace").split("\r\n"):
            if line.lower().startswith("content-disposition:"):
                for item in line.split(";"):
                    item = item.strip()
                    if item.startswith("name="):
                        name = item[5:].strip('"')
        if name:
            fields[name] = value
    return fields


def wav_duration_ms(data):
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        return -1
    rate = int.from_bytes(data[24:28], "little")
    size = int.from_bytes(data[40:44], "little")
    return int(size / 2 * 1000 / rate) if rate else -1


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send_json(self, status, payload):
        body = json.dumps(payload, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/_requests":
            with lock:
                self.send_json(200, state["requests"])
        else:
            self.send_json(404, {"error": {"message": "not found"}})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path == "/_script":
            with lock:
                state["script"] = json.loads(body or b"{}")
                state["cursor"] = {}
            self.send_json(200, {"ok": True})
            return
        record = {"path": self.path,
                  "bearer": self.headers.get("Authorization", "").startswith("Bearer ")}
        if self.path == "/v1/audio/transcriptions":
            fields = parse_multipart(body, self.headers.get("Content-Type", ""))
            final = fields.get("response_format", b"").decode() == "verbose_json"
            record.update(kind="final" if final else "running",
                          model=fields.get("model", b"").decode(),
                          language=fields.get("language", b"").decode(),
                          audio_ms=wav_duration_ms(fields.get("file", b"")))
        elif self.path == "/v1/chat/completions":
            req = json.loads(body or b"{}")
            record.update(kind="stream" if req.get("stream") else
                          "json" if req.get("response_format", {}).get("type") == "json_object"
                          else "chat",
                          model=req.get("model"), messages=req.get("messages"))
        with lock:
            state["requests"].append(record)
        if script_value("hang", False):
            time.sleep(3600)
            return
        delay = script_value("delay_ms", 0)
        if delay:
            time.sleep(delay / 1000)
        status = script_value("status", 200)
        if status != 200:
            self.send_json(status, {"error": {"message": "scripted failure", "code": status}})
            return
        if self.path == "/v1/audio/transcriptions":
            self.transcribe(record)
        elif self.path == "/v1/chat/completions":
            self.complete(record)
        else:
            self.send_json(404, {"error": {"message": "not found"}})

    def transcribe(self, record):
        if record["kind"] == "final":
            text = next_item("transcripts", "")
            self.send_json(200, {"text": text, "language": "spanish",
                                 "duration": max(record["audio_ms"], 0) / 1000, "segments": []})
            return
        # The running text of an open utterance grows with its audio, as a real recogniser's does.
        words = peek_item("transcripts", "").split()
        wps = script_value("words_per_second", 2.5)
        n = min(len(words), int(max(record["audio_ms"], 0) / 1000 * wps))
        self.send_json(200, {"text": " ".join(words[:n])})

    def complete(self, record):
        if record["kind"] == "stream":
            text = next_item("stream", "")
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.end_headers()
            pieces = [w + " " for w in text.split(" ")]
            if pieces:
                pieces[-1] = pieces[-1][:-1]
            pause = script_value("stream_delay_ms", 0) / 1000
            for piece in pieces:
                chunk = {"choices": [{"index": 0, "delta": {"content": piece}}]}
                self.wfile.write(b"data: " + json.dumps(chunk, ensure_ascii=False).encode() + b"\n\n")
                self.wfile.flush()
                if pause:
                    time.sleep(pause)
            self.wfile.write(b"data: [DONE]\n\n")
            self.wfile.flush()
            return
        if record["kind"] == "json":
            item = next_item("json", {})
            content = item if isinstance(item, str) else json.dumps(item, ensure_ascii=False)
        else:
            content = next_item("chat", "")
        self.send_json(200, {"choices": [{"index": 0, "message": {"role": "assistant",
                                                                  "content": content}}]})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", help="JSON file with the initial script")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            state["script"] = json.load(f)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
