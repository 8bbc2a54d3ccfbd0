#!/usr/bin/env python3
"""Brute-force reference of the paper venue's fills, standard library only.

Generates a seeded stream of book changes, trades, new orders and cancels for
one instrument, runs it through a plain model of the paper venue (orders in one
list, books as dicts, every search by sorting), and writes:

  <dir>/events.txt    one event per line (the C++ test replays it)
  <dir>/fills.txt     every fill: order sequence, quantity, price, taker flag
  <dir>/pnl.txt       position, cost, realised, unrealised recomputed from the
                      fill list with fractions.Fraction

Usage: fill_reference.py SEED EVENTS DIR
Event lines:
  L side price size            level update (side 0 bid, 1 ask; size 0 removes)
  C                            book cleared
  S nb p s ... na p s ...      snapshot: the whole book replaced, then its end
  T price qty aggressor        trade (aggressor 1 buyer, 2 seller, 0 none)
  N type side qty limit stop tif reduce_only
  X seq                        cancel by order sequence number
"""
import math
import random
import sys
from fractions import Fraction

TAKER_BP = 5
MAKER_BP = -2
SCALE = Fraction(3, 7)  # money per raw price x quantity unit


class Order:
    __slots__ = ("seq", "side", "typ", "created_typ", "qty", "filled", "limit", "stop", "tif", "ro", "qa",
                 "alive", "state", "triggered", "table", "key", "link")

    def __init__(self, seq, side, typ, qty, limit, stop, tif, ro):
        self.seq, self.side, self.typ, self.created_typ = seq, side, typ, typ
        self.qty, self.filled, self.limit, self.stop, self.tif, self.ro = qty, 0, limit, stop, tif, ro
        self.qa, self.alive, self.state, self.triggered = 0, True, 1, False
        self.table, self.key, self.link = None, None, 0

    def rem(self):
        return self.qty - self.filled

    def working(self):
        return self.alive and self.state in (1, 2) and self.rem() > 0


class Venue:
    def __init__(self):
        self.book = [dict(), dict()]  # bid, ask: price -> size
        self.orders = []
        self.by_seq = {}
        self.consumed = {}  # (side, price) -> qty
        self.market_working = []  # orders, oldest sequence first
        self.position = 0
        self.fills = []
        self.link_counter = 0
        self.next_seq = 1

    # --- book -----------------------------------------------------------
    def levels(self, side):
        return sorted(self.book[side].items(), reverse=(side == 0))

    def best(self, side):
        lv = self.levels(side)
        return lv[0] if lv else None

    # --- order store ----------------------------------------------------
    def reindex(self, o):
        table = key = None
        if o.working():
            if o.typ in (2, 3):
                table, key = (2 if o.side == 1 else 3), o.stop
            elif o.typ == 1:
                table, key = (0 if o.side == 1 else 1), o.limit
        if (table, key) != (o.table, o.key) and table is not None:
            self.link_counter += 1  # joins the tail of its price queue
            o.link = self.link_counter
        o.table, o.key = table, key

    def release(self, o):
        o.alive = False
        self.reindex(o)
        if o in self.market_working:
            self.market_working.remove(o)

    def cancel(self, o):
        if not o.alive or o.state >= 3:
            return
        o.state = 4
        self.release(o)

    # --- fills ----------------------------------------------------------
    def apply_fill(self, o, price, wanted, taker):
        q = min(wanted, o.rem())
        if o.ro:
            p = self.position
            q = min(q, max(p, 0)) if o.side == 2 else min(q, max(-p, 0))
            if q <= 0:
                self.cancel(o)
                return 0
        elif q < 1:
            return 0
        o.filled += q
        o.state = 2 if o.filled < o.qty else 3
        self.fills.append((o.seq, q, price, 1 if taker else 0, o.side))
        self.position += q if o.side == 1 else -q
        self.reindex(o)
        if o.filled >= o.qty and o.alive:
            self.release(o)
        if self.position == 0:
            for r in sorted((r for r in self.orders if r.alive and r.ro), key=lambda r: r.seq):
                if r.alive:
                    self.cancel(r)
        return q

    def beyond(self, o, price, limit):
        return limit is not None and (price > limit if o.side == 1 else price < limit)

    def take(self, o, limit):
        if o.rem() < 1:
            return
        opp = 1 if o.side == 1 else 0
        want, found = o.rem(), []
        for price, size in self.levels(opp):
            if self.beyond(o, price, limit):
                break
            c = self.consumed.get((opp, price), 0)
            if c < size:
                found.append((price, size - c))
                want -= size - c
            if want <= 0:
                break
        for price, avail in found:
            if not o.alive or o.rem() < 1:
                break
            q = min(avail, o.rem())
            f = self.apply_fill(o, price, q, True)
            if f:
                self.consumed[(opp, price)] = self.consumed.get((opp, price), 0) + f
            if f < q:
                break

    def fok_ok(self, o, limit):
        opp = 1 if o.side == 1 else 0
        total = 0
        for price, size in self.levels(opp):
            if self.beyond(o, price, limit):
                break
            total += max(size - self.consumed.get((opp, price), 0), 0)
            if total >= o.rem():
                break
        return total >= o.rem()

    def activate(self, o):
        if o.typ in (2, 3):
            self.reindex(o)
            return
        limit = o.limit if o.typ == 1 else None
        if o.tif == 3 and not self.fok_ok(o, limit):
            self.cancel(o)
            return
        rests = o.tif in (0, 1)
        own, opp = (0, 1) if o.side == 1 else (1, 0)
        if o.typ == 1:
            b = self.best(opp)
            if b is not None and (limit >= b[0] if o.side == 1 else b[0] >= limit):
                self.take(o, limit)
                if not o.alive:
                    return
            if rests:
                o.qa = max(self.book[own].get(o.limit, 0), 0)
                self.reindex(o)
                return
        else:
            self.take(o, None)
            if not o.alive:
                return
            if rests and o.triggered:
                self.reindex(o)
                self.market_working.append(o)
                self.market_working.sort(key=lambda r: r.seq)
                return
        self.cancel(o)

    def trigger(self, o):
        o.typ = 1 if o.typ == 3 else 0
        o.triggered = True
        if o.typ == 1:
            own = 0 if o.side == 1 else 1
            o.qa = max(self.book[own].get(o.limit, 0), 0)
        self.reindex(o)
        self.activate(o)

    # --- market data ----------------------------------------------------
    def in_table(self, t):
        return [o for o in self.orders if o.alive and o.table == t]

    def trade(self, p, q, s):
        avail = q
        for o in list(self.market_working):
            if avail <= 0:
                break
            if not o.alive or not o.working():
                continue
            avail -= self.apply_fill(o, p, min(avail, o.rem()), True)
        cands = []  # (kind, order, price, qty); kinds 0 through, 1 queue, 2 stop
        for t, down, queue_side in ((0, True, s == 2), (1, False, s == 1)):
            orders = self.in_table(t)
            through = [o for o in orders if (o.key > p if down else o.key < p)]
            through.sort(key=lambda o: ((-o.key if down else o.key), o.link))
            cands += [(0, o, o.key, 0) for o in through]
            if queue_side:
                for o in sorted((o for o in orders if o.key == p), key=lambda o: o.link):
                    d = o.qa
                    o.qa = max(d - q, 0)
                    if q > d:
                        cands.append((1, o, p, q - d))
        for t, up in ((2, True), (3, False)):
            st = [o for o in self.in_table(t) if (o.key <= p if up else o.key >= p)]
            st.sort(key=lambda o: ((o.key if up else -o.key), o.link))
            cands += [(2, o, o.key, 0) for o in st]
        given = {1: 0, 2: 0}
        for kind, o, price, cq in cands:
            if not o.alive or not o.working():
                continue
            if kind == 0:
                if o.table in (0, 1) and o.key == price and (o.key > p if o.side == 1 else o.key < p):
                    self.apply_fill(o, o.limit, o.rem(), False)
            elif kind == 1:
                if o.table in (0, 1) and o.key == p:
                    a = cq - given[o.side]
                    if a > 0:
                        given[o.side] += self.apply_fill(o, p, min(o.rem(), a), False)
            else:
                if (o.table == 2 and o.key <= p) or (o.table == 3 and o.key >= p):
                    self.trigger(o)

    def retry_market(self):
        for o in list(self.market_working):
            if o.alive:
                self.take(o, None)

    def level(self, side, price, size):
        if size > 0:
            self.book[side][price] = size
        else:
            self.book[side].pop(price, None)
        self.consumed.pop((side, price), None)
        for o in self.in_table(side):
            if o.key == price:
                o.qa = min(o.qa, max(size, 0))
        self.retry_market()

    def clear(self):
        self.book = [dict(), dict()]
        self.consumed = {}

    def snapshot(self, bids, asks):
        self.book = [dict(bids), dict(asks)]
        self.consumed = {}
        for side in (0, 1):
            for o in self.in_table(side):
                o.qa = min(o.qa, max(self.book[side].get(o.key, 0), 0))
        self.retry_market()

    def new(self, typ, side, qty, limit, stop, tif, ro):
        o = Order(self.next_seq, side, typ, qty, limit, stop, tif, ro)
        self.next_seq += 1
        self.orders.append(o)
        self.by_seq[o.seq] = o
        self.activate(o)

    def cancel_seq(self, seq):
        o = self.by_seq.get(seq)
        if o is not None and o.created_typ != 0:
            self.cancel(o)


def round_half_away(x):
    f = math.floor(abs(x) + Fraction(1, 2))
    return f if x >= 0 else -f


class Book:
    """Position, cost and realised money of one instrument, fill by fill."""

    def __init__(self, scale, taker_bp, maker_bp):
        self.scale, self.taker_bp, self.maker_bp = scale, taker_bp, maker_bp
        self.pos, self.cost, self.realised = 0, 0, 0

    def fill(self, q, x, taker, side):
        sgn = 1 if side == 1 else -1
        rate = self.taker_bp if taker else self.maker_bp
        fee = round_half_away(Fraction(abs(q * x) * rate) * self.scale / 10_000)
        raw = 0
        if self.pos != 0 and (self.pos > 0) != (sgn > 0):
            m = min(abs(self.pos), q)
            share = math.trunc(Fraction(self.cost * m, abs(self.pos)))
            v = m if self.pos > 0 else -m
            raw = v * x - share
            if q > m:
                self.pos = (q - m) * sgn
                self.cost = x * self.pos
            else:
                self.pos -= v
                self.cost -= share
        else:
            self.pos += q * sgn
            self.cost += x * q * sgn
        self.realised += round_half_away(raw * self.scale) - fee

    def unrealised(self, mark):
        return 0 if self.pos == 0 else round_half_away((mark * self.pos - self.cost) * self.scale)


def pnl_from_fills(fills, last_price):
    """Position, cost, realised and unrealised from the fill list alone."""
    book = Book(SCALE, TAKER_BP, MAKER_BP)
    for _, q, x, taker, side in fills:
        book.fill(q, x, taker, side)
    return book.pos, book.cost, book.realised, book.unrealised(last_price)


def main():
    seed, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    v = Venue()
    mid, last_price = 100, None
    lines = []
    for _ in range(count):
        mid = min(max(mid + rng.choice((-1, 0, 0, 1)), 60), 140)
        r = rng.random()
        alive = sum(1 for o in v.orders if o.alive)
        if r < 0.40:
            side = rng.randrange(2)
            price = mid + rng.randint(-8, 8)
            size = 0 if rng.random() < 0.25 else rng.randint(1, 25)
            lines.append(f"L {side} {price} {size}")
            v.level(side, price, size)
        elif r < 0.41:
            lines.append("C")
            v.clear()
        elif r < 0.42:
            bids = {mid - k: rng.randint(1, 25) for k in range(1, 8) if rng.random() < 0.7}
            asks = {mid + k: rng.randint(1, 25) for k in range(0, 8) if rng.random() < 0.7}
            if rng.random() < 0.2:
                bids = {}
            parts = [str(len(bids))] + [f"{p} {s}" for p, s in bids.items()]
            parts += [str(len(asks))] + [f"{p} {s}" for p, s in asks.items()]
            lines.append("S " + " ".join(parts))
            v.snapshot(bids, asks)
        elif r < 0.80:
            p = mid + rng.randint(-6, 6)
            q = rng.randint(1, 30)
            s = rng.choice((0, 1, 2, 2, 1))
            lines.append(f"T {p} {q} {s}")
            v.trade(p, q, s)
            last_price = p
        elif (r < 0.95 and alive < 40) or alive == 0:
            typ = rng.choice((1, 1, 1, 1, 0, 2, 2, 3, 3))
            side = rng.choice((1, 2))
            qty = rng.randint(1, 30)
            limit = stop = 0
            if typ == 1:
                limit = mid + rng.randint(-7, 7)
            if typ in (2, 3):
                stop = mid + (rng.randint(-2, 6) if side == 1 else -rng.randint(-2, 6))
            if typ == 3:
                limit = stop + rng.randint(-2, 3) * (1 if side == 1 else -1)
            tif = rng.choice((0, 1, 1, 2, 3)) if typ != 0 else rng.choice((2, 2, 3, 1))
            ro = 1 if rng.random() < 0.15 else 0
            lines.append(f"N {typ} {side} {qty} {limit} {stop} {tif} {ro}")
            v.new(typ, side, qty, limit, stop, tif, ro)
        else:
            seqs = [o.seq for o in v.orders if o.alive] or [1]
            seq = rng.choice(seqs) if rng.random() < 0.9 else rng.randint(1, v.next_seq)
            lines.append(f"X {seq}")
            v.cancel_seq(seq)
        if len(v.orders) > 256:  # keep the brute-force lists short
            v.orders = [o for o in v.orders if o.alive]
    with open(f"{out}/events.txt", "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(f"{out}/fills.txt", "w") as f:
        for seq, q, price, taker, _ in v.fills:
            f.write(f"{seq} {q} {price} {taker}\n")
    pos, cost, realised, unreal = pnl_from_fills(v.fills, last_price if last_price is not None else 0)
    with open(f"{out}/pnl.txt", "w") as f:
        f.write(f"{pos} {cost} {realised} {unreal} {last_price if last_price is not None else 0}\n")


if __name__ == "__main__":
    main()
