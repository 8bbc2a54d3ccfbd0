#!/usr/bin/python3
"""Reference for the rotation backtest, written from the written rules with the standard
library only; it never runs the program's code.

Usage: bt_ref.py PANELS_JSON

PANELS_JSON: a list of panels, each {"calendar": [day...], "tickers": [...],
"months": [{"close": i, "entry": i, "exit": i or null, "day": d, "z": [[4 values]...],
"fwd": [...], "spy_fwd": x}], "models": [{"scores": [...], "ew": [...], "fitted": b}],
"prices": {ticker: [[day...], [close...]]}, "top_k": k, "cost_bp": c, "borrow_bp": b,
"min_names": n, "start": m}. NaN is written as null.

For each panel and each of the fourteen variants and the two benchmarks it prints one
line (the bootstrap bounds only for every tenth panel, the others print nan): "book NAME|months|sum of monthly returns|sum of daily returns|sum of turnover|
cost_total|borrow_total|invested|unpriced|sharpe|boot_low|boot_high|max_drawdown|
max_drawdown_days", then one line per IC row "ic NAME|n|mean|t" and one per sector leg
"leg TICKER|top_n|top_mean|bottom_n|bottom_mean". Numbers are repr() of doubles.
"""
import bisect
import json
import math
import sys

NAN = float("nan")
R12 = 3.4641016151377544
M64 = (1 << 64) - 1


def num(v):
    return NAN if v is None else v


def close(p, ticker, day):
    # the panel's answers kept in the panel: the books ask for the same closes again and again
    kept = p.setdefault("_closes", {})
    key = (ticker, day)
    if key in kept:
        return kept[key]
    kept[key] = found = close_of(p, ticker, day)
    return found


def close_of(p, ticker, day):
    if ticker not in p["prices"]:
        return None
    d, c = p["prices"][ticker]
    n = bisect.bisect_right(d, day)
    if n == 0 or day - d[n - 1] > 5:
        return None
    return c[n - 1]


def ranks(v):
    o = sorted(range(len(v)), key=lambda i: v[i])
    r = [0.0] * len(v)
    a = 0
    while a < len(o):
        b = a
        while b + 1 < len(o) and v[o[b + 1]] == v[o[a]]:
            b += 1
        for k in range(a, b + 1):
            r[o[k]] = (a + b) / 2 + 1
        a = b + 1
    return r


def spearman(x, y):
    pairs = [(a, b) for a, b in zip(x, y) if math.isfinite(a) and math.isfinite(b)]
    if len(pairs) < 3:
        return NAN
    rx = ranks([a for a, _ in pairs])
    ry = ranks([b for _, b in pairs])
    n = len(pairs)
    mx = sum(rx) / n
    my = sum(ry) / n
    c = sum((a - mx) * (b - my) for a, b in zip(rx, ry))
    sx = sum((a - mx) ** 2 for a in rx)
    sy = sum((b - my) ** 2 for b in ry)
    return c / math.sqrt(sx * sy) if sx > 0 and sy > 0 else NAN


def month_ic(p, e, scores):
    m = p["months"][e]
    if m["exit"] is None or not math.isfinite(m["spy_fwd"]):
        return None, 0
    ex = [f - m["spy_fwd"] for f in m["fwd"]]
    c = sum(1 for a, b in zip(scores, ex) if math.isfinite(a) and math.isfinite(b))
    if c < p["min_names"]:
        return None, c
    ic = spearman(scores, ex)
    return (ic if math.isfinite(ic) else None), c


def gate_open(p, m):
    d = p["months"][m]
    if "wf_ics" not in p:  # a month's IC depends on that month alone
        p["wf_ics"] = [month_ic(p, e, p["models"][e]["scores"])[0] for e in range(len(p["months"]))]
    ics = []
    for e, me in enumerate(p["months"]):
        if me["exit"] is None or me["exit"] > d["close"]:
            continue
        ic = p["wf_ics"][e]
        if ic is not None:
            ics.append(ic)
    n = len(ics)
    if n < 24:
        return False
    mu = sum(ics) / n
    sd = math.sqrt(sum((x - mu) ** 2 for x in ics) / (n - 1))
    return sd > 0 and mu / (sd / math.sqrt(n)) > 1


def order_desc(cand, scores):
    # highest first, ties in ticker order (a stable sort on the negated key)
    return sorted(cand, key=lambda s: (-scores[s], -math.copysign(1, scores[s]) if scores[s] == 0 else 0))


def target(p, m, spec):
    kind, f, long_only, gated = spec
    if gated and not gate_open(p, m):
        return []
    mo = p["months"][m]
    if kind == "feature":
        scores = [z[f] for z in mo["z"]]
    elif kind == "ew":
        scores = p["models"][m]["ew"]
    else:
        scores = p["models"][m]["scores"]
    fill = p["calendar"][mo["entry"]]
    cand = [s for s in range(min(len(scores), len(p["tickers"])))
            if math.isfinite(scores[s]) and close(p, p["tickers"][s], fill) is not None]
    if len(cand) < p["min_names"]:
        return []
    cand = order_desc(cand, scores)
    n = len(cand)
    k = min(n // 2, p["top_k"])
    if k == 0:
        return []
    if long_only:
        return [(s, 1 / k) for s in cand[:k]]
    return [(s, 0.5 / k) for s in cand[:k]] + [(s, -0.5 / k) for s in cand[n - k:]]


def run(p, target_of):
    months = p["months"]
    last = None
    for i in range(len(months) - 1, -1, -1):
        if months[i]["exit"] is not None:
            last = i
            break
    out = dict(daily=[], monthly=[], turnover=[], cost=0.0, borrow=0.0, invested=0, unpriced=0)
    start = p["start"]
    if last is None or last < start:
        return out
    first_day, last_day = months[start]["entry"], months[last]["exit"]
    held = []  # [sector, weight]
    g = 1.0
    nxt = start
    open_m = None
    cal = p["calendar"]
    tick = lambda s: "SPY" if s < 0 else p["tickers"][s]
    for t in range(first_day, last_day + 1):
        rets = [0.0] * len(held)
        gross = 0.0
        if t != first_day:
            for i, (s, w) in enumerate(held):
                a = close(p, tick(s), cal[t])
                b = close(p, tick(s), cal[t - 1])
                if a is not None and b is not None:
                    rets[i] = a / b - 1
                gross += w * rets[i]
        short = 0.0
        for s, w in held:
            if w < 0:
                short += -w
        charge = short * p["borrow_bp"] / 10000 / 252
        out["borrow"] += charge
        r = gross - charge
        if 1 + r > 0 and math.isfinite(r):
            held = [[s, w * (1 + rets[i]) / (1 + r)] for i, (s, w) in enumerate(held)]
        else:
            held = [[s, 0.0] for s, w in held]
        g *= 1 + r
        if nxt <= last and t == months[nxt]["entry"]:
            if open_m is not None:
                out["monthly"].append(g - 1)
            for s, w in held:
                if w != 0 and s >= 0 and close(p, tick(s), cal[t]) is None:
                    out["unpriced"] += 1
            tg = target_of(nxt)
            T = 0.0
            for s, w in tg:
                hw = 0.0
                for hs, x in held:
                    if hs == s:
                        hw = x
                T += abs(w - hw)
            for hs, x in held:
                if all(hs != s for s, _ in tg):
                    T += abs(x)
            c = p["cost_bp"] * T / 10000
            out["cost"] += c
            out["turnover"].append(T / 2)
            if tg:
                out["invested"] += 1
            held = [[s, w] for s, w in tg]
            g = 1 - c
            r = (1 + r) * (1 - c) - 1
            open_m = nxt
            nxt += 1
        if open_m is not None:
            out["daily"].append(r)
    if open_m is not None:
        out["monthly"].append(g - 1)
    return out


def sharpe_of(r):
    n = len(r)
    r0 = r[0] if n else None
    if n < 2 or all(x == r0 for x in r):
        return 0.0
    m = sum(r) / n
    v = sum([(x - m) ** 2 for x in r]) / (n - 1)
    return m / math.sqrt(v) * R12 if v > 0 else 0.0


# The splitmix64 draws from seed 1592590337, in order; every bootstrap starts from the
# same seed, so the stream is drawn once and its head shared.
_DRAWS = []
_DRAW_STATE = [1592590337]


def splitmix_draws(count):
    seed = _DRAW_STATE[0]
    while len(_DRAWS) < count:
        seed = (seed + 0x9E3779B97F4A7C15) & M64
        z = ((seed ^ (seed >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        _DRAWS.append(z ^ (z >> 31))
    _DRAW_STATE[0] = seed
    return _DRAWS


def stats(run_out, bootstrap):
    r = run_out["monthly"]
    n = len(r)
    sh = sharpe_of(r)
    lo = hi = NAN
    if n >= 6 and bootstrap:
        # Blocks of three months drawn with splitmix64 from seed 1592590337, wrapping
        # round the end of the series, until n months are drawn (the last block cut).
        ring = r + r[:3]
        blocks = (n + 2) // 3
        z = splitmix_draws(2000 * blocks)
        v = []
        for b in range(0, 2000 * blocks, blocks):
            s = []
            for d in z[b:b + blocks]:
                j = d % n
                s.extend(ring[j:j + 3])
            del s[n:]
            v.append(sharpe_of(s))
        v.sort()

        def pt(p):
            x = p * 1999
            i = math.floor(x)
            f = x - i
            return v[i] + f * (v[i + 1] - v[i])
        lo, hi = pt(0.025), pt(0.975)
    eq = peak = 1.0
    run_len = mdd_days = 0
    mdd = 0.0
    for d in run_out["daily"]:
        eq *= 1 + d
        if eq >= peak:
            peak = eq
            run_len = 0
        else:
            run_len += 1
            mdd_days = max(mdd_days, run_len)
            dd = 1 - eq / peak
            if dd > mdd:
                mdd = dd
    return sh, lo, hi, mdd, mdd_days


VARIANTS = []
for lo_flag, side in ((False, "long-short"), (True, "long-only")):
    for f, name in enumerate(("mom_12_1", "rev_1", "rs_3m", "regime_rank")):
        VARIANTS.append((name + " " + side, ("feature", f, lo_flag, False)))
    VARIANTS.append(("equal-weight composite " + side, ("ew", 0, lo_flag, False)))
    VARIANTS.append(("walk-forward composite " + side, ("wf", 0, lo_flag, False)))
VARIANTS.append(("walk-forward composite long-short, evidence-gated", ("wf", 0, False, True)))
VARIANTS.append(("walk-forward composite long-only, evidence-gated", ("wf", 0, True, True)))


def fmt(x):
    return repr(float(x))


def main():
    panels = json.load(open(sys.argv[1]))
    for index, p in enumerate(panels):
        for m in p["months"]:
            m["z"] = [[num(v) for v in z] for z in m["z"]]
            m["fwd"] = [num(v) for v in m["fwd"]]
            m["spy_fwd"] = num(m["spy_fwd"])
        for mo in p["models"]:
            mo["scores"] = [num(v) for v in mo["scores"]]
            mo["ew"] = [num(v) for v in mo["ew"]]
        books = [(name, run(p, lambda m, s=spec: target(p, m, s))) for name, spec in VARIANTS]
        fill_price = lambda m, s: close(p, p["tickers"][s], p["calendar"][p["months"][m]["entry"]])
        books.append(("SPY buy-and-hold", run(p, lambda m: [(-1, 1.0)])))

        def ew_book(m):
            priced = [s for s in range(len(p["tickers"])) if fill_price(m, s) is not None]
            return [(s, 1.0 / len(priced)) for s in priced]
        books.append(("equal-weight sectors", run(p, ew_book)))
        for name, b in books:
            sh, lo, hi, mdd, mdd_days = stats(b, index % 10 == 0)
            print("book " + "|".join([name, str(len(b["monthly"])), fmt(sum(b["monthly"])), fmt(sum(b["daily"])),
                                      fmt(sum(b["turnover"])), fmt(b["cost"]), fmt(b["borrow"]), str(b["invested"]),
                                      str(b["unpriced"]), fmt(sh), fmt(lo), fmt(hi), fmt(mdd), str(mdd_days)]))
        rows = [("mom_12_1", lambda e: [z[0] for z in p["months"][e]["z"]]),
                ("rev_1", lambda e: [z[1] for z in p["months"][e]["z"]]),
                ("rs_3m", lambda e: [z[2] for z in p["months"][e]["z"]]),
                ("regime_rank", lambda e: [z[3] for z in p["months"][e]["z"]]),
                ("equal-weight composite", lambda e: p["models"][e]["ew"]),
                ("walk-forward composite", lambda e: p["models"][e]["scores"])]
        for name, scores_of in rows:
            ics = []
            for e in range(len(p["months"])):
                ic, _ = month_ic(p, e, scores_of(e))
                if ic is not None:
                    ics.append(ic)
            n = len(ics)
            mean = sum(ics) / n if n else NAN
            t = 0.0
            if n >= 2:
                sd = math.sqrt(sum((x - mean) ** 2 for x in ics) / (n - 1))
                t = mean / (sd / math.sqrt(n)) if sd > 0 else 0.0
            print("ic " + "|".join([name, str(n), fmt(mean), fmt(t)]))
        top = {t: [] for t in p["tickers"]}
        bottom = {t: [] for t in p["tickers"]}
        for m in range(p["start"], len(p["months"])):
            mo = p["months"][m]
            if mo["exit"] is None:
                continue
            scores = p["models"][m]["scores"]
            real = []
            for s, tk in enumerate(p["tickers"]):
                entry = close(p, tk, p["calendar"][mo["entry"]])
                x = NAN
                if entry is not None and tk in p["prices"]:
                    d, c = p["prices"][tk]
                    n = bisect.bisect_right(d, p["calendar"][mo["exit"]])
                    if n > 0:
                        x = c[n - 1] / entry - 1 - mo["spy_fwd"]
                real.append(x)
            cand = [s for s in range(min(len(scores), len(p["tickers"])))
                    if math.isfinite(scores[s]) and math.isfinite(real[s])]
            if len(cand) < p["min_names"]:
                continue
            cand = order_desc(cand, scores)
            n = len(cand)
            k = min(n // 2, p["top_k"])
            for s in cand[:k]:
                top[p["tickers"][s]].append(100 * real[s])
            for s in cand[n - k:]:
                bottom[p["tickers"][s]].append(100 * real[s])
        for tk in p["tickers"]:
            a, b = top[tk], bottom[tk]
            print("leg " + "|".join([tk, str(len(a)), fmt(sum(a) / len(a) if a else NAN), str(len(b)),
                                     fmt(sum(b) / len(b) if b else NAN)]))


if __name__ == "__main__":
    main()
