#!/usr/bin/python3
"""Reference for the option chain reader and its analysis, written from the written rules
with numpy/scipy and zoneinfo; it never runs the program's code.

Usage: chain_ref.py SEED N_CONTRACTS OUTDIR

Writes OUTDIR/reply.json, a generated broker chain reply (absent fields, -999 greeks,
unquoted and crossed contracts, integer numbers), and OUTDIR/expected.txt with the
analysis the reply must give, one "name value" line each ("none" for an absent value):
  retrieved <ms>
  spot|rate|rate_source|dividend <value>
  contracts <n>
  expiry <i> text|days|years|atm|skew|straddle|move|callvol|putvol|calloi|putoi|smile <value>
  ratio volume|oi <value>
  check <k> count|median|p90|medrel <value>       (k: delta gamma vega theta price iv)
  series ATM_IV_30D|ATM_IV_60D|ATM_IV_90D|SKEW25_30D <value>
"""
import datetime
import json
import math
import os
import random
import sys
from zoneinfo import ZoneInfo

from scipy.optimize import brentq

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bsm_ref import greeks  # noqa: E402
from bsm_ref import price as bsm  # noqa: E402

NY = ZoneInfo("America/New_York")


def years_to_expiry(text, retrieved_ms):
    try:
        d = datetime.date.fromisoformat(text)
    except ValueError:
        return 0.0001
    close = datetime.datetime(d.year, d.month, d.day, 16, 0, tzinfo=NY)
    ms = int(close.timestamp()) * 1000
    return max((ms - retrieved_ms) / 31557600000.0, 0.0001)


def interp(points, x):
    if not points:
        return None
    p = sorted(points, key=lambda t: t[0])
    if len(p) == 1 or x <= p[0][0]:
        return p[0][1]
    for i in range(1, len(p)):
        if not p[i][0] < x:
            (x0, y0), (x1, y1) = p[i - 1], p[i]
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0)
    return p[-1][1]


def generate(seed, n, retrieved_ms):
    rnd = random.Random(seed)
    spot = 512.37
    base = datetime.date(2026, 11, 2)
    offsets = [4, 11, 18, 25, 46, 74, 109, 137, 228]
    per_side = max(1, n // (2 * len(offsets)))
    root = {"symbol": "SPY", "status": "SUCCESS", "underlying": {"mark": None, "last": spot, "close": 510.0},
            "underlyingPrice": None, "dividendYield": 1.2}
    if seed % 2:
        root["interestRate"] = 4.35
    r = root.get("interestRate", 4.0) / 100
    q = 0.012
    for side, put in (("callExpDateMap", False), ("putExpDateMap", True)):
        m = {}
        for off in offsets:
            exp = (base + datetime.timedelta(days=off)).isoformat()
            T = years_to_expiry(exp, retrieved_ms)
            strikes = {}
            for j in range(per_side):
                K = round(spot * (0.62 + 0.76 * j / max(per_side - 1, 1)), 1)
                if K == int(K) and rnd.random() < 0.5:
                    key = "%d.0" % int(K)
                else:
                    key = repr(K)
                iv = 14 + 30 * (K / spot - 1) ** 2 - 6 * (K / spot - 1) + 2 * math.sqrt(max(T, 1e-4))
                c = {"putCall": "PUT" if put else "CALL", "symbol": "SPY%s%s%s" % (exp, "P" if put else "C", key),
                     "daysToExpiration": off if rnd.random() < 0.9 else float(off), "multiplier": 100}
                v = iv / 100
                price = bsm(put, spot, K, T, r, q, v)
                d, g, ve, th, _ = greeks(put, spot, K, T, r, q, v)
                spread = max(0.01, price * 0.02)
                noise = lambda s: s * (1 + rnd.uniform(-0.01, 0.01))
                c["bid"] = round(max(price - spread / 2, 0.0), 2)
                c["ask"] = round(price + spread / 2, 2)
                if rnd.random() < 0.03:
                    c["bid"], c["ask"] = c["ask"] + 0.05, c["bid"]  # crossed
                c["last"] = round(price, 2)
                c["mark"] = round(price, 2)
                c["volatility"] = round(noise(iv), 3)
                c["delta"] = round(noise(d), 3)
                c["gamma"] = round(noise(g), 4)
                c["theta"] = round(noise(th / 365), 4)
                c["vega"] = round(noise(ve / 100), 4)
                c["rho"] = 0.1
                c["totalVolume"] = rnd.randint(0, 5000)
                c["openInterest"] = float(rnd.randint(0, 20000))
                c["inTheMoney"] = (K < spot) != put
                for f in ("bid", "ask", "delta", "gamma", "vega", "theta", "volatility", "totalVolume", "multiplier"):
                    if rnd.random() < 0.02:
                        del c[f]
                for f in ("volatility", "delta", "gamma", "vega", "theta"):
                    if f in c and rnd.random() < 0.02:
                        c[f] = -999.0
                strikes.setdefault(key, []).append(c)
            m["%s:%d" % (exp, off)] = strikes
        root[side] = m
    root["callExpDateMap"]["2026-11-09:7"] = "not an object"
    return root


def num(v):
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return None
    v = float(v)
    return v if math.isfinite(v) else None


def model(v):
    v = num(v)
    return v if v is not None and v > -990 else None


def read(root):
    out = []
    for side, call in (("callExpDateMap", True), ("putExpDateMap", False)):
        for ekey, strikes in root.get(side, {}).items():
            if not isinstance(strikes, dict):
                continue
            exp = ekey.split(":")[0]
            for skey, arr in strikes.items():
                try:
                    K = float(skey)
                except ValueError:
                    continue
                for e in arr:
                    out.append({"call": call, "K": K, "exp": exp, "days": e.get("daysToExpiration", -1),
                                "bid": num(e.get("bid")), "ask": num(e.get("ask")),
                                "vol": model(e.get("volatility")), "delta": model(e.get("delta")),
                                "gamma": model(e.get("gamma")), "theta": model(e.get("theta")),
                                "vega": model(e.get("vega")), "tv": num(e.get("totalVolume")) or 0.0,
                                "oi": num(e.get("openInterest")) or 0.0})
    return out


def valid(c):
    return c["bid"] is not None and c["ask"] is not None and c["bid"] > 0 and c["bid"] <= c["ask"]


def mid(c):
    return (c["bid"] + c["ask"]) / 2


def solve(put, S, K, T, r, q, m):
    lo, hi = bsm(put, S, K, T, r, q, 1e-6), bsm(put, S, K, T, r, q, 10.0)
    if not (lo + (m + 1) * 1e-13 < m < hi):
        return None
    return brentq(lambda s: bsm(put, S, K, T, r, q, s) - m, 1e-6, 10.0, xtol=1e-15, rtol=1e-15, maxiter=500)


def stats(a, rel):
    a, rel = sorted(a), sorted(rel)
    n = len(a)
    if n == 0:
        return (0, 0.0, 0.0, rel[len(rel) // 2] if rel else 0.0)
    i90 = math.floor((n - 1) * 0.9 + 0.5)
    return (n, a[n // 2], a[i90], rel[len(rel) // 2] if rel else 0.0)


def expiry_rows(cs, S, retrieved):
    """Per expiry, in label order: its text, broker days, years, ATM IV, 25-delta skew,
    straddle, one-sigma move, the four totals and its smile contracts."""
    rows = []
    for e in sorted(set(c["exp"] for c in cs)):
        ec = [c for c in cs if c["exp"] == e]
        T = years_to_expiry(e, retrieved)
        smile = sorted([c for c in ec if valid(c) and c["vol"] and c["vol"] > 0 and
                        ((c["call"] and c["K"] >= S) or (not c["call"] and c["K"] < S))], key=lambda c: c["K"])
        near = sorted([(c["K"], c["vol"]) for c in ec if valid(c) and c["vol"] and c["vol"] > 0 and
                       abs(c["K"] / S - 1) < 0.08], key=lambda p: p[0])
        fold = []
        for k, v in near:
            if fold and fold[-1][0] == k:
                fold[-1] = (k, (fold[-1][1] + v) / 2)
            else:
                fold.append((k, v))
        atm = interp(fold, S) if len(fold) >= 2 and fold[0][0] <= S <= fold[-1][0] else None
        best = None
        for c in ec:
            if not c["call"] or not valid(c):
                continue
            p = next((p for p in ec if not p["call"] and p["K"] == c["K"] and valid(p)), None)
            if p is not None and (best is None or abs(c["K"] - S) < abs(best[0]["K"] - S)):
                best = (c, p)
        puts = [(abs(c["delta"]), c["vol"]) for c in smile if not c["call"] and c["delta"] is not None]
        calls = [(c["delta"], c["vol"]) for c in smile if c["call"] and c["delta"] is not None]
        ok = lambda pts: len(pts) >= 2 and min(p[0] for p in pts) <= 0.25 <= max(p[0] for p in pts)
        rows.append({
            "text": e, "days": int(ec[0]["days"]), "T": T, "atm": atm,
            "skew": interp(puts, 0.25) - interp(calls, 0.25) if ok(puts) and ok(calls) else None,
            "straddle": mid(best[0]) + mid(best[1]) if best else None,
            "move": S * atm / 100 * math.sqrt(T) if atm is not None else None,
            "cv": sum(c["tv"] for c in ec if c["call"]), "pv": sum(c["tv"] for c in ec if not c["call"]),
            "co": sum(c["oi"] for c in ec if c["call"]), "po": sum(c["oi"] for c in ec if not c["call"]),
            "smile": smile})
    return rows


def main():
    seed, n, outdir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    retrieved = int(datetime.datetime(2026, 11, 2, 15, 0, tzinfo=datetime.timezone.utc).timestamp()) * 1000
    root = generate(seed, n, retrieved)
    open(os.path.join(outdir, "reply.json"), "w").write(json.dumps(root))
    cs = read(root)
    S = root["underlying"]["last"]
    rate = root.get("interestRate", 4.0)
    r, q = rate / 100, root["dividendYield"] / 100
    lines = ["retrieved %d" % retrieved, "spot %r" % S, "rate %r" % rate,
             "rate_source %s" % ("venue" if "interestRate" in root else "assumed"), "contracts %d" % len(cs)]
    fmt = lambda v: "none" if v is None else repr(float(v))
    tot = [0.0, 0.0, 0.0, 0.0]
    atm_points, skew_points = [], []
    for i, x in enumerate(expiry_rows(cs, S, retrieved)):
        for j, v in enumerate((x["cv"], x["pv"], x["co"], x["po"])):
            tot[j] += v
        for name, v in (("text", x["text"]), ("days", str(x["days"])), ("years", fmt(x["T"])), ("atm", fmt(x["atm"])),
                        ("skew", fmt(x["skew"])), ("straddle", fmt(x["straddle"])), ("move", fmt(x["move"])),
                        ("callvol", fmt(x["cv"])), ("putvol", fmt(x["pv"])), ("calloi", fmt(x["co"])),
                        ("putoi", fmt(x["po"])), ("smile", str(len(x["smile"])))):
            lines.append("expiry %d %s %s" % (i, name, v))
        if x["atm"] is not None and x["T"] * 365.25 > 0:
            atm_points.append((x["T"] * 365.25, x["atm"]))
        if x["skew"] is not None:
            skew_points.append((x["T"] * 365.25, x["skew"]))
    lines.append("ratio volume %s" % fmt(tot[1] / tot[0] if tot[0] > 0 else None))
    lines.append("ratio oi %s" % fmt(tot[3] / tot[2] if tot[2] > 0 else None))
    errs = {k: ([], []) for k in ("delta", "gamma", "vega", "theta", "price", "iv")}

    def add(k, broker, ours):
        a = abs(broker - ours)
        errs[k][0].append(a)
        if abs(broker) > 1e-6:
            errs[k][1].append(a / abs(broker) * 100)

    for c in cs:
        if not valid(c) or not c["vol"] or c["vol"] <= 0:
            continue
        T = years_to_expiry(c["exp"], retrieved)
        if T < 1 / 365.25 or abs(c["K"] / S - 1) > 0.35:
            continue
        put = not c["call"]
        v = c["vol"] / 100
        d, g, ve, th, _ = greeks(put, S, c["K"], T, r, q, v)
        if c["delta"] is not None: add("delta", c["delta"], d)
        if c["gamma"] is not None: add("gamma", c["gamma"], g)
        if c["vega"] is not None: add("vega", c["vega"], ve / 100)
        if c["theta"] is not None: add("theta", c["theta"], th / 365)
        add("price", mid(c), bsm(put, S, c["K"], T, r, q, v))
        iv = solve(put, S, c["K"], T, r, q, mid(c))
        if iv is not None:
            add("iv", c["vol"], 100 * iv)
    for k in ("delta", "gamma", "vega", "theta", "price", "iv"):
        st = stats(*errs[k])
        lines.append("check %s count %d" % (k, st[0]))
        for name, v in zip(("median", "p90", "medrel"), st[1:]):
            lines.append("check %s %s %r" % (k, name, float(v)))

    def atm_at(days):
        if len(atm_points) < 2 or not (min(p[0] for p in atm_points) <= days <= max(p[0] for p in atm_points)):
            return None
        w = interp([(d, v * v * d) for d, v in atm_points], days)
        return math.sqrt(w / max(days, 1e-9))

    for d in (30, 60, 90):
        lines.append("series ATM_IV_%dD %s" % (d, fmt(atm_at(d))))
    sk = (interp(skew_points, 30) if len(skew_points) >= 2 and
          min(p[0] for p in skew_points) <= 30 <= max(p[0] for p in skew_points) else None)
    lines.append("series SKEW25_30D %s" % fmt(sk))
    open(os.path.join(outdir, "expected.txt"), "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
