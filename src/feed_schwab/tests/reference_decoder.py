#!/usr/bin/python3
"""Reference decoder of the broker streamer's Data elements, written plainly from the
rules of the level-one conversion and the depth-book merge, for comparison with the
program's decoder. Standard library only.

Usage: reference_decoder.py SEED COUNT MESSAGES_OUT EVENTS_OUT

Writes COUNT seeded Data elements (one JSON object a line: service, timestamp,
content) and, for each, the events the rules produce, one line per message:
events separated by ";", each "slot,kind,side,price,qty,id,aux,flags,ts_exch".
"""
import json
import math
import random
import sys

I64_MAX = 2**63 - 1
I64_MIN = -2**63

# name -> (slot, price_exp, tick_units)
INSTRUMENTS = [("AAPL", 1, 4, 100), ("/ESZ6", 2, 4, 2500), ("AAPL  240119C00150000", 3, 4, 100), ("MSFT", 4, 2, 5)]
INDEX = {n: i for i, (n, _, _, _) in enumerate(INSTRUMENTS)}
FIELDS = {  # bid, ask, last, bid size, ask size, total volume, last size, quote time, trade time
    "LEVELONE_EQUITIES": [1, 2, 3, 4, 5, 8, 9, 34, 35],
    "LEVELONE_FUTURES": [1, 2, 3, 4, 5, 8, 9, 10, 11],
    "LEVELONE_OPTIONS": [2, 3, 4, 16, 17, 8, 18, 38, 39],
}
BOOKS = {"NASDAQ_BOOK": 0, "NYSE_BOOK": 1, "OPTIONS_BOOK": 2}


def rnd(x):
    """Nearest, halves away from zero."""
    if x != x or x in (math.inf, -math.inf):
        return x
    f = math.floor(abs(x))
    r = f + 1 if abs(x) - f >= 0.5 else f
    return float(r) if x >= 0 else -float(r)


def sat(x):
    if x != x:
        return 0
    if x >= 9223372036854775807.0:
        return I64_MAX
    if x <= -9223372036854775808.0:
        return I64_MIN
    return int(x)


def ms_ns(ms):
    return max(I64_MIN, min(I64_MAX, ms * 1000000))


def num(item, n):
    v = item.get(str(n)) if isinstance(item, dict) else None
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return None
    v = float(v)
    return v if math.isfinite(v) else None


def whole(item, n):
    v = item.get(str(n)) if isinstance(item, dict) else None
    if isinstance(v, bool):
        return None
    if isinstance(v, int):
        return v if I64_MIN <= v <= I64_MAX else None
    if isinstance(v, float) and math.isfinite(v) and v == math.trunc(v) and abs(v) <= 9.2e18:
        return int(v)
    return None


class Sym:
    def __init__(self):
        self.last = {}
        self.baseline = None
        self.last_trade_time = None
        self.levels = [None, None]
        self.trade_price = 0.0
        self.trade_side = 255
        self.trades = 0
        self.snapshot = False
        self.merged = [{}, {}]
        self.sources = [[{}, {}] for _ in range(3)]


def ev(slot, kind, side, price, qty, id_, aux, flags, ts):
    return "%d,%d,%d,%d,%d,%d,%d,%d,%d" % (slot, kind, side, price, qty, id_, aux, flags, ts)


def level_one(st, inst, q, element_ms, out):
    _, slot, pexp, tick = inst
    tick = tick if tick >= 2 else 1
    had_both = "bid" in st.last and "ask" in st.last
    old_bid, old_ask = st.last.get("bid"), st.last.get("ask")
    for k, v in q.items():
        st.last[k] = v
    t = q.get("trade_time", q.get("quote_time", element_ms))
    ts = ms_ns(t)
    size = None
    if "volume" in q:
        if st.baseline is not None and q["volume"] > st.baseline:
            size = q["volume"] - st.baseline
        st.baseline = q["volume"]
        if "trade_time" in q:
            st.last_trade_time = q["trade_time"]
    elif "last_size" in q and "trade_time" in q:
        if (st.last_trade_time is None or st.last_trade_time < q["trade_time"]) and st.baseline is not None:
            size = q["last_size"]
        st.last_trade_time = q["trade_time"]
    elif "trade_time" in q:
        st.last_trade_time = q["trade_time"]
    p = st.last.get("last")
    if size is not None and p is not None and p > 0 and size >= 1.0:
        units = sat(rnd(p * 10.0 ** pexp))
        key = sat(rnd(units / tick))
        off = units % tick != 0 if units >= 0 else (-units) % tick != 0
        bid = old_bid if had_both else st.last.get("bid")
        ask = old_ask if had_both else st.last.get("ask")
        if ask is not None and ask > 0 and p >= ask:
            side = 1
        elif bid is not None and bid > 0 and p <= bid:
            side = 2
        elif st.trade_side == 255:
            side = 0
        elif p > st.trade_price:
            side = 1
        elif p < st.trade_price:
            side = 2
        else:
            side = st.trade_side
        st.trade_price, st.trade_side = p, side
        st.trades += 1
        out.append(ev(slot, 1, side, key, sat(rnd(size)), st.trades, 0, 0x40 | (0x10 if off else 0), ts))
    if st.snapshot:
        return
    for side, pk, sk in ((0, "bid", "bid_size"), (1, "ask", "ask_size")):
        price, sz = st.last.get(pk), st.last.get(sk)
        if price is None or sz is None or not price > 0:
            continue
        key = sat(rnd(rnd(price * 10.0 ** pexp) / tick))
        qty = sat(rnd(sz * 1))
        sent = st.levels[side]
        if sent is not None:
            if sent == (key, qty):
                continue
            if sent[0] != key:
                out.append(ev(slot, 2, side, sent[0], 0, 0, 0, 0, ts))
        out.append(ev(slot, 2, side, key, qty, 0, 1, 0, ts))
        st.levels[side] = (key, qty)


def levels_of(item, n):
    arr = item.get(str(n))
    out = []
    if not isinstance(arr, list):
        return out
    for el in arr:
        if not isinstance(el, dict):
            continue
        p, s = num(el, 0), num(el, 1)
        if p is None or s is None:
            continue
        out.append((p, s))
    return out


def book(st, inst, src, item, element_ms, out):
    _, slot, pexp, tick = inst
    tick = tick if tick >= 2 else 1
    bids, asks = levels_of(item, 2), levels_of(item, 3)
    if not bids and not asks:
        return
    t = whole(item, 1)
    ts = ms_ns(t if t is not None else element_ms)
    snap = False
    start = len(out)
    if not st.snapshot:
        out.append(ev(slot, 3, 2, 0, 0, 0, 0, 0, ts))
        st.levels = [None, None]
        st.merged = [{}, {}]
        st.sources = [[{}, {}] for _ in range(3)]
        st.snapshot = True
        snap = True
    first_level = len(out)
    for side, lst in ((0, bids), (1, asks)):
        m = {}
        for p, s in lst:
            if not p > 0:
                continue
            k = sat(rnd(rnd(p * 10.0 ** pexp) / tick))
            m[k] = min(I64_MAX, m.get(k, 0) + sat(rnd(s)))
        st.sources[src][side] = m
        new = {}
        for s3 in st.sources:
            for k, v in s3[side].items():
                new[k] = min(I64_MAX, new.get(k, 0) + v)
        old = st.merged[side]
        for k in sorted(old):
            if k not in new:
                out.append(ev(slot, 2, side, k, 0, 0, 0, 0, ts))
        for k in sorted(new):
            if old.get(k) != new[k]:
                out.append(ev(slot, 2, side, k, new[k], 0, 1, 0, ts))
        st.merged[side] = new
    if snap:
        n = len(out) - first_level
        for i in range(first_level, len(out)):
            f = out[i].split(",")
            f[7] = str(int(f[7]) | 2)
            out[i] = ",".join(f)
        out.insert(start + 1, ev(slot, 4, 2, 0, 0, 0, n, 0, ts))
        out.append(ev(slot, 5, 2, 0, 0, 0, n, 0, ts))
        out.append(ev(slot, 11, 0, 0, 0, 4, 0, 0, 0))


def decode(states, msg):
    out = []
    service = msg.get("service")
    content = msg.get("content")
    ts = msg.get("timestamp", 0)
    if not isinstance(content, list):
        return out
    for item in content:
        if not isinstance(item, dict) or not isinstance(item.get("key"), str):
            continue
        if item["key"] not in INDEX:
            continue
        i = INDEX[item["key"]]
        st, inst = states[i], INSTRUMENTS[i]
        if service in FIELDS:
            f = FIELDS[service]
            q = {}
            for name, n in zip(("bid", "ask", "last", "bid_size", "ask_size", "volume", "last_size"), f[:7]):
                v = num(item, n)
                if v is not None:
                    q[name] = v
            for name, n in (("quote_time", f[7]), ("trade_time", f[8])):
                v = whole(item, n)
                if v is not None and v > 0:
                    q[name] = v
            level_one(st, inst, q, ts, out)
        elif service in BOOKS:
            book(st, inst, BOOKS[service], item, ts, out)
    return out


def generate(rng, vols):
    service = rng.choices(list(FIELDS) + list(BOOKS) + ["CHART_EQUITY"], weights=[30, 10, 10, 12, 8, 5, 3])[0]
    items = []
    for _ in range(rng.randint(1, 4)):
        name = rng.choice([n for n, _, _, _ in INSTRUMENTS] + ["ZZZ"])
        item = {"key": name}
        base = {"AAPL": 190.0, "/ESZ6": 5000.0, "AAPL  240119C00150000": 3.5, "MSFT": 400.0, "ZZZ": 1.0}[name]
        step = {"AAPL": 0.01, "/ESZ6": 0.25, "AAPL  240119C00150000": 0.01, "MSFT": 0.05, "ZZZ": 0.01}[name]

        def price():
            r = rng.random()
            if r < 0.03:
                return rng.choice([0, -1.5, 1e30, "x", None, 2.5e-5])
            p = base + step * rng.randint(-20, 20)
            if r < 0.1:
                p += step / rng.choice([2, 3, 7])  # off the grid
            return round(p, 6)

        if service in FIELDS:
            f = FIELDS[service]
            for n in f[:7]:
                if rng.random() < 0.5:
                    if n == 8:
                        vols[name] = vols.get(name, 1000) + rng.choice([0, 0, 1, 5, 100, -2000, 0.5])
                        item[str(n)] = vols[name]
                    elif n in (f[0], f[1], f[2]):
                        item[str(n)] = price()
                    else:
                        item[str(n)] = rng.choice([1, 2, 3, 10, 0, 1.5, 250, 1e25])
            for n in f[7:]:
                if rng.random() < 0.4:
                    item[str(n)] = rng.choice([1700000000000 + rng.randint(0, 100000), 0, -5, 1.5, 2e18, "7"])
            if rng.random() < 0.2:
                item["delayed"] = rng.random() < 0.5
        elif service in BOOKS:
            if rng.random() < 0.7:
                item["1"] = 1700000000000 + rng.randint(0, 100000)
            for side in ("2", "3"):
                if rng.random() < 0.9:
                    lv = []
                    for _ in range(rng.randint(0, 20)):
                        lv.append({"0": price(), "1": rng.choice([1, 5, 100, 0, 2.5, 1e25]), "2": rng.randint(0, 9)})
                    if rng.random() < 0.05:
                        lv.append("junk")
                    item[side] = lv
        else:
            item.update({"7": 1, "2": 1.0, "3": 2.0, "4": 0.5, "5": 1.5})
        items.append(item)
    if rng.random() < 0.02:
        items.append({"nokey": 1})
    msg = {"service": service, "content": items}
    if rng.random() < 0.9:
        msg["timestamp"] = 1700000000000 + rng.randint(0, 100000)
    return msg


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    states = [Sym() for _ in INSTRUMENTS]
    vols = {}
    with open(sys.argv[3], "w") as mf, open(sys.argv[4], "w") as ef:
        for _ in range(count):
            msg = generate(rng, vols)
            mf.write(json.dumps(msg, separators=(",", ":"), allow_nan=False) + "\n")
            ef.write(";".join(decode(states, msg)) + "\n")


if __name__ == "__main__":
    main()
