#!/usr/bin/env python3
"""Reference of the user's options feed and its options-flow classification, written from
the feed's answer format with json and python3-xxhash: the events one answer makes from a
fresh state, one JSON line each (id as a text, time_ns, actual, importance, series, title,
body). Prints are classified oldest first (a stable sort by time), the newest 20,000 only.

Usage: options_ref.py FILE NOW_NS
"""
import calendar
import datetime
import json
import math
import sys
from decimal import Decimal

import xxhash

DAY = 86_400_000_000_000
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def event_id(text):
    return xxhash.xxh64(bytes([77, 14]) + text.encode(), seed=0x46554E45).intdigest() or 1


def fnv(text):
    h = 0xcbf29ce484222325
    for b in text.encode():
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def half_away(x):
    if math.isnan(x):
        return 0
    return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)


def number(v):
    if isinstance(v, bool) or v is None:
        return None
    if isinstance(v, (int, float)):
        x = float(v)
    elif isinstance(v, str):
        t = v.strip()
        if t.startswith("+"):
            t = t[1:]
        try:
            x = float(t)
        except ValueError:
            return None
    else:
        return None
    return x if math.isfinite(x) else None


def shortest(x):
    s = repr(x)
    if "e" in s or "E" in s:
        s = format(Decimal(s), "f")
    return s[:-2] if s.endswith(".0") else s


def when(p):
    v = p.get("t_ns")
    if isinstance(v, int) and not isinstance(v, bool):
        return v
    if isinstance(v, float) and math.isfinite(v) and v == int(v) and abs(v) <= 9.2e18:
        return int(v)
    v = p.get("t_ms")
    x = None if isinstance(v, bool) else (v * 1_000_000 if isinstance(v, int) else None)
    if x is None:
        n = number(v)
        x = int(n * 1e6) if n is not None else None
    if x is not None:
        return x
    v = p.get("t")
    if isinstance(v, str):
        try:
            d = datetime.datetime.fromisoformat(v.strip().replace("Z", "+00:00"))
        except ValueError:
            return None
        if d.tzinfo is None:
            return None
        return calendar.timegm(d.utctimetuple()) * 10**9 + d.microsecond * 1000
    return None


def read_print(p):
    if not isinstance(p, dict) or not p:
        return None
    u, e = p.get("underlying"), p.get("expiry")
    if not isinstance(u, str) or not isinstance(e, str):
        return None
    u, e = u.strip().upper(), e.strip()
    if not 1 <= len(u.encode()) <= 8 or len(e.encode()) != 10:
        return None
    r = p.get("right")
    r = r.strip().lower() if isinstance(r, str) else ""
    if r not in ("call", "c", "put", "p"):
        return None
    put = r in ("put", "p")
    size, price, strike = number(p.get("size")), number(p.get("price")), number(p.get("strike"))
    if size is None or price is None or strike is None:
        return None
    contracts = int(size)
    if contracts <= 0 or price < 0 or strike <= 0:
        return None
    t = when(p)
    if t is None:
        return None
    ex = p.get("exchange")
    ex = ex.strip().upper() if isinstance(ex, str) and ex.strip() else None
    side = p.get("side")
    side = side.strip().lower() if isinstance(side, str) else ""
    side = "buy" if side in ("buy", "ask", "b") else "sell" if side in ("sell", "bid", "s") else "unknown"
    m = number(p.get("multiplier"))
    mult = int(min(max(m, 1.0), 10000.0)) if m is not None else 100
    oi = number(p.get("oi"))
    oi = int(oi) if oi is not None and int(oi) >= 0 else None
    key = p["id"] if isinstance(p.get("id"), str) else "|".join(
        [str(t), u, e, shortest(strike), "put" if put else "call", shortest(price), str(contracts), ex or ""])
    return dict(u=u, e=e, put=put, contracts=contracts, price=price, strike=strike, t=t, ex=ex, side=side,
                mult=mult, oi=oi, hash=fnv(key))


def strike_text(milli):
    if milli % 1000 == 0:
        return str(milli // 1000)
    return ("%.3f" % (milli / 1000)).rstrip("0").rstrip(".")


def label(u, milli, put, expiry):
    y, m, d = expiry.split("-")[:3]
    return "%s %s %s %d %s %s" % (u, strike_text(milli), "put" if put else "call", int(d), MONTHS[int(m) - 1], y)


def money(v):
    a = abs(v)
    for lim, suf in ((1e9, "B"), (1e6, "M"), (1e3, "k")):
        if a >= lim:
            x = v / lim
            n = "%.0f" % x if abs(x) >= 100 else ("%.1f" % x)
            return "$" + (n[:-2] if n.endswith(".0") else n) + suf
    return "$" + "%.0f" % v


def out(e_id, t, actual, importance, series, title, body):
    print(json.dumps({"id": str(e_id), "time_ns": t, "actual": actual, "importance": importance, "series": series,
                      "title": title, "body": body}))


def main():
    raw = open(sys.argv[1], "rb").read().decode("utf-8")
    now = int(sys.argv[2])
    text = raw.lstrip("\ufeff").strip()
    if text.startswith("[") or text.startswith('{"prints"') or text.startswith('{ "prints"'):
        doc = json.loads(text)
        values = doc if isinstance(doc, list) else doc["prints"]
    else:
        values = []
        for line in text.split("\n"):
            line = line.strip()
            if not line:
                continue
            try:
                values.append(json.loads(line))
            except ValueError:
                pass
    prints = [p for p in (read_print(v) for v in values) if p is not None]
    prints.sort(key=lambda p: p["t"])
    prints = prints[-20000:]
    seen, contracts, order, totals, touched = set(), {}, [], {}, []
    for p in prints:
        if p["hash"] in seen:
            continue
        seen.add(p["hash"])
        if p["u"] not in touched:
            touched.append(p["u"])
        prem = p["price"] * p["contracts"] * p["mult"]
        tot = totals.setdefault(p["u"], [0.0, 0.0])
        tot[1 if p["put"] else 0] += prem
        milli = half_away(p["strike"] * 1000)
        key = (p["u"], p["e"], milli, p["put"])
        if key not in contracts:
            order.append(key)
            contracts[key] = {"oi": None, "window": [], "volume": 0, "flagged": False}
        st = contracts[key]
        st["volume"] += p["contracts"]
        if p["oi"] is not None:
            st["oi"] = p["oi"]
        records = []
        swept = False
        if p["ex"] is not None:
            w = st["window"]
            while w and p["t"] - w[0]["t"] > 1_000_000:
                w.pop(0)
            hashes, n, pr = [fnv(p["ex"])], p["contracts"], prem
            for r in w:
                if r["side"] == p["side"]:
                    n += r["n"]
                    pr += r["prem"]
                    if r["ex"] not in hashes:
                        hashes.append(r["ex"])
            if len(hashes) >= 2:
                records.append((2, n, pr, pr / (n * p["mult"]) if n > 0 else p["price"], len(hashes)))
                st["window"] = [r for r in w if r["side"] != p["side"]]
                swept = True
            else:
                w.append({"t": p["t"], "ex": fnv(p["ex"]), "n": p["contracts"], "prem": prem, "side": p["side"]})
        if not swept and (p["contracts"] >= 500 or prem >= 100000.0):
            records.append((3, p["contracts"], prem, prem / (p["contracts"] * p["mult"]), 1))
        if not st["flagged"] and st["oi"] and st["oi"] > 0 and st["volume"] >= 500 and st["volume"] >= st["oi"]:
            st["flagged"] = True
            records.append((1, st["volume"], prem, prem / (p["mult"] * st["volume"]), 1))
        for cls, n, pr, price, exch in records:
            lab = label(p["u"], milli, p["put"], p["e"])
            names = {1: "unusual volume", 2: "sweep", 3: "block"}
            title = "%s\n%s: %d contracts, %s%s" % (lab, names[cls], n, money(pr),
                                                    {"buy": ", bought", "sell": ", sold"}.get(p["side"], ""))
            body = json.dumps({"underlying": p["u"], "expiry": p["e"], "strike": "@", "right": "put" if p["put"] else "call",
                               "side": p["side"], "contracts": n, "price": "#p", "premium": "#q", "volume": st["volume"],
                               "open_interest": st["oi"], "exchanges": exch}, separators=(",", ":"))
            body = body.replace('"@"', strike_text(milli)).replace('"#p"', "%.4f" % price).replace('"#q"', "%.2f" % pr)
            out(event_id("%d|%s|%d|%d|%s|%d" % (cls, lab, p["t"], n, p["side"], exch)), p["t"], half_away(pr * 100),
                3 if pr >= 1e6 else 2 if pr >= 250000 else 1, cls, title, body)
    rows = sorted(totals.items(), key=lambda kv: (-(kv[1][0] + kv[1][1]), kv[0]))
    for u, (calls, puts) in rows:
        if u not in touched:
            continue
        lean = ("more calls than puts" if calls > 1.25 * puts else
                "more puts than calls" if puts > 1.25 * calls else "calls and puts about even")
        day = now // DAY
        title = "%s\ncall and put premium today: calls %s, puts %s (%s)" % (u, money(calls), money(puts), lean)
        body = '{"underlying":%s,"calls":%.2f,"puts":%.2f}' % (json.dumps(u), calls, puts)
        out(event_id("balance|%s|%d" % (u, day)), day * DAY, half_away((calls - puts) * 100), 1, 4, title, body)


if __name__ == "__main__":
    main()
