# A sync server for tests: the items API over a locked in-memory store, with switches that
# make it misbehave. Prints "PORT PID" once listening on 127.0.0.1. Standard library only.
import hashlib, json, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit, parse_qs

lock = threading.Lock()
store = {}          # id -> (header dict, content bytes)
state = {"mode": "normal", "token": None, "last": {}}

def header_of(item_id, version, content, modified, device):
    return {"id": item_id, "version": version, "hash": hashlib.sha256(content).hexdigest(),
            "modified_ms": modified, "device": device, "size": len(content)}

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass

    def reply(self, status, body, ctype="application/json", extra=()):
        if isinstance(body, str): body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra: self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def common(self):
        u = urlsplit(self.path)
        q = {k: v[0] for k, v in parse_qs(u.query, keep_blank_values=True).items()}
        with lock:
            state["last"] = {"method": self.command, "path": self.path, "headers": dict(self.headers.items())}
            mode, token = state["mode"], state["token"]
        if token is not None and self.headers.get("Authorization") != "Bearer " + token:
            self.reply(401, "no", "text/plain"); return None
        if mode in ("401", "403", "413", "422"):
            self.reply(int(mode), "refused: " + q.get("id", "?"), "text/plain"); return None
        if mode == "500":
            self.reply(500, "x" * 1000, "text/plain"); return None
        if mode == "slow":
            time.sleep(3)
        return u.path, q, mode

    def do_GET(self):
        u = urlsplit(self.path)
        if u.path == "/control/last":
            with lock: self.reply(200, json.dumps(state["last"])); return
        r = self.common()
        if r is None: return
        path, q, mode = r
        if path == "/v1/items":
            with lock: items = [h for h, _ in store.values()]
            if mode == "traversal":
                items.append(dict(items[0], id="../evil.json"))
            self.reply(200, json.dumps({"items": items})); return
        if path == "/v1/item":
            with lock: got = store.get(q["id"])
            if got is None or mode == "longmissing":
                # A "not found" page longer than any item.
                self.reply(404, "not here" + " " * 4194305 * (mode == "longmissing"), "text/plain"); return
            if mode == "longerror": self.reply(500, "x" * 4194400, "text/plain"); return
            if mode == "hugeerror":
                # An error page announced longer than the HTTP client reads at all.
                self.send_response(500)
                self.send_header("Content-Length", "300000000")
                self.end_headers()
                self.close_connection = True
                return
            h, content = got
            names = ["X-QX-Hash", "X-QX-Version", "X-QX-Modified", "X-QX-Device"]
            if mode == "lower": names = [n.lower() for n in names]
            values = [h["hash"].upper(), str(h["version"]), str(h["modified_ms"]), h["device"]]
            if mode == "wronghash": values[0] = "0" * 64
            if mode == "twosigns": values[2] = "+-5"
            if mode == "version0": values[1] = "0"
            extra = list(zip(names, values))
            if mode == "nodevice": extra = extra[:3]
            if mode == "oversize": content = content + b" " * 4194305
            if mode == "endless":
                # A body with no announced length that never ends: only the client's cap stops it.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Transfer-Encoding", "chunked")
                for k, v in extra: self.send_header(k, v)
                self.end_headers()
                block = b" " * 65536
                try:
                    while True: self.wfile.write(b"10000\r\n" + block + b"\r\n")
                except OSError:
                    pass
                self.close_connection = True
                return
            self.reply(200, content, "application/octet-stream", extra); return
        self.reply(404, "unknown", "text/plain")

    def do_POST(self):
        u = urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if u.path == "/control":
            q = {k: v[0] for k, v in parse_qs(u.query).items()}
            with lock:
                state["mode"] = q.get("mode", "normal")
                state["token"] = q.get("token")
            self.reply(200, "{}"); return
        r = self.common()
        if r is None: return
        path, q, mode = r
        if path != "/v1/item": self.reply(404, "unknown", "text/plain"); return
        item_id, expected = q["id"], int(q["expected"])
        with lock:
            got = store.get(item_id)
            held = got[0]["version"] if got else 0
            if held != expected:
                self.reply(409, json.dumps(got[0])); return
            h = header_of(item_id, expected + 1, body, int(q["modified"]), q["device"])
            store[item_id] = (h, body)
        self.reply(200, json.dumps(dict(h, qxsync=1)))

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
import os
print(server.server_address[1], os.getpid(), flush=True)
server.serve_forever()
