#!/usr/bin/python3
"""Mock venue for the Kraken, Hyperliquid and OAuth tests (Python standard library only).

One loopback port serves plain HTTP(S) and WebSocket upgrades:
  GET  /0/public/AssetPairs?pair=A,B   Kraken asset pairs from the scenario
  POST /info                           Hyperliquid meta, l2Book and recentTrades
  POST /oauth/token                    checks the Basic header and the form body
  WS   /kraken                         Kraken v2 book/trade/status channels, driven by scenario steps
  WS   /hl                             Hyperliquid l2Book/trades subscriptions

Usage: mock_venue.py SCENARIO.json PORT_FILE LOG_FILE [CERT KEY]
Every request, every client text and every Hyperliquid text sent is logged as
one JSON line. The mock keeps its own Kraken books with decimal.Decimal and computes each checksum with
zlib.crc32 over texts formatted from those decimals; after a run of random
updates it logs its top of book for the test to compare.
"""
import base64
import hashlib
import json
import os
import queue
import random
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import zlib
from decimal import Decimal
from urllib.parse import urlsplit, unquote

SCENARIO = json.load(open(sys.argv[1]))
PORT_FILE, LOG_FILE = sys.argv[2], sys.argv[3]
CERT = sys.argv[4] if len(sys.argv) > 5 else None
KEY = sys.argv[5] if len(sys.argv) > 5 else None
LOG_LOCK = threading.Lock()
CONN_COUNT = {"kraken": 0, "hl": 0}


def log(**kw):
    with LOG_LOCK:
        with open(LOG_FILE, "a") as f:
            f.write(json.dumps(kw) + "\n")


def read_exact(sock, n):
    buf = b""
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            raise ConnectionError("eof")
        buf += chunk
    return buf


class Ws:
    def __init__(self, sock):
        self.sock = sock
        self.inbox = queue.Queue()
        self.closed = False
        self.lock = threading.Lock()
        threading.Thread(target=self.reader, daemon=True).start()

    def send_frame(self, opcode, payload):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack(">H", n)
        else:
            head += bytes([127]) + struct.pack(">Q", n)
        with self.lock:
            try:
                self.sock.sendall(head + payload)
            except OSError:
                self.closed = True

    def send(self, obj):
        text = obj if isinstance(obj, str) else json.dumps(obj, separators=(",", ":"))
        self.send_frame(1, text.encode())

    def reader(self):
        try:
            while True:
                b0, b1 = read_exact(self.sock, 2)
                op, n = b0 & 15, b1 & 127
                if n == 126:
                    n = struct.unpack(">H", read_exact(self.sock, 2))[0]
                elif n == 127:
                    n = struct.unpack(">Q", read_exact(self.sock, 8))[0]
                mask = read_exact(self.sock, 4) if b1 & 128 else b"\0\0\0\0"
                data = bytes(c ^ mask[i % 4] for i, c in enumerate(read_exact(self.sock, n)))
                if op == 9:
                    self.send_frame(10, data)
                elif op == 8:
                    self.send_frame(8, data[:2])
                    break
                elif op == 1:
                    self.inbox.put(data.decode())
        except (ConnectionError, OSError):
            pass
        self.closed = True
        self.inbox.put(None)

    def next_text(self, timeout):
        try:
            return self.inbox.get(timeout=timeout)
        except queue.Empty:
            return None


# ---------------------------------------------------------------- Kraken books
def fmt(d, places):
    return format(d.quantize(Decimal(1).scaleb(-places)), "f")


def digits(d, places):
    return fmt(d, places).replace(".", "").lstrip("0")


class KBook:
    def __init__(self, symbol, pair, depth):
        self.symbol, self.pd, self.ld, self.depth = symbol, pair["pair_decimals"], pair["lot_decimals"], depth
        self.tick = Decimal(pair["tick_size"])
        self.bids, self.asks = {}, {}

    def trim(self):
        for side, rev in ((self.bids, True), (self.asks, False)):
            for p in sorted(side, reverse=rev)[self.depth:]:
                del side[p]

    def checksum(self):
        t = "".join(digits(p, self.pd) + digits(self.asks[p], self.ld) for p in sorted(self.asks)[:10])
        t += "".join(digits(p, self.pd) + digits(self.bids[p], self.ld) for p in sorted(self.bids, reverse=True)[:10])
        return zlib.crc32(t.encode())

    def lv(self, side, items):
        return [{"price": float(fmt(p, self.pd)), "qty": float(fmt(q, self.ld))} for p, q in items]

    def message(self, typ, bids, asks, checksum="good"):
        d = {"symbol": self.symbol, "bids": self.lv(0, bids), "asks": self.lv(1, asks)}
        if checksum != "none":
            c = self.checksum()
            d["checksum"] = c ^ 1 if checksum == "bad" else c
        d["timestamp"] = "2024-05-06T07:08:09.%06dZ" % random.randrange(1000000)
        # Floats print exactly here because every value has few significant digits.
        text = json.dumps({"channel": "book", "type": typ, "data": [d]}, separators=(",", ":"))
        return text

    def snapshot(self, rng, checksum="good"):
        self.bids, self.asks = {}, {}
        mid = Decimal(1000)
        for i in range(self.depth):
            self.bids[mid - self.tick * (i + 1)] = Decimal(rng.randrange(1, 10 ** 6)).scaleb(-self.ld) + 1
            self.asks[mid + self.tick * i] = Decimal(rng.randrange(1, 10 ** 6)).scaleb(-self.ld) + 1
        return self.message("snapshot", sorted(self.bids.items(), reverse=True), sorted(self.asks.items()), checksum)

    def update(self, rng, checksum="good"):
        b, a = [], []
        for _ in range(rng.randrange(1, 4)):
            bid = rng.random() < 0.5
            off = rng.randrange(0, self.depth + 5)
            price = Decimal(1000) - self.tick * (off + 1) if bid else Decimal(1000) + self.tick * off
            qty = Decimal(0) if rng.random() < 0.3 else Decimal(rng.randrange(1, 10 ** 6)).scaleb(-self.ld)
            side = self.bids if bid else self.asks
            if qty == 0:
                side.pop(price, None)
            else:
                side[price] = qty
            (b if bid else a).append((price, qty))
        self.trim()
        # Levels pushed out of depth are not announced by the venue either.
        return self.message("update", b, a, checksum)

    def top(self):
        bb = max(self.bids) if self.bids else None
        ba = min(self.asks) if self.asks else None
        return {"bid": [fmt(bb, self.pd), fmt(self.bids[bb], self.ld)] if bb is not None else None,
                "ask": [fmt(ba, self.pd), fmt(self.asks[ba], self.ld)] if ba is not None else None}


def trade_msg(symbol, typ, ids, price="100.5", qty="0.25"):
    data = [{"symbol": symbol, "side": "buy" if i % 2 else "sell", "price": float(price), "qty": float(qty),
             "ord_type": "limit", "trade_id": i, "timestamp": "2024-05-06T07:08:09.5Z"} for i in ids]
    return json.dumps({"channel": "trade", "type": typ, "data": data}, separators=(",", ":"))


def kraken_ws(ws, sock):
    n = CONN_COUNT["kraken"]
    CONN_COUNT["kraken"] += 1
    scripts = SCENARIO.get("kraken_ws", [[]])
    steps = scripts[min(n, len(scripts) - 1)]
    depth = SCENARIO.get("kraken_depth", 10)
    books = {s: KBook(s, p, depth) for s, p in SCENARIO["kraken_pairs"].items()}
    rng = random.Random(n + 1)
    log(ev="ws_open", path="/kraken", n=n)

    def wait_for(pred, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            t = ws.next_text(end - time.time())
            if t is None:
                return None
            log(ev="ws_text", path="/kraken", text=t)
            try:
                m = json.loads(t)
            except ValueError:
                continue
            if pred(m):
                return m
        return None

    for st in steps:
        op = st["op"]
        sym = st.get("symbol")
        if op == "wait_subscribe":
            got = set()
            while len(got) < 2:
                m = wait_for(lambda m: m.get("method") == "subscribe")
                if m is None:
                    return
                ch = m["params"]["channel"]
                got.add(ch)
                if not st.get("silent_ack"):
                    for s in m["params"]["symbol"]:
                        ws.send({"method": "subscribe", "result": {"channel": ch, "symbol": s}, "success": True,
                                 "req_id": m.get("req_id")})
        elif op == "snapshot":
            ws.send(books[sym].snapshot(rng, st.get("checksum", "good")))
        elif op == "updates":
            for _ in range(st.get("n", 1)):
                ws.send(books[sym].update(rng))
            log(ev="kraken_top", symbol=sym, **books[sym].top())
        elif op == "bad_checksum":
            ws.send(books[sym].update(rng, "bad"))
        elif op == "missing_checksum":
            ws.send(books[sym].update(rng, "none"))
        elif op == "wait_resub":
            if wait_for(lambda m: m.get("method") == "unsubscribe" and m["params"]["symbol"] == [sym]) is None:
                return
            if wait_for(lambda m: m.get("method") == "subscribe" and m["params"]["symbol"] == [sym]) is None:
                return
            log(ev="kraken_resub", symbol=sym)
            ws.send(books[sym].snapshot(rng))
        elif op == "wait_ping":
            if wait_for(lambda m: m.get("method") == "ping") is None:
                return
        elif op == "status":
            ws.send({"channel": "status", "type": "update", "data": [{"system": st["system"], "version": "2.0"}]})
        elif op == "refuse":
            m = {"method": "subscribe", "success": False, "error": st.get("error", "Currency pair not supported")}
            if sym:
                m["symbol"] = sym
            ws.send(m)
        elif op == "trades":
            ws.send(trade_msg(sym, st["type"], st["ids"]))
        elif op == "heartbeat":
            ws.send('{"channel":"heartbeat"}')
        elif op == "silence":
            time.sleep(st["ms"] / 1000.0)
        elif op == "close_no_frame":
            sock.shutdown(socket.SHUT_RDWR)
            return
        elif op == "close":
            ws.send_frame(8, struct.pack(">H", st.get("code", 1000)))
            wait_for(lambda m: False, 2)
            return
        elif op == "mark":
            log(ev="mark", name=st["name"])
    # Hold the connection, logging what the client sends, until it goes.
    while not ws.closed:
        t = ws.next_text(0.5)
        if t is not None:
            log(ev="ws_text", path="/kraken", text=t)


# ---------------------------------------------------------------- Hyperliquid
def hl_book(coin, t):
    base = SCENARIO.get("hl_books", {}).get(coin)
    if base is None:
        return None
    return {"coin": coin, "time": t, "levels": base}


def hl_send(ws, obj):
    # Logged before it goes, so the log never holds fewer texts than the client got.
    text = json.dumps(obj, separators=(",", ":"))
    log(ev="ws_sent", path="/hl", text=text, bytes=len(text.encode()))
    ws.send(text)


def hl_ws(ws, sock):
    n = CONN_COUNT["hl"]
    CONN_COUNT["hl"] += 1
    log(ev="ws_open", path="/hl", n=n)
    mode = SCENARIO.get("hl_ws_mode", "normal")
    if mode == "drop":
        sock.shutdown(socket.SHUT_RDWR)
        return
    t0 = 1700000000000
    while not ws.closed:
        t = ws.next_text(0.2)
        if t is None:
            continue
        log(ev="ws_text", path="/hl", text=t)
        try:
            m = json.loads(t)
        except ValueError:
            continue
        if m.get("method") == "ping":
            hl_send(ws, {"channel": "pong"})
        elif m.get("method") == "subscribe":
            sub = m["subscription"]
            if mode == "refuse":
                hl_send(ws, {"channel": "error", "data": "Invalid subscription " + json.dumps(sub)})
                continue
            hl_send(ws, {"channel": "subscriptionResponse", "data": m})
            if sub["type"] == "l2Book":
                b = hl_book(sub["coin"], t0)
                if b:
                    hl_send(ws, {"channel": "l2Book", "data": b})
            elif sub["type"] == "trades":
                tr = SCENARIO.get("hl_trades", {}).get(sub["coin"], [])
                if tr:
                    hl_send(ws, {"channel": "trades", "data": tr})
        elif m.get("method") == "close_no_frame":
            sock.shutdown(socket.SHUT_RDWR)
            return


# ---------------------------------------------------------------- HTTP
def http_reply(sock, status, body, ctype="application/json"):
    if not isinstance(body, (bytes, bytearray)):
        body = body.encode()
    head = "HTTP/1.1 %d X\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
        status, ctype, len(body))
    sock.sendall(head.encode() + body)


def handle_http(sock, method, target, headers, body):
    url = urlsplit(target)
    log(ev="http", method=method, path=url.path, query=url.query, headers=headers, body=body.decode("latin-1"))
    if url.path == "/0/public/AssetPairs":
        st = SCENARIO.get("kraken_assetpairs_status", 200)
        if "kraken_assetpairs_raw" in SCENARIO:
            return http_reply(sock, st, SCENARIO["kraken_assetpairs_raw"])
        result = {}
        for s, p in SCENARIO.get("kraken_pairs", {}).items():
            key = p.get("key", s)
            e = {k: v for k, v in p.items() if k != "key"}
            e.setdefault("wsname", s)
            result[key] = e
        return http_reply(sock, st, json.dumps({"error": [], "result": result}))
    if url.path == "/info" and method == "POST":
        req = json.loads(body)
        ty = req.get("type")
        if ty == "meta":
            return http_reply(sock, 200, json.dumps(SCENARIO.get("hl_meta", {"universe": []})))
        if ty == "l2Book":
            b = hl_book(req.get("coin"), 1700000000000 + int(time.time() * 1000) % 1000)
            return http_reply(sock, 200 if b else 500, json.dumps(b) if b else "null")
        if ty == "recentTrades":
            return http_reply(sock, 200, json.dumps(SCENARIO.get("hl_rest_trades", {}).get(req.get("coin"), [])))
        return http_reply(sock, 400, "{}")
    if url.path == "/oauth/token":
        o = SCENARIO["oauth"]
        want = "Basic " + base64.b64encode((o["client_id"] + ":" + o["client_secret"]).encode()).decode()
        form = dict(kv.split("=", 1) for kv in body.decode().split("&"))
        ok = (headers.get("authorization") == want and headers.get("content-type") ==
              "application/x-www-form-urlencoded" and form.get("grant_type") == "refresh_token" and
              unquote(form.get("refresh_token", "")) == o["refresh_token"] and "+" not in body.decode())
        log(ev="oauth_check", ok=ok, raw_token=form.get("refresh_token"))
        if ok:
            return http_reply(sock, 200, json.dumps(o["reply"]))
        return http_reply(sock, 400, json.dumps({"error": "invalid_grant", "error_description": "bad"}))
    http_reply(sock, 404, "{}")


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        if CERT:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(CERT, KEY)
            try:
                sock = ctx.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                return
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for ln in lines[1:]:
            k, v = ln.split(":", 1)
            headers[k.strip().lower()] = v.strip()
        if headers.get("upgrade", "").lower() == "websocket":
            accept = base64.b64encode(hashlib.sha1(
                (headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
            path = urlsplit(target).path
            refuse = SCENARIO.get("ws_refuse_status")
            if refuse:
                return http_reply(sock, refuse, "{}")
            sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
            ws = Ws(sock)
            (kraken_ws if path == "/kraken" else hl_ws)(ws, sock)
            while not ws.closed:
                t = ws.next_text(0.5)
                if t is not None:
                    log(ev="ws_text", path=path, text=t)
            log(ev="ws_closed", path=path)
            return
        n = int(headers.get("content-length", "0"))
        while len(rest) < n:
            chunk = sock.recv(65536)
            if not chunk:
                break
            rest += chunk
        handle_http(sock, method, target, headers, rest[:n])


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


srv = Server(("127.0.0.1", 0), Handler)
with open(PORT_FILE + ".tmp", "w") as f:
    f.write("%d\n" % srv.server_address[1])
os.rename(PORT_FILE + ".tmp", PORT_FILE)
srv.serve_forever()
