#!/usr/bin/python3
"""Mock venue for tests: Binance public REST and combined-stream WebSocket,
and the account routes of Kraken, Coinbase Exchange and Binance.US, on
127.0.0.1 (plain or TLS). Standard library only.

Usage: mock_venue.py SCENARIO.json LOGFILE [CERT KEY]

Prints "PORT <n>" once listening. Every request is appended to LOGFILE as one
JSON line (method, path, headers, body), so a test can prove what did and did
not reach the venue. The mock keeps the true order book of every symbol; a test
reads it from GET /__truth?symbol=S and the run state from GET /__state.

Scenario keys (all optional):
  seed                 random seed (default 1)
  futures              true: USD-M behaviour (pu in depth updates)
  symbols              {"BTCUSDT": {"tick": "0.01", "step": "0.00000001", "mid": 20000}}
  exchange_info        a whole exchangeInfo document to serve instead of the generated one
  routes               {"/path": [response, ...]}: answers served first, in order, for that
                       path (query ignored); a response is {"status", "headers", "body"
                       (text), "body_b64" (raw bytes) or "json"}, or {"stall": true}: the request is read and
                       never answered until the client gives up and closes (at most 120 s; counted in
                       /__state as "stalls_given_up"); after the list the
                       route's normal answer applies
  weight               value of x-mbx-used-weight-1m on REST answers (default 10)
  secrets              {"kraken": base64 secret, "coinbase": base64 secret,
                        "coinbase_passphrase": text, "binanceus": secret text,
                        "keys": {"kraken": key, ...}}
  time_ms              the server clock in ms for the time routes (default: real clock)
  ws                   list of scripts, one per WebSocket connection in order (the last is
                       reused); a script is a list of actions:
    {"updates": n, "symbol": S, "interval_ms": k}   n depth differences (book changes)
    {"skip_updates": n, "symbol": S}                 book changes the client never sees
    {"trades": n, "symbol": S, "skip_ids": k}        n trades; first skips k trade ids
    {"mark": {...}, "symbol": S}                      a markPriceUpdate with these members
    {"raw": text}                                     a text frame as written
    {"binary": text}                                  a binary frame
    {"pong": text}                                    an unasked pong frame with that payload
    {"shutdown": true}                                a serverShutdown event
    {"close": code}                                   close frame, then end the connection
    {"drop": true}                                    end the connection without a close frame
    {"wait_snapshots": n}                             wait until n depth snapshots were served
    {"sleep_ms": n}
    {"done": true}                                    mark the scenario done (/__state)
  cb_history           {"BTC-USD": {"latest": n, "t0": seconds}}: trades 1..n, trade i at t0 + i s,
                       served by GET /products/<id>/trades?after=&limit= (newest first, ids below after)
  Coinbase Exchange (symbols named like "BTC-USD"; GET /products and /products/<id>):
    {"cb_snapshot": S}                                a level-2 snapshot of the true book
    {"cb_updates": n, "symbol": S}                    n l2update messages (book changes)
    {"cb_trades": n, "symbol": S, "skip_ids": k}      n match messages; the first skips k trade ids
    {"cb_heartbeat": S}                               a heartbeat with the last trade id
    {"cb_full": n, "symbol": S}                       n order-level ("full" channel) messages changing the true
                                                      book: open, change, done, match, received, activate, each
                                                      with the product's next sequence; the last one is an open
    {"cb_full_hidden": n, "symbol": S}                n order-level changes the client never sees (a sequence gap)
    {"wait_l3": n}                                    wait until n level-3 books were served
  cb_l3_lag            k: GET /products/<id>/book?level=3 serves the book as it was k order-level messages
                       ago (default 0), as a level-3 book lagging behind the stream does
  The full channel's true book: its orders start as one per level of the true book (ids "o-1", ...),
  sequences from first_seq (symbol setting, default 1000); /__truth then also gives "orders" (their count).
  A subscription with a "signature" member is checked against secrets.coinbase and logged as
  {"ws": "signed", "ok": true/false}.
  A script ends by idling until the client goes away.
"""
import base64
import hashlib
import hmac
import json
import random
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from decimal import Decimal
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCENARIO = json.load(open(sys.argv[1]))
LOG_PATH = sys.argv[2]
LOCK = threading.RLock()
LOG_LOCK = threading.Lock()
RNG = random.Random(SCENARIO.get("seed", 1))
FUTURES = bool(SCENARIO.get("futures", False))
STATE = {"done": False, "snapshots": 0, "l3_books": 0, "ws_connections": 0, "ws_closed_by_client": 0, "requests": 0,
         "stalls_given_up": 0}
ROUTES = {k: list(v) for k, v in SCENARIO.get("routes", {}).items()}
WS_CONN_INDEX = [0]


def log(entry):
    with LOG_LOCK:
        with open(LOG_PATH, "a") as f:
            f.write(json.dumps(entry) + "\n")


class Book:
    def __init__(self, name, cfg):
        self.name = name
        self.tick_text = cfg.get("tick", "0.01")
        self.step_text = cfg.get("step", "0.00000001")
        self.tick = Decimal(self.tick_text)
        self.step = Decimal(self.step_text)
        self.mid = Decimal(str(cfg.get("mid", 20000)))
        self.bids = {}
        self.asks = {}
        self.last_id = int(cfg.get("first_id", 1000))
        self.trade_id = int(cfg.get("first_trade", 5000))
        self.first_seq = int(cfg.get("first_seq", 1000))
        self.orders = None
        for i in range(1, 21):
            self.bids[self.mid - self.tick * i] = self.qty()
            self.asks[self.mid + self.tick * i] = self.qty()

    def qty(self):
        return self.step * RNG.randint(1, 10**6)

    def change(self):
        """One difference: a few levels set or removed. Returns (U, u, pu, bids, asks)."""
        pu = self.last_id
        first = self.last_id + 1
        self.last_id += RNG.randint(1, 3)
        b, a = [], []
        for _ in range(RNG.randint(0, 4)):
            side_bid = RNG.random() < 0.5
            book = self.bids if side_bid else self.asks
            off = RNG.randint(1, 30)
            price = self.mid - self.tick * off if side_bid else self.mid + self.tick * off
            if price in book and RNG.random() < 0.3:
                del book[price]
                q = Decimal(0)
            else:
                q = self.qty()
                book[price] = q
            (b if side_bid else a).append([fmt(price, self.tick), fmt(q, self.step)])
        return first, self.last_id, pu, b, a

    def level_add(self, side, price, delta):
        levels = self.bids if side == "buy" else self.asks
        q = levels.get(price, Decimal(0)) + delta
        if q > 0:
            levels[price] = q
        else:
            levels.pop(price, None)

    def l3_init(self):
        if self.orders is not None:
            return
        self.orders = {}  # order id -> [side, price, size]
        self.seq = self.first_seq
        self.next_order = 1
        for side, levels in (("buy", self.bids), ("sell", self.asks)):
            for p, q in sorted(levels.items()):
                self.orders["o-%d" % self.next_order] = [side, p, q]
                self.next_order += 1
        self.l3_history = [self.l3_book()]

    def remember(self, msg):
        lag = int(SCENARIO.get("cb_l3_lag", 0))
        if lag:
            self.l3_history = (self.l3_history + [self.l3_book()])[-(lag + 1):]
        return msg

    def l3_book(self):
        self.l3_init()
        rows = {"buy": [], "sell": []}
        for oid, (side, p, q) in self.orders.items():
            rows[side].append([fmt(p, self.tick), fmt(q, self.step), oid])
        return {"sequence": self.seq, "bids": rows["buy"], "asks": rows["sell"]}

    def full_message(self, force_open=False):
        """One order-level message with the next sequence; the true book follows it."""
        self.l3_init()
        self.seq += 1
        msg = {"sequence": self.seq, "product_id": self.name, "time": cb_time()}
        r = 0.0 if force_open or not self.orders else RNG.random()
        if r < 0.4:
            side = "buy" if RNG.random() < 0.5 else "sell"
            off = RNG.randint(1, 30)
            price = self.mid - self.tick * off if side == "buy" else self.mid + self.tick * off
            oid = "o-%d" % self.next_order
            self.next_order += 1
            q = self.qty()
            self.orders[oid] = [side, price, q]
            self.level_add(side, price, q)
            msg.update(type="open", order_id=oid, side=side, price=fmt(price, self.tick),
                       remaining_size=fmt(q, self.step))
            return self.remember(msg)
        if r >= 0.95:
            msg.update(type="received" if r < 0.975 else "activate", order_id="x-%d" % self.seq)
            return self.remember(msg)
        oid = RNG.choice(sorted(self.orders))
        side, price, q = self.orders[oid]
        units = int(q / self.step)
        self.level_add(side, price, -q)
        if r < 0.6:
            new = Decimal(0) if RNG.random() < 0.15 else self.step * RNG.randint(1, units)
            msg.update(type="change", order_id=oid, side=side, price=fmt(price, self.tick),
                       new_size=fmt(new, self.step), old_size=fmt(q, self.step))
            if RNG.random() < 0.3:
                price = price - self.tick if side == "buy" else price + self.tick
                msg["new_price"] = fmt(price, self.tick)
            if new > 0:
                self.orders[oid] = [side, price, new]
                self.level_add(side, price, new)
            else:
                del self.orders[oid]
        elif r < 0.8:
            del self.orders[oid]
            msg.update(type="done", order_id=oid, side=side, price=fmt(price, self.tick),
                       remaining_size=fmt(q, self.step), reason="canceled")
        else:
            self.trade_id += 1
            size = self.step * RNG.randint(1, units + 5)  # now and then more than rests
            left = q - size
            if left > 0:
                self.orders[oid][2] = left
                self.level_add(side, price, left)
            else:
                del self.orders[oid]
            msg.update(type="match", trade_id=self.trade_id, maker_order_id=oid, taker_order_id="t-%d" % self.seq,
                       side=side, size=fmt(size, self.step), price=fmt(price, self.tick))
        return self.remember(msg)

    def snapshot(self, limit):
        bids = sorted(self.bids.items(), key=lambda kv: -kv[0])[:limit]
        asks = sorted(self.asks.items(), key=lambda kv: kv[0])[:limit]
        return {
            "lastUpdateId": self.last_id,
            "bids": [[fmt(p, self.tick), fmt(q, self.step)] for p, q in bids],
            "asks": [[fmt(p, self.tick), fmt(q, self.step)] for p, q in asks],
        }


def cb_time():
    t = time.time()
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".%06dZ" % int((t % 1) * 1e6)


def cb_product(book):
    return {"id": book.name, "base_currency": book.name.split("-")[0], "quote_currency": book.name.split("-")[-1],
            "quote_increment": book.tick_text, "base_increment": book.step_text, "status": "online"}


def fmt(value, unit):
    places = max(0, -unit.as_tuple().exponent)
    return f"{value:.{places}f}"


BOOKS = {name: Book(name, cfg) for name, cfg in SCENARIO.get("symbols", {}).items()}


def now_ms():
    if "time_ms" in SCENARIO:
        return int(SCENARIO["time_ms"])
    return int(time.time() * 1000)


def exchange_info(query):
    if "exchange_info" in SCENARIO:
        return SCENARIO["exchange_info"]
    syms = []
    for name, b in BOOKS.items():
        syms.append({
            "symbol": name,
            "status": "TRADING",
            "baseAsset": name[:3],
            "quoteAsset": name[3:],
            "contractType": "PERPETUAL",
            "filters": [
                {"filterType": "PRICE_FILTER", "tickSize": b.tick_text, "minPrice": "0.01", "maxPrice": "1000000"},
                {"filterType": "LOT_SIZE", "stepSize": b.step_text, "minQty": b.step_text, "maxQty": "9000"},
                {"filterType": "NOTIONAL", "minNotional": "5"},
            ],
        })
    return {"rateLimits": [{"rateLimitType": "REQUEST_WEIGHT", "interval": "MINUTE", "intervalNum": 1,
                            "limit": 6000}], "symbols": syms}


def account_check(path, query, headers, body):
    """The key-test routes; each checks the signature with hmac/hashlib."""
    secrets = SCENARIO.get("secrets", {})
    keys = secrets.get("keys", {})
    if path == "/0/private/Balance":
        secret = base64.b64decode(secrets.get("kraken", ""))
        nonce = urllib.parse.parse_qs(body).get("nonce", [""])[0]
        msg = path.encode() + hashlib.sha256((nonce + body).encode()).digest()
        want = base64.b64encode(hmac.new(secret, msg, hashlib.sha512).digest()).decode()
        if headers.get("api-key") != keys.get("kraken") or headers.get("api-sign") != want:
            return 200, {}, {"error": ["EAPI:Invalid key"]}
        return 200, {}, {"error": [], "result": {"ZUSD": "100.5"}}
    if path == "/accounts":
        secret = base64.b64decode(secrets.get("coinbase", ""))
        ts = headers.get("cb-access-timestamp", "")
        want = base64.b64encode(hmac.new(secret, (ts + "GET" + "/accounts").encode(), hashlib.sha256).digest()).decode()
        if (headers.get("cb-access-key") != keys.get("coinbase") or headers.get("cb-access-sign") != want
                or headers.get("cb-access-passphrase") != secrets.get("coinbase_passphrase")):
            return 401, {}, {"message": "invalid signature"}
        return 200, {}, [{"currency": "BTC", "available": "1.50", "hold": "0.25"},
                         {"currency": "USD", "available": "0", "hold": "0.000"}]
    if path == "/api/v3/account":
        secret = secrets.get("binanceus", "").encode()
        signed, _, sig = query.rpartition("&signature=")
        want = hmac.new(secret, signed.encode(), hashlib.sha256).hexdigest()
        if headers.get("x-mbx-apikey") != keys.get("binanceus") or sig != want:
            return 401, {}, {"code": -1022, "msg": "Signature for this request is not valid."}
        return 200, {}, {"canTrade": True, "canWithdraw": False,
                         "balances": [{"asset": "BTC", "free": "0.5", "locked": "0"},
                                      {"asset": "ETH", "free": "0", "locked": "0.00"}]}
    if path == "/0/public/Time":
        return 200, {}, {"error": [], "result": {"unixtime": now_ms() // 1000}}
    if path == "/time":
        return 200, {}, {"epoch": now_ms() / 1000.0, "iso": ""}
    if path == "/api/v3/time":
        return 200, {}, {"serverTime": now_ms()}
    return None


def ws_frame(opcode, payload):
    n = len(payload)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, n)
    return head + payload


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, headers, body):
        if isinstance(body, (dict, list)):
            data = json.dumps(body).encode()
        elif isinstance(body, str):
            data = body.encode()
        else:
            data = body or b""
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        for k, v in headers.items():
            self.send_header(k, str(v))
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def handle_any(self, method):
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path, parsed.query
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        headers = {k.lower(): v for k, v in self.headers.items()}
        if not path.startswith("/__"):
            log({"method": method, "path": self.path, "headers": headers, "body": body})
            with LOCK:
                STATE["requests"] += 1
        if headers.get("upgrade", "").lower() == "websocket":
            return self.websocket(query)
        if path == "/__truth":
            sym = urllib.parse.parse_qs(query).get("symbol", [""])[0]
            with LOCK:
                truth = BOOKS[sym].snapshot(10**9)
                if BOOKS[sym].orders is not None:
                    truth["orders"] = len(BOOKS[sym].orders)
                return self.answer(200, {}, truth)
        if path == "/__state":
            with LOCK:
                return self.answer(200, {}, dict(STATE))
        with LOCK:
            queued = ROUTES.get(path)
            canned = queued.pop(0) if queued else None
        if canned is not None and canned.get("stall"):
            return self.stall()
        if canned is not None:
            body_out = canned.get("json", canned.get("body", ""))
            if "body_b64" in canned:
                body_out = base64.b64decode(canned["body_b64"])
            return self.answer(canned.get("status", 200), canned.get("headers", {}), body_out)
        weight = {"x-mbx-used-weight-1m": SCENARIO.get("weight", 10)}
        if path in ("/api/v3/exchangeInfo", "/fapi/v1/exchangeInfo"):
            return self.answer(200, weight, exchange_info(query))
        if path in ("/api/v3/depth", "/fapi/v1/depth"):
            q = urllib.parse.parse_qs(query)
            sym = q.get("symbol", [""])[0]
            limit = int(q.get("limit", ["1000"])[0])
            with LOCK:
                if sym not in BOOKS:
                    return self.answer(400, weight, {"code": -1121, "msg": "Invalid symbol."})
                snap = BOOKS[sym].snapshot(limit)
                STATE["snapshots"] += 1
            return self.answer(200, weight, snap)
        if path == "/products":
            with LOCK:
                return self.answer(200, {}, [cb_product(b) for b in BOOKS.values() if "-" in b.name])
        if path.startswith("/products/") and path.endswith("/book"):
            pid = urllib.parse.unquote(path[len("/products/"):-len("/book")])
            with LOCK:
                if pid not in BOOKS:
                    return self.answer(404, {}, {"message": "NotFound"})
                book = BOOKS[pid]
                book.l3_init()
                doc = book.l3_history[0] if SCENARIO.get("cb_l3_lag") else book.l3_book()
                STATE["l3_books"] += 1
            return self.answer(200, {}, doc)
        if path.startswith("/products/") and path.endswith("/trades"):
            pid = urllib.parse.unquote(path[len("/products/"):-len("/trades")])
            hist = SCENARIO.get("cb_history", {}).get(pid)
            if hist is None:
                return self.answer(404, {}, {"message": "NotFound"})
            q = urllib.parse.parse_qs(query)
            top = min(int(q.get("after", [str(hist["latest"] + 1)])[0]) - 1, hist["latest"])
            limit = int(q.get("limit", ["100"])[0])
            rows = []
            for i in range(top, max(top - limit, 0), -1):
                t = hist["t0"] + i
                rows.append({"trade_id": i, "price": "100.00", "size": "0.5", "side": "sell" if i % 2 else "buy",
                             "time": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(t)) + ".000000Z"})
            return self.answer(200, {}, rows)
        if path.startswith("/products/"):
            pid = urllib.parse.unquote(path[len("/products/"):])
            with LOCK:
                if pid in BOOKS:
                    return self.answer(200, {}, cb_product(BOOKS[pid]))
            return self.answer(404, {}, {"message": "NotFound"})
        if path == "/fapi/v1/openInterest":
            sym = urllib.parse.parse_qs(query).get("symbol", [""])[0]
            return self.answer(200, weight, {"openInterest": "12345.678", "symbol": sym, "time": 1700000000123})
        acct = account_check(path, query, headers, body)
        if acct is not None:
            return self.answer(*acct)
        return self.answer(404, {}, {"code": -1, "msg": "no such route"})

    def stall(self):
        self.close_connection = True
        self.connection.settimeout(1.0)
        limit = time.time() + 120
        while time.time() < limit:
            try:
                if not self.connection.recv(4096):
                    with LOCK:
                        STATE["stalls_given_up"] += 1
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_DELETE(self):
        self.handle_any("DELETE")

    # --- WebSocket -----------------------------------------------------------------
    def websocket(self, query):
        key = self.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        with LOCK:
            idx = WS_CONN_INDEX[0]
            WS_CONN_INDEX[0] += 1
            STATE["ws_connections"] += 1
            scripts = SCENARIO.get("ws", [[]])
            script = scripts[min(idx, len(scripts) - 1)]
        self.wfile.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: " + accept.decode() + "\r\n\r\n").encode())
        self.wfile.flush()
        sock = self.connection
        alive = {"open": True}
        send_lock = threading.Lock()

        def send(opcode, payload):
            with send_lock:
                if alive["open"]:
                    try:
                        sock.sendall(ws_frame(opcode, payload))
                    except OSError:
                        alive["open"] = False

        reader = threading.Thread(target=self.ws_reader, args=(sock, alive, send), daemon=True)
        reader.start()
        streams = urllib.parse.parse_qs(query).get("streams", [""])[0]
        log({"ws": "open", "streams": streams})
        self.run_script(script, send, alive)
        while alive["open"]:
            time.sleep(0.01)
        self.close_connection = True

    def ws_reader(self, sock, alive, send):
        buf = b""
        while alive["open"]:
            try:
                chunk = sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            buf += chunk
            while len(buf) >= 2:
                b1, b2 = buf[0], buf[1]
                n = b2 & 0x7F
                pos = 2
                if n == 126:
                    if len(buf) < 4:
                        break
                    n = struct.unpack("!H", buf[2:4])[0]
                    pos = 4
                elif n == 127:
                    if len(buf) < 10:
                        break
                    n = struct.unpack("!Q", buf[2:10])[0]
                    pos = 10
                if len(buf) < pos + 4 + n:
                    break
                mask = buf[pos:pos + 4]
                data = bytes(c ^ mask[i % 4] for i, c in enumerate(buf[pos + 4:pos + 4 + n]))
                buf = buf[pos + 4 + n:]
                op = b1 & 0x0F
                if op == 8:
                    with LOCK:
                        STATE["ws_closed_by_client"] += 1
                    send(8, data[:2])
                    alive["open"] = False
                elif op == 9:
                    send(10, data)
                else:
                    text = data.decode("utf-8", "replace")
                    log({"ws": "client", "op": op, "data": text})
                    self.check_signature(text)
        alive["open"] = False

    def check_signature(self, text):
        try:
            msg = json.loads(text)
        except ValueError:
            return
        if not isinstance(msg, dict) or "signature" not in msg:
            return
        secret = base64.b64decode(SCENARIO.get("secrets", {}).get("coinbase", ""))
        want = base64.b64encode(hmac.new(secret, (str(msg.get("timestamp")) + "GET/users/self/verify").encode(),
                                         hashlib.sha256).digest()).decode()
        log({"ws": "signed", "ok": msg["signature"] == want})

    def run_script(self, script, send, alive):
        for act in script:
            if not alive["open"]:
                return
            if "updates" in act or "skip_updates" in act:
                n = act.get("updates", act.get("skip_updates"))
                book = BOOKS[act["symbol"]]
                for _ in range(n):
                    with LOCK:
                        first, last, pu, b, a = book.change()
                        if "updates" in act:
                            ev = {"e": "depthUpdate", "E": now_ms(), "s": book.name, "U": first, "u": last,
                                  "b": b, "a": a}
                            if FUTURES:
                                ev["pu"] = pu
                            stream = book.name.lower() + "@depth@100ms"
                            send(1, json.dumps({"stream": stream, "data": ev}).encode())
                    if act.get("interval_ms"):
                        time.sleep(act["interval_ms"] / 1000.0)
            elif "trades" in act:
                book = BOOKS[act["symbol"]]
                with LOCK:
                    book.trade_id += act.get("skip_ids", 0)
                for _ in range(act["trades"]):
                    with LOCK:
                        book.trade_id += 1
                        ev = {"e": "trade", "E": now_ms(), "s": book.name, "t": book.trade_id,
                              "p": fmt(book.mid, book.tick), "q": fmt(book.step * 7, book.step), "T": now_ms(),
                              "m": RNG.random() < 0.5, "b": 1, "a": 2}
                    send(1, json.dumps({"stream": book.name.lower() + "@trade", "data": ev}).encode())
            elif "cb_snapshot" in act:
                book = BOOKS[act["cb_snapshot"]]
                with LOCK:
                    snap = book.snapshot(10**9)
                    msg = {"type": "snapshot", "product_id": book.name, "bids": snap["bids"], "asks": snap["asks"],
                           "time": cb_time()}
                send(1, json.dumps(msg).encode())
            elif "cb_updates" in act:
                book = BOOKS[act["symbol"]]
                for _ in range(act["cb_updates"]):
                    with LOCK:
                        _, _, _, b, a = book.change()
                        changes = [["buy", p, q] for p, q in b] + [["sell", p, q] for p, q in a]
                        msg = {"type": "l2update", "product_id": book.name, "changes": changes, "time": cb_time()}
                    send(1, json.dumps(msg).encode())
            elif "cb_trades" in act:
                book = BOOKS[act["symbol"]]
                with LOCK:
                    book.trade_id += act.get("skip_ids", 0)
                for _ in range(act["cb_trades"]):
                    with LOCK:
                        book.trade_id += 1
                        msg = {"type": "match", "trade_id": book.trade_id, "sequence": book.trade_id * 3,
                               "maker_order_id": "m-%d" % book.trade_id, "taker_order_id": "t-%d" % book.trade_id,
                               "time": cb_time(), "product_id": book.name, "size": fmt(book.step * 7, book.step),
                               "price": fmt(book.mid, book.tick), "side": "sell" if RNG.random() < 0.5 else "buy"}
                    send(1, json.dumps(msg).encode())
            elif "cb_heartbeat" in act:
                book = BOOKS[act["cb_heartbeat"]]
                with LOCK:
                    msg = {"type": "heartbeat", "product_id": book.name, "last_trade_id": book.trade_id,
                           "sequence": book.trade_id * 3, "time": cb_time()}
                send(1, json.dumps(msg).encode())
            elif "cb_full" in act or "cb_full_hidden" in act:
                book = BOOKS[act["symbol"]]
                n = act.get("cb_full", act.get("cb_full_hidden"))
                for i in range(n):
                    with LOCK:
                        msg = book.full_message(force_open="cb_full" in act and i == n - 1)
                        if "cb_full" in act:
                            send(1, json.dumps(msg).encode())
            elif "wait_l3" in act:
                wait_count("l3_books", act["wait_l3"], alive)
            elif "mark" in act:
                ev = {"e": "markPriceUpdate", "E": now_ms(), "s": act["symbol"]}
                ev.update(act["mark"])
                send(1, json.dumps({"stream": act["symbol"].lower() + "@markPrice", "data": ev}).encode())
            elif "raw" in act:
                send(1, act["raw"].encode())
            elif "binary" in act:
                send(2, act["binary"].encode())
            elif "pong" in act:
                send(10, act["pong"].encode())
            elif "shutdown" in act:
                send(1, json.dumps({"e": "serverShutdown", "E": now_ms()}).encode())
            elif "close" in act:
                send(8, struct.pack("!H", act["close"]))
                time.sleep(0.05)
                alive["open"] = False
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            elif "drop" in act:
                alive["open"] = False
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            elif "wait_snapshots" in act:
                wait_count("snapshots", act["wait_snapshots"], alive)
            elif "sleep_ms" in act:
                time.sleep(act["sleep_ms"] / 1000.0)
            elif "done" in act:
                with LOCK:
                    STATE["done"] = True


def wait_count(key, n, alive):
    """Waits (at most 20 s) until STATE[key] reaches n or the client is gone."""
    limit = time.time() + 20
    while time.time() < limit and alive["open"]:
        with LOCK:
            if STATE[key] >= n:
                return
        time.sleep(0.005)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    srv = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) > 4:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    print("PORT %d" % srv.server_address[1], flush=True)
    srv.serve_forever()


if __name__ == "__main__":
    main()
