#!/usr/bin/python3
"""Mock broker for tests: the OAuth token endpoint, the user preference, quotes and
price history over HTTPS, and a streamer over secure WebSocket, all on 127.0.0.1.
Standard library only (plus websockets for the streamer).

Usage: mock_broker.py SCENARIO.json LOGFILE CERT KEY

Prints "PORT <https port> <wss port>" once listening. Every request and every
streamer frame received is appended to LOGFILE as one JSON line.

Scenario keys (all optional):
  client_id, client_secret   what the Basic header must carry (default "app-key", "app-secret")
  refresh_token              the refresh token the endpoint accepts and hands out (default "refresh-1")
  auth_code, redirect_uri    what an authorization_code grant must carry (default "code-1",
                             "https://127.0.0.1")
  token                      list of answers to POST /v1/oauth/token, used in order; after the
                             list a fresh token "AT<n>" with expires_in 1800
  routes                     {"/path": [answer, ...]}: answers served first for that path (query
                             ignored); an answer is {"status", "headers", "body" or "json"}
  streamer_url               streamerSocketUrl of the user preference (default the mock's wss)
  stream                     list of scripts, one per streamer connection (the last is reused);
                             actions: {"send": obj}, {"raw": text}, {"close": code},
                             {"silent": seconds}, {"wait_login": true}, {"ping": true},
                             {"bad_frame": true}
A GET or LOGIN with a token the endpoint never issued is refused (401, code 3).
"""
import base64
import json
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

scenario = json.load(open(sys.argv[1]))
log_path = sys.argv[2]
cert, key = sys.argv[3], sys.argv[4]
lock = threading.Lock()
state = {"issued": [], "token_calls": 0, "routes": {k: list(v) for k, v in scenario.get("routes", {}).items()}}
CLIENT_ID = scenario.get("client_id", "app-key")
CLIENT_SECRET = scenario.get("client_secret", "app-secret")
state["refresh"] = scenario.get("refresh_token", "refresh-1")


def log(entry):
    with lock:
        with open(log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def answer(self, a):
        status = a.get("status", 200)
        if "json" in a:
            body = json.dumps(a["json"]).encode()
        else:
            body = a.get("body", "").encode()
        self.send_response(status)
        for k, v in a.get("headers", {}).items():
            self.send_header(k, v)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self, method):
        n = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(n).decode("utf-8", "replace") if n else ""
        log({"method": method, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()], "body": body})
        path = self.path.split("?")[0]
        with lock:
            scripted = state["routes"].get(path)
            a = scripted.pop(0) if scripted else None
        if a is not None:
            return self.answer(a)
        if method == "POST" and path == "/v1/oauth/token":
            return self.token(body)
        if method == "GET":
            auth = self.headers.get("Authorization", "")
            with lock:
                good = auth.startswith("Bearer ") and auth[7:] in state["issued"]
            if not good:
                return self.answer({"status": 401, "json": {"message": "bad token"}})
            if path == "/trader/v1/userPreference":
                url = scenario.get("streamer_url", "wss://localhost:%d/ws" % WS_PORT)
                return self.answer({"json": {"accounts": [], "streamerInfo": [{
                    "streamerSocketUrl": url, "schwabClientCustomerId": "cust",
                    "schwabClientCorrelId": "corr", "schwabClientChannel": "N9",
                    "schwabClientFunctionId": "APIAPP"}]}})
            if path.startswith("/marketdata/v1/"):
                return self.answer({"json": {}})
        self.answer({"status": 404, "json": {"message": "no route"}})

    def token(self, body):
        want = "Basic " + base64.b64encode((CLIENT_ID + ":" + CLIENT_SECRET).encode()).decode()
        form = urllib.parse.parse_qs(body)
        with lock:
            state["token_calls"] += 1
            scripted = scenario.get("token", [])
            a = scripted[state["token_calls"] - 1] if state["token_calls"] <= len(scripted) else None
        if self.headers.get("Authorization") != want:
            return self.answer({"status": 401, "json": {"error": "invalid_client"}})
        if form.get("grant_type") == ["authorization_code"]:
            if a is not None:
                return self.answer(a)
            if form.get("code") != [scenario.get("auth_code", "code-1")] or \
                    form.get("redirect_uri") != [scenario.get("redirect_uri", "https://127.0.0.1")]:
                return self.answer({"status": 400, "json": {"error": "invalid_grant"}})
            with lock:
                tok = "AT%d" % (len(state["issued"]) + 1)
                state["issued"].append(tok)
            return self.answer({"json": {"access_token": tok, "refresh_token": state["refresh"], "expires_in": 1800}})
        if form.get("grant_type") != ["refresh_token"] or form.get("refresh_token") != [state["refresh"]]:
            return self.answer({"status": 400, "json": {"error": "invalid_grant"}})
        if a is not None:
            j = a.get("json", {})
            if "access_token" in j:
                with lock:
                    state["issued"].append(j["access_token"])
                    if "refresh_token" in j:
                        state["refresh"] = j["refresh_token"]
            return self.answer(a)
        with lock:
            tok = "AT%d" % (len(state["issued"]) + 1)
            state["issued"].append(tok)
        return self.answer({"json": {"access_token": tok, "expires_in": 1800, "token_type": "Bearer"}})

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)

WS_PORT = 0
try:
    import asyncio
    import websockets  # noqa: F401
    have_ws = True
except ImportError:
    have_ws = False

ws_ready = threading.Event()
ws_conn_count = [0]


async def stream_handler(ws, path=None):
    import asyncio
    idx = ws_conn_count[0]
    ws_conn_count[0] += 1
    scripts = scenario.get("stream", [[]])
    script = scripts[min(idx, len(scripts) - 1)] if scripts else []

    async def reader():
        try:
            async for msg in ws:
                log({"stream": idx, "frame": msg})
                try:
                    req = json.loads(msg)
                except ValueError:
                    continue
                for r in req.get("requests", []):
                    if r.get("command") == "LOGIN":
                        ok = r.get("parameters", {}).get("Authorization") in state["issued"]
                        await ws.send(json.dumps({"response": [{
                            "service": "ADMIN", "command": "LOGIN", "requestid": r.get("requestid"),
                            "SchwabClientCorrelId": "corr", "timestamp": 1,
                            "content": {"code": 0 if ok else 3, "msg": "ok" if ok else "Login denied"}}]}))
                        login_seen.set()
                    else:
                        await ws.send(json.dumps({"response": [{
                            "service": r.get("service"), "command": r.get("command"),
                            "requestid": r.get("requestid"), "timestamp": 1,
                            "content": {"code": 0, "msg": "SUBS command succeeded"}}]}))
        except Exception:
            pass

    login_seen = asyncio.Event()
    task = asyncio.ensure_future(reader())
    try:
        await play(ws, script, login_seen)
    except websockets.exceptions.ConnectionClosed:
        pass
    await task


async def play(ws, script, login_seen):
    import asyncio
    for act in script:
        if "wait_login" in act:
            await login_seen.wait()
        elif "send" in act:
            await ws.send(json.dumps(act["send"]))
        elif "raw" in act:
            await ws.send(act["raw"])
        elif "silent" in act:
            await asyncio.sleep(act["silent"])
        elif "ping" in act:
            await ws.ping()
        elif "close" in act:
            await ws.close(code=act["close"])
            return
        elif "bad_frame" in act:
            # A frame no WebSocket peer may send: FIN with the reserved opcode 0xF.
            ws.transport.write(bytes([0x8F, 0x00]))


def run_ws():
    global WS_PORT
    import asyncio

    async def main():
        global WS_PORT
        srv = await websockets.serve(stream_handler, "127.0.0.1", 0, ssl=ctx, max_size=None, ping_interval=None)
        WS_PORT = srv.sockets[0].getsockname()[1]
        ws_ready.set()
        await asyncio.Future()

    asyncio.run(main())


if have_ws:
    threading.Thread(target=run_ws, daemon=True).start()
    ws_ready.wait(10)

httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
print("PORT %d %d" % (httpd.server_address[1], WS_PORT), flush=True)
httpd.serve_forever()
