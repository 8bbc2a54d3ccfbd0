#!/usr/bin/python3
"""Webhook and phone-push receiver for the delivery tests.

usage: receiver.py PORT LOG STATUSES [CERT KEY]
STATUSES is a comma list answered in turn (the last one repeats); "hang" reads the
request and never answers. Every request is logged to LOG as one JSON line:
{"method", "path", "headers": [[name, value], ...], "body_hex"}.
"""
import http.server
import json
import ssl
import sys
import threading
import time

port = int(sys.argv[1])
log_path = sys.argv[2]
statuses = sys.argv[3].split(",")
lock = threading.Lock()
count = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with lock:
            i = count[0]
            count[0] += 1
            with open(log_path, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": [[k, v] for k, v in self.headers.items()],
                                    "body_hex": body.hex()}) + "\n")
        status = statuses[min(i, len(statuses) - 1)]
        if status == "hang":
            time.sleep(30)
            return
        self.send_response(int(status))
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"ok")


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
if len(sys.argv) > 5:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
