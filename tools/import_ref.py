#!/usr/bin/python3
"""Independent reference for CSV import: recomputes, from the file's text alone, the
market events an import writes for each UTC day, using Decimal arithmetic.

usage: import_ref.py PLAN.json FILE.csv

PLAN.json holds the reading plan: delimiter, has_header, kind (trades, quotes, depth,
bars, l1), column numbers (time, event_time, price, size, side, action, trade_id,
bid_price, bid_size, ask_price, ask_size, open, high, low, close, volume, sequence;
null when absent), time_unit (s, ms, us, ns, text; text times are UTC),
price_scale_exp, size_scale_exp, price_decimals, size_decimals, tick_units,
side_is_buyer_maker, swap_sides, snapshot_rows.

Prints, per day, "day YYYYMMDD" and then one line per event:
"kind side flags ts_exch ts_recv seq price qty id aux". Standard library only.
"""
import datetime
import decimal
import json
import sys

decimal.getcontext().prec = 200
D = decimal.Decimal
NS_PER_DAY = 86_400_000_000_000
MAX_PRICE = 2**62 - 2
ALL_ONES = 2**64 - 1


def split(line, delim):
    fields, cur, quoted = [], [], False
    for ch in line:
        if ch == '"':
            quoted = not quoted
            cur.append(ch)
        elif ch == delim and not quoted:
            fields.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    fields.append("".join(cur))
    return fields


def text(fields, col):
    if col is None or col >= len(fields):
        return ""
    t = fields[col].strip(" \t\n\f\r")
    if len(t) >= 2 and t[0] == '"' and t[-1] == '"':
        t = t[1:-1]
    return t


def nano(t, shift):
    """The text's value times 10^(9+shift), halves away from zero; None if not a number."""
    try:
        v = D(t)
    except decimal.InvalidOperation:
        return None
    if not v.is_finite() or "_" in t or t.strip() != t:
        return None
    return int((v.scaleb(9 + shift)).to_integral_value(rounding=decimal.ROUND_HALF_UP))


def read_time(plan, t):
    unit = plan["time_unit"]
    if unit == "text":
        if t.endswith("Z"):
            t = t[:-1]
        if "/" in t:
            # month first, as the import reads a date whose first group is not a year
            dt = datetime.datetime.strptime(t, "%m/%d/%Y %H:%M:%S")
        else:
            dt = datetime.datetime.fromisoformat(t.replace("T", " "))
        base = datetime.datetime(1970, 1, 1)
        delta = dt - base
        return (delta.days * 86400 + delta.seconds) * 10**9 + delta.microseconds * 1000
    shift = {"s": 0, "ms": -3, "us": -6, "ns": -9}[unit]
    return nano(t, shift)


BUY = {"1", "b", "+1", "up", "buy", "bid", "long", "bull", "buyer", "bought"}
SELL = {"a", "s", "-1", "ask", "sell", "sold", "bear", "down", "short", "offer", "seller"}


def trade_side(plan, t):
    w = t.strip().lower()
    if plan["side_is_buyer_maker"]:
        return 1 if w in ("1", "t", "yes", "true") else 0 if w in ("0", "f", "no", "false") else 2
    s = 0 if w in BUY else 1 if w in SELL else 2
    if plan["swap_sides"] and s < 2:
        s = 1 - s
    return s


def div_round(x, d):
    """x / d, halves away from zero, and whether it was exact."""
    q = D(x) / D(d)
    return int(q.to_integral_value(rounding=decimal.ROUND_HALF_UP)), x % d == 0


def div_half_up(x, d):
    q = D(x) / D(d)
    return int(q.to_integral_value(rounding=decimal.ROUND_HALF_UP)), x % d == 0


class Importer:
    def __init__(self, plan):
        self.plan = plan
        self.pdiv = 10 ** (9 - min(plan["price_decimals"], 9))
        self.sdiv = 10 ** (9 - min(plan["size_decimals"], 9))
        self.tick = max(plan["tick_units"], 1)
        kind = plan["kind"]
        self.book = kind in ("quotes", "depth") or (kind == "l1" and (plan["bid_price"] is not None or plan["ask_price"] is not None))
        self.days = {}
        self.order = []
        self.day = None
        self.latest = None
        self.bids, self.asks = {}, {}
        self.pending = None
        self.seen, self.last_px, self.last_side = False, 0, 0
        self.number = 0
        self.first_bar, self.interval = None, 0

    def out(self, ev):
        self.days[self.day].append(ev)

    def ticks(self, v):
        units, ex1 = div_round(v, self.pdiv)
        if self.tick > 1:
            t, ex2 = div_round(units, self.tick)
            return t, not (ex1 and ex2)
        return units, not ex1

    def adjust(self, t):
        if self.latest is not None and t < self.latest:
            t = self.latest
        self.latest = t
        day = datetime.datetime.fromtimestamp(t // NS_PER_DAY * 86400, datetime.timezone.utc).strftime("%Y%m%d")
        if day != self.day:
            self.flush_pending(True)
            self.day = day
            self.order.append(day)
            self.days[day] = []
            if self.book:
                self.snapshot(t)
        return t

    def flush_pending(self, end):
        if self.pending is not None:
            ev = self.pending
            if end:
                ev[2] |= 1
            self.out(ev)
            self.pending = None

    def snapshot(self, t):
        n = len(self.bids) + len(self.asks)
        self.out([3, 2, 0, t, t, 0, 0, 0, ALL_ONES, 0])
        self.out([4, 0, 2, t, t, 0, 0, 0, ALL_ONES, n])
        for px in sorted(self.bids):
            self.out([2, 0, 2, t, t, 0, px, self.bids[px], 0, 1])
        for px in sorted(self.asks):
            self.out([2, 1, 2, t, t, 0, px, self.asks[px], 0, 1])
        self.out([5, 0, 3, t, t, 0, 0, 0, ALL_ONES, n])

    def rule(self, px):
        side = self.last_side
        if self.seen:
            side = 1 if px > self.last_px else 2 if px < self.last_px else side
        return side or 1

    def quote(self, book, side, price, size, seq, exch, t, batch):
        present = price is not None and size > 0
        px = qty = 0
        if present:
            px, _ = self.ticks(price)
            qty = max(div_half_up(size, self.sdiv)[0], 1)
        for p in sorted(book):
            if not (present and p == px):
                batch.append([2, side, 0, exch, t, seq, p, 0, 0, 0])
                del book[p]
        if present and book.get(px) != qty:
            book[px] = qty
            batch.append([2, side, 0, exch, t, seq, px, qty, 0, 1])

    def tick_row(self, r):
        t = self.adjust(r["time"])
        exch = r["event_time"] or t
        seq = r["sequence"]
        batch = []
        if r["clear"] and self.book:
            self.bids.clear()
            self.asks.clear()
            batch.append([3, 2, 0, exch, t, seq, 0, 0, 0, 0])
        if r["trade"] is not None:
            price, size, side, tid = r["trade"]
            px, off = self.ticks(price)
            qty = div_round(size, self.sdiv)[0] if size > 0 else 0
            if size > 0 and qty > 0:
                flags = 0
                if side == 2:
                    aggr = self.rule(px)
                    flags |= 0x40
                else:
                    aggr = 1 if side == 0 else 2
                self.seen, self.last_px, self.last_side = True, px, aggr
                self.number += 1
                if off:
                    flags |= 0x10
                batch.append([1, aggr, flags, exch, t, seq, px, qty, tid or self.number, 0])
        if r["quote"] is not None and self.book:
            bid, bsz, ask, asz = r["quote"]
            self.quote(self.bids, 0, bid, bsz, seq, exch, t, batch)
            self.quote(self.asks, 1, ask, asz, seq, exch, t, batch)
        if batch:
            batch[-1][2] |= 1
            for ev in batch:
                self.out(ev)

    def depth_op(self, t, price, size, action, side):
        t = self.adjust(t)
        if self.pending is not None:
            self.flush_pending(self.pending[4] != t)
        if action == 2:
            self.bids.clear()
            self.asks.clear()
            self.pending = [3, 2, 0, t, t, 0, 0, 0, 0, 0]
            return
        px, off = self.ticks(price)
        book = self.bids if side == 0 else self.asks
        qty = 0
        if size > 0:
            qty = max(div_half_up(size, self.sdiv)[0], 1)
            book[px] = qty
        else:
            book.pop(px, None)
        self.pending = [2, side, 0x10 if off else 0, t, t, 0, px, qty, 0, 1]

    def bar(self, b, d):
        T, o, h, l, c, v = b
        hi, lo = max(o, h, l, c), min(o, h, l, c)
        prices = [o, hi if c < o else lo, lo if c < o else hi, c]
        step = 4 if d < 5 else d
        vol = div_round(v, self.sdiv)[0]
        qty = [vol // 4] * 3 + [vol - 3 * (vol // 4)] if vol >= 4 else [1, 1, 1, 1]
        for k in range(4):
            t = self.adjust(T + k * step // 4)
            px, off = self.ticks(prices[k])
            side = self.rule(px)
            self.seen, self.last_px, self.last_side = True, px, side
            self.number += 1
            self.out([1, side, 0x59 if off else 0x49, t, t, 0, px, qty[k], self.number, 0])

    def bar_row(self, b):
        if self.interval == 0:
            if self.first_bar is None:
                self.first_bar = b
                return
            self.interval = b[0] - self.first_bar[0]
            if self.interval <= 0:
                self.interval = 60 * 10**9
            first, self.first_bar = self.first_bar, None
            self.bar(first, self.interval)
        self.bar(b, self.interval)

    def finish(self):
        if self.first_bar is not None:
            self.bar(self.first_bar, self.interval or 60 * 10**9)
        self.flush_pending(True)


def parse(plan, fields, state):
    """The row as a dict, or None when refused or skipped."""
    p = plan
    kind = p["kind"]
    tt = text(fields, p["time"])
    if not tt:
        return None
    t = read_time(p, tt)
    if t is None:
        return None
    pshift, sshift = p["price_scale_exp"], p["size_scale_exp"]

    def price(col):
        s = text(fields, col)
        if not s:
            return None
        v = nano(s, pshift)
        if v is None:
            raise ValueError
        return None if v > MAX_PRICE else v

    def size(col, default=None):
        s = text(fields, col)
        if not s:
            return default
        v = nano(s, sshift)
        if v is None:
            raise ValueError
        return v

    try:
        if kind == "bars":
            o, h, l, c = (price(p[k]) for k in ("open", "high", "low", "close"))
            v = size(p["volume"], 0)
            if None in (o, h, l, c) or min(o, h, l, c) <= 0:
                return None
            return {"bar": (t, o, h, l, c, v if v > 0 else 0)}
        if kind == "depth":
            act = text(fields, p["action"]).strip().lower() if p["action"] is not None else ""
            if act in ("c", "r", "clear", "reset", "clearall"):
                state["last"] = t
                return {"ops": [(t, 0, 0, 2, 0)]}
            w = text(fields, p["side"]).strip().lower()
            side = 0 if w in ("0", "b", "bid", "buy", "bids", "bidside") else 1 if w in ("1", "a", "s", "ask", "asks", "sell", "offer", "offers", "askside") else 2
            if side == 2:
                return None
            px = price(p["price"])
            sz = size(p["size"], 0)
            if px is None or px <= 0:
                return None
            if act in ("x", "d", "del", "delete", "remove", "cancel"):
                sz = 0
            ops = []
            if p["snapshot_rows"] and t != state["last"]:
                ops.append((t, 0, 0, 2, 0))
            state["last"] = t
            ops.append((t, px, sz, 0, side))
            return {"ops": ops}
        et = text(fields, p["event_time"])
        r = {"time": t, "event_time": read_time(p, et) if et else 0, "trade": None, "quote": None, "clear": False}
        seqt = text(fields, p["sequence"])
        r["sequence"] = int(seqt) if seqt.isdigit() and int(seqt) < 2**64 else 0
        candidate = kind != "quotes"
        act = text(fields, p["action"]) if p["action"] is not None else ""
        if act:
            a = act.strip().lower()
            candidate = kind != "quotes" and a[:1] in ("t", "f")
            r["clear"] = a == "r"
        if p["price"] is not None and candidate:
            px, sz = price(p["price"]), size(p["size"])
            if px is None or sz is None:
                if kind == "trades":
                    return None
            else:
                if px <= 0:
                    return None
                side = 2 if p["side"] is None else trade_side(p, text(fields, p["side"]))
                tid = text(fields, p["trade_id"])
                r["trade"] = (px, sz, side, int(tid) if tid.isdigit() and int(tid) < 2**64 else 0)
        if p["bid_price"] is not None or p["ask_price"] is not None:
            bid, ask = price(p["bid_price"]), price(p["ask_price"])
            if p["bid_size"] is not None or p["ask_size"] is not None:
                bsz, asz = size(p["bid_size"], 0), size(p["ask_size"], 0)
            else:
                bsz, asz = (1 if bid is not None else 0), (1 if ask is not None else 0)
            r["quote"] = (bid, bsz, ask, asz)
        elif r["trade"] is None and not r["clear"]:
            return None
        return r
    except ValueError:
        return None


def main():
    plan = json.load(open(sys.argv[1]))
    imp = Importer(plan)
    state = {"last": None}
    with open(sys.argv[2], "rb") as f:
        data = f.read().decode("utf-8")
    if data.startswith("\ufeff"):
        data = data[1:]
    lines = [l.rstrip("\r\n") for l in data.split("\n")]
    lines = [l for l in lines if l.strip(" \t\n\f\r")]
    if plan["has_header"]:
        lines = lines[1:]
    for line in lines:
        r = parse(plan, split(line, plan["delimiter"]), state)
        if r is None:
            continue
        if "bar" in r:
            imp.bar_row(r["bar"])
        elif "ops" in r:
            for op in r["ops"]:
                imp.depth_op(*op)
        else:
            imp.tick_row(r)
    imp.finish()
    out = []
    for day in imp.order:
        out.append("day " + day)
        out.extend(" ".join(str(x) for x in ev) for ev in imp.days[day])
    print("\n".join(out))


if __name__ == "__main__":
    main()
