#!/usr/bin/env python3
"""Loopback HTTP server for the fundamentals hub tests (standard library only).

Usage: fund_server.py PORT_FILE LOG_FILE [ROUTES]

Listens on 127.0.0.1 port 0, writes the port to PORT_FILE, logs every request as one
JSON line to LOG_FILE ({"method","path","headers","body"}) and ends when its parent
ends. Answers by path:
  /ok/<name>            200, a JSON body naming the path
  /etag/<tag>           200 with ETag "<tag>"; 304 when If-None-Match equals it
  /status/<code>        that status with a short body
  /retry/<value>        429 with Retry-After: <value>
  /bytes/<n>            200 with a body of n bytes "a"
  /big/<code>[/<value>] that status with a 9 MiB body, and Retry-After: <value> when given
  /slow/<ms>            200 after ms milliseconds
  /redirect             302 to /ok/target
  POST /echo            200 echoing the request body and its content type
With ROUTES, a JSON file {"root": DIR, "get": [[PREFIX, FILE], ...], "post": [[TEXT, FILE], ...]}
(FILE relative to DIR, DIR relative to the routes file): a GET whose path and query begin
with PREFIX is answered with FILE, a POST whose body contains TEXT likewise; the first
match wins and the rules above apply to everything else.
"""
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PORT_FILE, LOG_FILE = sys.argv[1], sys.argv[2]
LOG_LOCK = threading.Lock()
ROUTES = {"get": [], "post": []}
if len(sys.argv) > 3:
    with open(sys.argv[3], encoding="utf-8") as f:
        ROUTES = json.load(f)
    ROOT = os.path.join(os.path.dirname(os.path.abspath(sys.argv[3])), ROUTES.get("root", "."))


def routed(rules, matches):
    for key, name in rules:
        if matches(key):
            with open(os.path.join(ROOT, name), "rb") as f:
                return f.read()
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, body=b""):
        line = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": {k: v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        })
        with LOG_LOCK:
            with open(LOG_FILE, "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        self.record()
        fixture = routed(ROUTES["get"], self.path.startswith)
        if fixture is not None:
            self.answer(200, fixture)
            return
        parts = self.path.split("/")
        kind = parts[1] if len(parts) > 1 else ""
        arg = urllib.parse.unquote(parts[2]) if len(parts) > 2 else ""
        if kind == "ok":
            self.answer(200, json.dumps({"path": self.path}).encode(), [("Content-Type", "application/json")])
        elif kind == "etag":
            tag = '"' + arg + '"'
            if self.headers.get("If-None-Match") == tag:
                self.answer(304, b"", [("ETag", tag)])
            else:
                self.answer(200, ("body of " + arg).encode(), [("ETag", tag), ("Last-Modified", "Mon, 28 Dec 2026 09:00:00 GMT")])
        elif kind == "status":
            self.answer(int(arg), b"status body")
        elif kind == "retry":
            # Escaped bytes go out as they are (a header is written as Latin-1).
            raw = urllib.parse.unquote(parts[2], encoding="latin-1")
            self.answer(429, b"slow down", [("Retry-After", raw)])
        elif kind == "bytes":
            self.answer(200, b"a" * int(arg))
        elif kind == "big":
            headers = [("Retry-After", urllib.parse.unquote(parts[3]))] if len(parts) > 3 else []
            try:
                self.answer(int(arg), b"b" * (9 << 20), headers)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client refused the body after reading the head
        elif kind == "slow":
            time.sleep(int(arg) / 1000.0)
            self.answer(200, b"slow")
        elif kind == "redirect":
            self.answer(302, b"", [("Location", "/ok/target")])
        else:
            self.answer(404, b"no such path")

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n else b""
        self.record(body)
        fixture = routed(ROUTES["post"], lambda text: text.encode() in body)
        if fixture is not None:
            self.answer(200, fixture, [("Content-Type", "application/json")])
            return
        reply = json.dumps({"type": self.headers.get("Content-Type", ""), "body": body.decode("utf-8", "replace")})
        self.answer(200, reply.encode(), [("Content-Type", "application/json")])


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()
    tmp = PORT_FILE + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]) + "\n")
    os.rename(tmp, PORT_FILE)
    server.serve_forever()


if __name__ == "__main__":
    main()
