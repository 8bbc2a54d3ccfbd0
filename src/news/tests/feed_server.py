#!/usr/bin/python3
"""Feed server for the fetcher tests: serves the files of a folder with an ETag and a
Last-Modified, answers 304 to a matching If-None-Match, and has scripted paths.

usage: feed_server.py PORT FOLDER LOG [CERT KEY]
  /f/NAME          the file NAME, with ETag "v1-NAME" and a fixed Last-Modified
  /status/N        an empty answer with status N
  /redirect/N/X    N more redirects (Location /redirect/N-1/X, the last one the full URL of /f/X)
  /nolocation      302 without Location
  /big             9 MiB of bytes
Each request's path and headers are logged to LOG as one JSON line.
"""
import http.server
import json
import os
import ssl
import sys

port, folder, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(log_path, "a") as f:
            f.write(json.dumps({"path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
        parts = self.path.split("/")
        if parts[1] == "f":
            etag = '"v1-%s"' % parts[2]
            if self.headers.get("If-None-Match") == etag:
                return self.answer(304)
            with open(os.path.join(folder, os.path.basename(parts[2])), "rb") as f:
                body = f.read()
            return self.answer(200, body, [("ETag", etag), ("Last-Modified", "Tue, 05 Mar 2024 10:00:00 GMT"),
                                           ("Content-Type", "application/rss+xml")])
        if parts[1] == "status":
            return self.answer(int(parts[2]))
        if parts[1] == "redirect":
            n = int(parts[2])
            target = ("http://127.0.0.1:%d/f/%s" % (port, parts[3])) if n <= 1 else "/redirect/%d/%s" % (n - 1, parts[3])
            return self.answer(302, b"", [("Location", target)])
        if parts[1] == "nolocation":
            return self.answer(302)
        if parts[1] == "big":
            return self.answer(200, b"<rss>" + b" " * (9 << 20) + b"</rss>")
        self.answer(404)


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
if len(sys.argv) > 5:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
