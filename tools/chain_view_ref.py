#!/usr/bin/env python3
"""Reference of the options chain window's content, standard library only.

  chain_view_ref.py gen SEED            a broker chain reply (JSON) made from the seed
  chain_view_ref.py view REPLY PARAMS   what the window shows of it, one item per line

PARAMS is a JSON object: now_ms, retrieved_ms, expiry (index), each_side, filter (0 All,
1 ITM, 2 OTM), sort (0 Strike, 1 Volume, 2 OI, 3 IV), preset, lower, upper and live (a
map from contract symbol to {bid, ask, last, mark, close, volume, oi, iv, delta, gamma,
theta, vega, bid_size, ask_size, refreshed_ms}, any member left out when absent).
Written from the window's description, independently of the program.
"""
import datetime
import decimal
import json
import math
import random
import sys
import zoneinfo


def gen(seed):
    rnd = random.Random(seed)
    spot = round(rnd.uniform(95, 105), 2)
    expiries = [("2026-01-16", 12), ("2026-01-23", 19), ("2026-02-20", 47)]
    calls, puts = {}, {}
    for date, days in expiries:
        key = "%s:%d" % (date, days)
        calls[key], puts[key] = {}, {}
        strikes = [80 + 2.5 * i for i in range(17)]
        if date == "2026-01-23":
            strikes.append(101.3)
        for k in strikes:
            y, m, d = date.split("-")
            for side, book in (("C", calls), ("P", puts)):
                if rnd.random() < 0.08:
                    continue  # a strike listed on one side only
                sym = "XYZ   %s%s%s%s%08d" % (y[2:], m, d, side, round(k * 1000))
                mid = max(0.05, (spot - k if side == "C" else k - spot)) + rnd.uniform(0.1, 3)
                c = {"symbol": sym, "daysToExpiration": days, "multiplier": 100}
                if rnd.random() < 0.9:
                    c["bid"] = round(mid - 0.05, 2)
                    c["ask"] = round(mid + 0.05, 2)
                c["last"] = round(mid, 2) if rnd.random() < 0.8 else None
                c["mark"] = round(mid, 2)
                c["totalVolume"] = rnd.choice([0, rnd.randint(1, 5000), rnd.randint(1, 50)])
                c["openInterest"] = rnd.choice([0, rnd.randint(10, 40000)])
                c["volatility"] = rnd.choice([-999.0, round(rnd.uniform(12, 95), 3)]) if rnd.random() < 0.3 else round(rnd.uniform(15, 40), 3)
                c["delta"] = round(rnd.uniform(-1, 1), 4) if rnd.random() < 0.9 else -999.0
                c["gamma"] = round(rnd.uniform(0, 0.1), 5)
                c["theta"] = round(rnd.uniform(-0.2, 0), 4)
                c["vega"] = round(rnd.uniform(0, 0.3), 4)
                c["rho"] = round(rnd.uniform(-0.1, 0.1), 4)
                book[key]["%.1f" % k] = [c]
    return {"symbol": "XYZ", "status": "SUCCESS", "underlyingPrice": spot, "interestRate": 4.25,
            "dividendYield": 1.1, "callExpDateMap": calls, "putExpDateMap": puts}


def finite(v):
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return None
    return float(v) if math.isfinite(v) else None


def model(v):
    v = finite(v)
    return v if v is not None and v > -990 else None


def read(reply):
    out = []
    for name, call in (("callExpDateMap", True), ("putExpDateMap", False)):
        for key, strikes in reply.get(name, {}).items():
            for sk, arr in strikes.items():
                for e in arr:
                    out.append({"symbol": e.get("symbol", ""), "expiry": key.split(":")[0], "strike": float(sk),
                                "call": call, "days": e.get("daysToExpiration", -1),
                                "bid": finite(e.get("bid")), "ask": finite(e.get("ask")),
                                "last": finite(e.get("last")), "mark": finite(e.get("mark")),
                                "volume": finite(e.get("totalVolume")) or 0.0,
                                "oi": finite(e.get("openInterest")) or 0.0, "iv": model(e.get("volatility")),
                                "delta": model(e.get("delta")), "gamma": model(e.get("gamma")),
                                "theta": model(e.get("theta")), "vega": model(e.get("vega")),
                                "rho": model(e.get("rho"))})
    return out


def two_sided(c):
    return c["bid"] is not None and c["ask"] is not None and 0 < c["bid"] <= c["ask"]


def years(date, retrieved_ms):
    y, m, d = map(int, date.split("-"))
    close = datetime.datetime(y, m, d, 16, 0, tzinfo=zoneinfo.ZoneInfo("America/New_York"))
    t = (int(close.timestamp()) * 1000 - retrieved_ms) / 31557600000.0
    return max(t, 0.0001)


def interp(points, x):
    points = sorted(points, key=lambda p: p[0])
    if len(points) == 1 or x <= points[0][0]:
        return points[0][1]
    for i in range(1, len(points)):
        if not points[i][0] < x:
            (x0, y0), (x1, y1) = points[i - 1], points[i]
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return points[-1][1]


def analyse(contracts, spot, retrieved_ms):
    exps = []
    for date in sorted({c["expiry"] for c in contracts}):
        cs = [c for c in contracts if c["expiry"] == date]
        e = {"date": date, "days": cs[0]["days"], "years": years(date, retrieved_ms), "smile": [],
             "cv": 0.0, "pv": 0.0, "coi": 0.0, "poi": 0.0, "atm": None, "straddle": None, "sigma": None}
        near = []
        for c in cs:
            if c["call"]:
                e["cv"] += c["volume"]; e["coi"] += c["oi"]
            else:
                e["pv"] += c["volume"]; e["poi"] += c["oi"]
            if not two_sided(c) or not (c["iv"] is not None and c["iv"] > 0):
                continue
            if (c["call"] and c["strike"] >= spot) or (not c["call"] and c["strike"] < spot):
                e["smile"].append((c["strike"], c["iv"]))
            if abs(c["strike"] / spot - 1) < 0.08:
                near.append((c["strike"], c["iv"]))
        e["smile"].sort(key=lambda p: p[0])
        near.sort(key=lambda p: p[0])
        folded = []
        for p in near:
            if folded and folded[-1][0] == p[0]:
                folded[-1] = (p[0], (folded[-1][1] + p[1]) / 2)
            else:
                folded.append(p)
        if len(folded) >= 2 and folded[0][0] <= spot <= folded[-1][0]:
            e["atm"] = interp(folded, spot)
        best = None
        for c in cs:
            if not c["call"] or not two_sided(c):
                continue
            for p in cs:
                if p["call"] or p["strike"] != c["strike"] or not two_sided(p):
                    continue
                if best is None or abs(c["strike"] - spot) < abs(best[0]["strike"] - spot):
                    best = (c, p)
                break
        if best:
            e["straddle"] = (best[0]["bid"] + best[0]["ask"]) / 2 + (best[1]["bid"] + best[1]["ask"]) / 2
        if e["atm"] is not None:
            e["sigma"] = spot * e["atm"] / 100 * math.sqrt(e["years"])
        exps.append(e)
    return exps


def fx(v, n, sign=False):
    if v != v:
        return "NaN"
    return ("%+.*f" if sign else "%.*f") % (n, v)


def signed_shortest(v):
    # The fewest digits that read back to v, never with an exponent, with its sign.
    if v != v or v in (math.inf, -math.inf):
        return fx(v, 0, True)
    digits = format(decimal.Decimal(repr(float(v))), "f")
    if "." in digits:
        digits = digits.rstrip("0").rstrip(".")
    return digits if digits.startswith("-") else "+" + digits


def opt(v, n):
    return "-" if v is None else fx(v, n)


def shortest(v):
    r = repr(float(v))
    return r[:-2] if r.endswith(".0") else r


def monthly(date):
    nums = []
    for piece in date.split("-"):
        p = piece[1:] if piece.startswith("+") else piece
        if p.isdigit() and p.isascii():
            nums.append(int(p))
        if len(nums) == 3:
            break
    if len(nums) < 3 or not 15 <= nums[2] <= 21:
        return False
    try:
        return datetime.date(nums[0], nums[1], nums[2]).weekday() == 4
    except ValueError:
        return (None)


def norm_cdf(x):
    return 0.5 * math.erfc(-x / math.sqrt(2))


def bsm(put, s, k, t, r, q, sigma):
    if t <= 0 or sigma <= 0:
        fwd = s * math.exp(-q * max(t, 0)) - k * math.exp(-r * max(t, 0))
        return max(-fwd, 0) if put else max(fwd, 0)
    d1 = (math.log(s / k) + (r - q + sigma * sigma / 2) * t) / (sigma * math.sqrt(t))
    d2 = d1 - sigma * math.sqrt(t)
    if put:
        return k * math.exp(-r * t) * norm_cdf(-d2) - s * math.exp(-q * t) * norm_cdf(-d1)
    return s * math.exp(-q * t) * norm_cdf(d1) - k * math.exp(-r * t) * norm_cdf(d2)


def strategy(exps, spot, rate, div, kind, a, b, j):
    t1 = exps[j]["years"]
    A, B = shortest(a), shortest(b)
    if kind == 1:
        label, legs = "put vertical %s/%s" % (B, A), [(False, True, b, t1, 1), (False, True, a, t1, -1)]
    elif kind == 2:
        label, legs = "risk reversal %s/%s" % (A, B), [(False, True, a, t1, -1), (False, False, b, t1, 1)]
    elif kind == 3:
        label, legs = "collar %s/%s" % (A, B), [(True, False, 0, 0, 1), (False, True, a, t1, 1), (False, False, b, t1, -1)]
    elif kind == 4:
        if j + 1 >= len(exps):
            return None
        label, legs = "calendar %s" % A, [(False, False, a, t1, -1), (False, False, a, exps[j + 1]["years"], 1)]
    else:
        label, legs = "call vertical %s/%s" % (A, B), [(False, False, a, t1, 1), (False, False, b, t1, -1)]

    def vol(t, k):
        best = None
        for e in exps:
            if e["smile"] and (best is None or abs(e["years"] - t) < abs(best["years"] - t)):
                best = e
        return 0.2 if best is None else interp(best["smile"], k) / 100

    vols = [0 if stock else vol(max(t, 0), k) for stock, put, k, t, qty in legs]

    def value(x):
        return sum(qty * x if stock else qty * bsm(put, x, k, max(t, 0), rate / 100, div / 100, v)
                   for (stock, put, k, t, qty), v in zip(legs, vols))
    cost = value(spot)
    curve = [(0.8 * spot + i * (1.2 * spot - 0.8 * spot) / 80, 0) for i in range(81)]
    curve = [(x, value(x) - cost) for x, _ in curve]
    be = []
    for i in range(80):
        (x0, p0), (x1, p1) = curve[i], curve[i + 1]
        if p0 == 0:
            be.append(x0)
        elif p0 * p1 < 0:
            be.append(x0 - p0 * (x1 - x0) / (p1 - p0))
    gain, loss = max(p for _, p in curve), min(p for _, p in curve)
    bes = ", ".join(fx(x, 2) for x in be) or "none"
    return ("%s: cost %s/share (%s/contract), max gain %s, max loss %s (spot -20%%..+20%%), breakevens %s. "
            "Black-Scholes at Schwab's recorded smile; model values, not quotes."
            % (label, fx(cost, 2, True), signed_shortest(cost * 100), fx(gain, 2), fx(loss, 2), bes))


def merged(c, live):
    m = dict(c)
    m["live"] = live is not None
    m["close"] = m["bid_size"] = m["ask_size"] = None
    m["refreshed_ms"] = 0
    if live:
        for k in ("bid", "ask", "last", "mark", "iv", "delta", "gamma", "theta", "vega", "volume", "oi"):
            if live.get(k) is not None:
                m[k] = float(live[k])
        for k in ("close", "bid_size", "ask_size", "refreshed_ms"):
            m[k] = live.get(k, m[k])
    return m


def cells(m):
    chg = fx(m["mark"] - m["close"], 2, True) if m["live"] and m["close"] is not None and m["mark"] is not None else "n/a"
    return [opt(m["bid"], 2), opt(m["ask"], 2), opt(m["last"], 2), opt(m["mark"], 2), chg, fx(m["volume"], 0),
            fx(m["oi"], 0), opt(m["iv"], 1), opt(m["delta"], 3), opt(m["gamma"], 4), opt(m["theta"], 3),
            opt(m["vega"], 3), opt(m["bid_size"] if m["live"] else None, 0),
            opt(m["ask_size"] if m["live"] else None, 0)]


def view(reply, p):
    contracts = read(reply)
    spot = finite(reply.get("underlyingPrice"))
    exps = analyse(contracts, spot, p["retrieved_ms"])
    out = []
    for e in exps:
        date = e["date"]
        out.append("expiry %s %s %s %dd" % (date, date[5:] if len(date) >= 5 else date, "M" if monthly(date) else "W", e["days"]))
    j = p["expiry"]
    e = exps[j]
    table = {}
    for c in contracts:
        if c["expiry"] != e["date"]:
            continue
        key = int(math.floor(c["strike"] * 1000 + 0.5)) if c["strike"] >= 0 else -int(math.floor(-c["strike"] * 1000 + 0.5))
        table.setdefault(key, [None, None])[0 if c["call"] else 1] = c
    keys = sorted(table)
    atm = 0
    if len(keys) > 1:
        dist = [int(abs(k / 1000 - spot) * 1000) for k in keys]
        atm = dist.index(min(dist))
    out.append("atm " + shortest(keys[atm] / 1000))
    n = p["each_side"]
    rows = keys[max(0, atm - n):min(len(keys), atm + n + 1)]
    if p["filter"] == 1:
        rows = [k for k in rows if k / 1000 < spot]
    elif p["filter"] == 2:
        rows = [k for k in rows if not k / 1000 < spot]
    sort = p["sort"]
    live = p.get("live", {})

    def metric(c):
        if c is None:
            return 0.0
        return {1: c["volume"], 2: c["oi"], 3: c["iv"] if c["iv"] is not None else 0.0}[sort]
    if sort:
        rows = sorted(rows, key=lambda k: -(metric(table[k][0]) + metric(table[k][1])))
    # the largest volume of the chain reply; live volumes colour the cells but do not move it
    largest = 1.0
    for k in rows:
        for c in table[k]:
            if c is not None and c["volume"] == c["volume"]:
                largest = max(largest, c["volume"])
    sep_done = False
    stale_chain = p["now_ms"] - p["retrieved_ms"] > 120000
    visible = []
    for k in rows:
        strike = k / 1000
        if sort == 0 and not sep_done and strike >= spot:
            out.append("sep " + "\u25b6 underlying " + fx(spot, 2))
            sep_done = True
        line = "row %s%s" % (shortest(strike), " gold" if abs(strike - spot) < 0.5 else "")
        for side, c in (("C", table[k][0]), ("P", table[k][1])):
            if c is None:
                line += " %s:%s" % (side, "|".join(["-"] * 14))
                continue
            visible.append(c["symbol"])
            m = merged(c, live.get(c["symbol"]))
            frac = {0: 0.0, 1: m["volume"] / largest, 2: min(m["oi"] / 20000, 1.0),
                    3: min(m["iv"] / 80, 1.0) if m["iv"] is not None else 0.0}[sort]
            itm = strike < spot if c["call"] else spot < strike
            heat = min(int(frac * 160), 255) if frac > 0 else 0
            bg = []
            for i in range(14):
                if i == 5 and frac > 0:
                    bg.append("h%d" % heat if heat > 0 else ".")
                else:
                    bg.append("t" if itm else ".")
            stale = (p["now_ms"] - m["refreshed_ms"] > 60000) if m["live"] else stale_chain
            line += " %s:%s bg:%s%s" % (side, "|".join(cells(m)), "".join(bg), " stale" if stale else "")
        out.append(line)
    out.append("visible %d" % len(visible))
    pcv = fx(e["pv"] / e["cv"], 2) if e["cv"] > 0 else "-"
    pco = fx(e["poi"] / e["coi"], 2) if e["coi"] > 0 else "-"
    out.append("Calls vol %s OI %s \u00b7 Puts vol %s OI %s \u00b7 P/C vol %s OI %s"
               % (fx(e["cv"], 0), fx(e["coi"], 0), fx(e["pv"], 0), fx(e["poi"], 0), pcv, pco))
    st = "straddle %s (%s%%)" % (fx(e["straddle"], 2), fx(e["straddle"] / spot * 100, 1)) if e["straddle"] is not None else "straddle n/a"
    sg = "\u00b1" + fx(e["sigma"], 2) if e["sigma"] is not None else "n/a"
    out.append("Expected move: %s \u00b7 1\u03c3 %s \u00b7 ATM IV %s%%" % (st, sg, opt(e["atm"], 1)))
    out.append("term " + " ".join("%d:%s" % (x["days"], fx(x["atm"], 6)) for x in exps if x["atm"] is not None))
    s = strategy(exps, spot, finite(reply.get("interestRate")), finite(reply.get("dividendYield")), p["preset"],
                 p["lower"], p["upper"], j)
    out.append(s if s is not None else "No profile for these strikes.")
    return out


def main():
    if sys.argv[1] == "gen":
        json.dump(gen(int(sys.argv[2])), sys.stdout)
    else:
        with open(sys.argv[2]) as f:
            reply = json.load(f)
        with open(sys.argv[3]) as f:
            params = json.load(f)
        sys.stdout.write("\n".join(view(reply, params)) + "\n")


if __name__ == "__main__":
    main()
