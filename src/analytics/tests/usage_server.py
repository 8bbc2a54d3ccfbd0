#!/usr/bin/python3
"""A usage-data server on loopback for the upload tests.

usage: usage_server.py PORT LOG STATUSES
STATUSES is a comma list answered in turn (the last one repeats); "slow" reads the
request and answers only after 20 s, past the client's limit. Every request is logged
to LOG as one JSON line: {"method", "path", "accept", "type", "body"}. The server
stops by itself after 120 s."""
import http.server
import json
import sys
import threading
import time

port, log_path, statuses = int(sys.argv[1]), sys.argv[2], sys.argv[3].split(",")
lock = threading.Lock()
count = [0]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock:
            i = count[0]
            count[0] += 1
            with open(log_path, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "accept": self.headers.get("Accept", ""),
                                    "type": self.headers.get("Content-Type", ""),
                                    "body": body.decode("utf-8", "replace")}) + "\n")
        status = statuses[min(i, len(statuses) - 1)]
        if status == "slow":
            time.sleep(20)
            status = "200"
        self.send_response(int(status))
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"{}")


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
server.daemon_threads = True
threading.Timer(120, server.shutdown).start()
server.serve_forever()
