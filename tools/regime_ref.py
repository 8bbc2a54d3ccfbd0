#!/usr/bin/python3
"""Reference for the regime views, written from the written rules (the standard library
and numpy only); it never runs the program's code.

Usage:
  regime_ref.py nowcasts ROWS_JSONL CUTOFF...   growth and inflation nowcasts per cutoff
  regime_ref.py engine ROWS_JSONL CUTOFF       the month readings, factor rows and GDP reading
  regime_ref.py kmeans ROWS_CSV K SEED          k-means++ and Lloyd passes
  regime_ref.py hmm ROWS_CSV K                  Baum-Welch with k-means starts

ROWS_JSONL: the sample lake's rows, one JSON object a line; the rows of source alfred
are the vintages. ROWS_CSV: one feature row a line, four numbers separated by commas.

nowcasts prints, per cutoff and kind (growth, then inflation), either
"KIND CUTOFF error TEXT" or "KIND CUTOFF ok CHANGE RATE WINDOW_START WINDOW_END" followed
by one line per usable component "  LABEL|CHANGE|VOL|UNITS|CONTRIBUTION|RATE" and one
per left-out component "  - LABEL: REASON"; numbers as repr(), an absent rate "none".
engine prints "gdp" with the reading or its text, "rows_used N", "first_month NS" (or
"none"), "counts" with TEXT=N per quadrant in byte order, one "month NS READING" line per
grid month of the last 24 (NS, the growth and inflation changes or "none", the
reading), and one "row INDEX G F GR IR" line per factor row.
kmeans prints "inertia X", "sizes A B ..", one "centroid a b c d" line per cluster
(%.17g) and "labels ..". hmm prints "loglik X", "bic X", "iterations N", then per state
"initial", "transition", "mean", "variance" lines (%.17g).
"""
import datetime
import json
import math
import struct
import sys

NS_DAY = 86400000000000
NAN = float("nan")


def civil(ns):
    day = ns // NS_DAY
    return datetime.date(1970, 1, 1) + datetime.timedelta(days=day)


def month_key(o):
    d = civil(o["ps"])
    return 12 * d.year + d.month - 1


def week_key(o):
    return (o["pe"] // NS_DAY) // 7


def quarter_key(o):
    d = civil(o["ps"])
    return 4 * d.year + (d.month - 1) // 3


def load_book(path):
    book = {}
    with open(path) as f:
        for line in f:
            r = json.loads(line)
            if r["source"] != "alfred" or r["status"] != 0 or r["value"] is None:
                continue
            v = float(r["value"])
            if not math.isfinite(v):
                continue
            sid = r["key"].split("|")[0]
            book.setdefault(sid, []).append({
                "ps": r["period_start"], "pe": r["period_end"], "value": v,
                "pub": max(r["published_at"], r["vintage_at"]), "vint": r["vintage_at"],
                "archived": r["publication"] == 0})
    for obs in book.values():
        obs.sort(key=lambda o: (o["ps"], o["pub"], o["vint"]))  # stable
    return book


def at_cutoff(book, sid, cutoff, lower, key):
    out = []
    obs = book.get(sid, [])
    groups = {}
    order = []
    for o in obs:
        if o["ps"] < lower:
            continue
        if o["ps"] not in groups:
            groups[o["ps"]] = None
            order.append(o["ps"])
        if o["pub"] > cutoff:
            continue
        k = groups[o["ps"]]
        if k is None or o["vint"] > k["vint"] or (o["vint"] == k["vint"] and o["pub"] >= k["pub"]):
            groups[o["ps"]] = o
    for ps in order:
        k = groups[ps]
        if k is not None:
            e = dict(k)
            e["key"] = key(k)
            out.append(e)
    return out


def index(series):
    d = {}
    for p in series:
        d[p["key"]] = p  # the later of a repeated key
    return d


def ann3(series):
    idx = index(series)
    out = []
    for p in series:
        t = idx.get(p["key"] - 3)
        if t is None or not (p["value"] > 0) or not (t["value"] > 0):
            continue
        r = p["value"] / t["value"]
        q = r * r
        e = dict(p)
        e["value"] = (q * q - 1) * 100
        out.append(e)
    return out


COMPONENTS = [
    ("g", "ann", "PAYEMS", "Payrolls", 1.0, 3, 75, True, True),
    ("g", "ann", "INDPRO", "Industrial production", 1.0, 3, 75, True, True),
    ("g", "rrs", "", "Real retail sales", 1.0, 3, 75, True, True),
    ("g", "claims", "", "Initial claims (inverted)", -1.0, 13, 21, True, False),
    ("g", "unrate", "", "Unemployment rate (inverted)", -1.0, 3, 75, False, False),
    ("i", "ann", "CPIAUCSL", "CPI", 1.0, 3, 75, True, True),
    ("i", "ann", "CPILFESL", "Core CPI", 1.0, 3, 75, True, True),
    ("i", "ann", "PCEPILFE", "Core PCE", 1.0, 3, 75, True, True),
]


def rate_series(book, tr, sid, cutoff):
    lower = cutoff - 4392 * NS_DAY
    m = lambda i: at_cutoff(book, i, cutoff, lower, month_key)
    if tr == "ann":
        return ann3(m(sid))
    if tr == "rrs":
        g = index(ann3(m("CPIAUCSL")))
        out = []
        for p in ann3(m("RSXFS")):
            if p["key"] in g:
                e = dict(p)
                e["value"] = p["value"] - g[p["key"]]["value"]
                out.append(e)
        return out
    if tr == "claims":
        s = at_cutoff(book, "ICSA", cutoff, lower, week_key)
        idx = index(s)

        def avg(w):
            if not all(k in idx for k in (w, w - 1, w - 2, w - 3)):
                return None
            t = 0.0
            for k in (w, w - 1, w - 2, w - 3):
                t += idx[k]["value"]
            return t * 0.25
        out = []
        for p in s:
            a, b = avg(p["key"]), avg(p["key"] - 52)
            if a is None or b is None or not (b > 0):
                continue
            e = dict(p)
            e["value"] = (a / b - 1) * 100
            out.append(e)
        return out
    return m("UNRATE")


def svar(xs):
    if len(xs) < 2:
        return NAN
    s = 0.0
    for x in xs:
        s += x
    mean = s / len(xs)
    ss = 0.0
    for x in xs:
        ss += (x - mean) * (x - mean)
    return ss / (len(xs) - 1)


def posfin(v):
    return math.isfinite(v) and v > 0


def nowcast(book, kind, cutoff):
    usable, left = [], []
    earliest = None
    total = 0
    for (k, tr, sid, label, sign, lb, stale, has_rate, annualised) in COMPONENTS:
        if k != kind:
            continue
        total += 1
        s = rate_series(book, tr, sid, cutoff)
        if not s:
            left.append((label, "no observations recorded"))
            continue
        n = s[-1]
        diff = cutoff - n["pe"]
        days = abs(diff) // NS_DAY * (1 if diff >= 0 else -1)
        if days > stale:
            left.append((label, "stale: newest observation ended %d days before the cutoff (limit %d)" % (days, stale)))
            continue
        idx = index(s)
        if n["key"] - lb not in idx:
            left.append((label, "no observation one lookback earlier"))
            continue
        w = 520 if lb == 13 else 120
        ch, lv = [], []
        for p in s:
            if p["key"] <= n["key"] - w or p["key"] - lb not in idx:
                continue
            ch.append((p["value"] - idx[p["key"] - lb]["value"]) * sign)
            lv.append(p["value"] * sign)
        var = svar(ch)
        if len(ch) < 36 or not posfin(var):
            left.append((label, "too little history for a volatility"))
            continue
        vol = math.sqrt(var)
        change = (n["value"] - idx[n["key"] - lb]["value"]) * sign
        lvar = svar(lv)
        level_vol = math.sqrt(lvar) if has_rate and posfin(lvar) else NAN
        then = idx[n["key"] - lb]
        earliest = then["ps"] if earliest is None else min(earliest, then["ps"])
        usable.append({"label": label, "vol": vol, "change": change, "units": change / vol,
                       "rate": n["value"] * sign if has_rate else None, "level_vol": level_vol,
                       "ann": annualised, "pe": n["pe"]})
    minimum = 3 if kind == "g" else 2
    if len(usable) < minimum:
        return "error %d of %d components usable, need %d. %s" % (
            len(usable), total, minimum, "; ".join("%s: %s" % e for e in left)), [], []

    def mean_of(items, f):
        ann = [f(u) for u in items if u["ann"]]
        vals = ann if ann else [f(u) for u in items]
        t = 0.0
        for v in vals:
            t += v
        return t / len(vals)
    V = mean_of(usable, lambda u: u["vol"])
    change = 0.0
    for u in usable:
        u["contribution"] = u["units"] * V / len(usable)
        change += u["contribution"]
    items = [u for u in usable if u["rate"] is not None and posfin(u["level_vol"])]
    rate = None
    if len(items) >= minimum:
        L = mean_of(items, lambda u: u["level_vol"])
        t = 0.0
        for u in items:
            t += u["rate"] / u["level_vol"]
        rate = t / len(items) * L
    wend = min(u["pe"] for u in usable)
    wstart = min(earliest, wend)
    head = "ok %r %s %d %d" % (change, "none" if rate is None else repr(rate), wstart, wend)
    return head, usable, left


def cmd_nowcasts(path, cutoffs):
    book = load_book(path)
    for c in cutoffs:
        for kind, name in (("g", "growth"), ("i", "inflation")):
            head, usable, left = nowcast(book, kind, c)
            print("%s %d %s" % (name, c, head))
            for u in usable:
                print("  %s|%r|%r|%r|%r|%s" % (u["label"], u["change"], u["vol"], u["units"], u["contribution"],
                                              "none" if u["rate"] is None else repr(u["rate"])))
            for label, reason in left:
                print("  - %s: %s" % (label, reason))


M64 = (1 << 64) - 1


class Xorshift:
    def __init__(self, seed):
        self.s = (seed | 1) & M64

    def next(self):
        s = self.s
        s ^= s >> 12
        s ^= (s << 25) & M64
        s ^= s >> 27
        self.s = s
        return (s * 0x2545F4914F6CDD1D) & M64

    def uniform(self):
        return (self.next() >> 11) * 2.0 ** -53


def total_key(v):
    b = struct.unpack("<Q", struct.pack("<d", v))[0]
    return (~b) & M64 if b >> 63 else b | (1 << 63)


def sqd(a, b):
    d = 0.0
    for j in range(4):
        d += (a[j] - b[j]) * (a[j] - b[j])
    return d


def kmeans(rows, k, seed):
    n = len(rows)
    rng = Xorshift(seed)
    cents = [list(rows[rng.next() % n])]
    while len(cents) < k:
        D = []
        for x in rows:
            m = math.inf
            for c in cents:
                d = sqd(x, c)
                if not math.isnan(d) and d < m:
                    m = d
            D.append(m)
        W = 0.0
        for d in D:
            W += d
        target = rng.uniform() * W
        chosen = n - 1
        for i, d in enumerate(D):
            if d >= target:
                chosen = i
                break
            target -= d
        cents.append(list(rows[chosen]))
    labels = [None] * n
    for _ in range(200):
        changed = False
        for i, x in enumerate(rows):
            best, bd = 0, sqd(x, cents[0])
            for c in range(1, k):
                d = sqd(x, cents[c])
                if total_key(d) < total_key(bd):
                    best, bd = c, d
            if labels[i] != best:
                changed = True
                labels[i] = best
        for c in range(k):
            members = [rows[i] for i in range(n) if labels[i] == c]
            if members:
                s = [0.0] * 4
                for x in members:
                    for j in range(4):
                        s[j] += x[j]
                cents[c] = [s[j] / len(members) for j in range(4)]
        if not changed:
            break
    inertia = 0.0
    for i, x in enumerate(rows):
        inertia += sqd(x, cents[labels[i]])
    order = sorted(range(k), key=lambda c: (total_key(cents[c][0]), total_key(cents[c][1])))
    renum = {old: new for new, old in enumerate(order)}
    labels = [renum[l] for l in labels]
    sizes = [labels.count(c) for c in range(k)]
    return [cents[c] for c in order], labels, sizes, inertia


def read_csv(path):
    with open(path) as f:
        return [[float(v) for v in line.split(",")] for line in f if line.strip()]


def g17(v):
    return "%.17g" % v


def cmd_kmeans(path, k, seed):
    cents, labels, sizes, inertia = kmeans(read_csv(path), k, seed)
    print("inertia", g17(inertia))
    print("sizes", *sizes)
    for c in cents:
        print("centroid", *[g17(v) for v in c])
    print("labels", *labels)


def hmm(rows, K):
    import numpy as np
    X = np.array(rows, dtype=float)
    n = len(rows)
    logn = math.log(n)
    kept = None
    for r in range(4):
        seed = ((r + 1) * 0xD1B54A32D192ED03) & M64
        cents, labels, sizes, _ = kmeans(rows, K, seed)
        mu = np.array(cents, dtype=float)
        var = np.zeros((K, 4))
        for s in range(K):
            members = X[[i for i in range(n) if labels[i] == s]]
            cnt = len(members) if len(members) else 1
            var[s] = np.maximum(((members - mu[s]) ** 2).sum(axis=0) / cnt if len(members) else 0.0, 0.02)
        pi = np.full(K, 1.0 / K)
        A = np.full((K, K), 0.15 / (K - 1) if K > 1 else 0.85)
        np.fill_diagonal(A, 0.85)
        prev = -math.inf
        passes = 0
        while True:
            logd = -0.5 * (np.log(2 * 3.141592653589793 * var)[None, :, :] +
                           (X[:, None, :] - mu[None, :, :]) ** 2 / var[None, :, :]).sum(axis=2)
            top = logd.max(axis=1)
            em = np.exp(logd - top[:, None])
            alpha = np.zeros((n, K))
            c = np.zeros(n)
            for t in range(n):
                a = pi * em[0] if t == 0 else (alpha[t - 1] @ A) * em[t]
                c[t] = max(a.sum(), 1e-300)
                alpha[t] = a / c[t]
            ll = float((np.log(c) + top).sum())
            beta = np.ones((n, K))
            for t in range(n - 1, 0, -1):
                beta[t - 1] = A @ (em[t] * beta[t]) / c[t]
            gs = np.maximum((alpha * beta).sum(axis=1), 1e-300)
            gamma = alpha * beta / gs[:, None]
            xi = np.zeros((K, K))
            for t in range(n - 1):
                xi += A * np.outer(alpha[t], em[t + 1] * beta[t + 1] / c[t + 1])
            passes += 1
            if abs(ll - prev) < 1e-7:
                break
            prev = ll
            pi = gamma[0].copy()
            A = xi / np.maximum(xi.sum(axis=1), 1e-300)[:, None]
            A = np.maximum(A, 1e-6)
            A = A / A.sum(axis=1)[:, None]
            w = np.maximum(gamma.sum(axis=0), 1e-9)
            mu = (gamma.T @ X) / w[:, None]
            var = np.maximum(np.stack([(gamma[:, s:s + 1] * (X - mu[s]) ** 2).sum(axis=0) for s in range(K)]) /
                             w[:, None], 0.02)
            if passes >= 300:
                break
        order = sorted(range(K), key=lambda s: (total_key(mu[s][0]), total_key(mu[s][1])))
        fit = {"ll": ll, "bic": (K * K + 8 * K - 1) * logn - 2 * ll, "it": passes, "pi": pi[order],
               "A": A[np.ix_(order, order)], "mu": mu[order], "var": var[order]}
        if math.isfinite(ll) and (kept is None or ll > kept["ll"]):
            kept = fit
    return kept


def cmd_hmm(path, K):
    fit = hmm(read_csv(path), K)
    print("loglik", g17(fit["ll"]))
    print("bic", g17(fit["bic"]))
    print("iterations", fit["it"])
    for s in range(K):
        print("initial", g17(fit["pi"][s]))
        print("transition", *[g17(v) for v in fit["A"][s]])
        print("mean", *[g17(v) for v in fit["mu"][s]])
        print("variance", *[g17(v) for v in fit["var"][s]])


def month_grid(cutoff):
    d = civil(cutoff)
    out = []
    y, m = 2000, 2
    while (y, m) <= (d.year, d.month):
        out.append((datetime.date(y, m, 1) - datetime.date(1970, 1, 1)).days * NS_DAY)
        m += 1
        if m == 13:
            y, m = y + 1, 1
    return out


def reading(book, at):
    heads = [nowcast(book, k, at)[0] for k in ("g", "i")]
    changes = " ".join(h.split(" ")[1] if h.startswith("ok") else "none" for h in heads)
    text, row = month_reading(heads, at)
    return changes + " " + text, text, row


def month_reading(heads, at):
    if any(h.startswith("error") for h in heads):
        side = ["ok" if h.startswith("ok") else h[len("error "):] for h in heads]
        return "growth: %s; inflation: %s" % tuple(side), None
    vals = []
    for h, name in zip(heads, ("growth", "inflation")):
        _, change, rate, ws, we = h.split(" ")
        change, ws, we = float(change), int(ws), int(we)
        if not math.isfinite(change):
            return "nonfinite factor value", None
        age = at - we
        if ws > we or we > at:
            return "invalid factor evidence: sample window exceeds cutoff or is reversed", None
        if age > 75 * NS_DAY:
            return "%s_nowcast_change is stale: newest input is %d days old" % (name, age // NS_DAY), None
        vals.append((change, rate))
    g, f = vals[0][0], vals[1][0]
    if g == 0 or f == 0:
        q = "Neutral"
    elif g > 0:
        q = "Goldilocks" if f < 0 else "Reflation"
    else:
        q = "Stagflation" if f > 0 else "Deflation"
    row = None if "none" in (vals[0][1], vals[1][1]) else (g, f, float(vals[0][1]), float(vals[1][1]))
    return q, row


def gdp(book, cutoff):
    lst = at_cutoff(book, "GDPC1", cutoff, cutoff - 4000 * NS_DAY, quarter_key)
    if not lst:
        return "no GDPC1 recorded"
    n = lst[-1]
    age = cutoff - n["pe"]
    if age >= 151 * NS_DAY:
        return "stale: newest quarter ended %d days ago" % (age // NS_DAY)
    prev = [p for p in lst if p["key"] == n["key"] - 1]
    if not prev:
        return "no previous quarter"
    r = n["value"] / prev[0]["value"]
    q = r * r
    return "%r %d %d" % ((q * q - 1) * 100, n["pe"], n["pub"])


def cmd_engine(path, cutoff):
    book = load_book(path)
    grid = month_grid(cutoff)
    counts = {}
    rows = []
    texts = []
    for i, m in enumerate(grid):
        line, text, row = reading(book, m)
        texts.append(line)
        if text in ("Goldilocks", "Reflation", "Stagflation", "Deflation", "Neutral"):
            counts[text] = counts.get(text, 0) + 1
        if row is not None:
            rows.append((i, row))
    print("gdp", gdp(book, cutoff))
    print("rows_used", len(rows))
    print("first_month", grid[rows[0][0]] if rows else "none")
    print("counts", " ".join("%s=%d" % (k, counts[k]) for k in sorted(counts)))
    for m, t in list(zip(grid, texts))[-24:]:
        print("month", m, t)
    for i, row in rows:
        print("row", i, *[repr(v) for v in row])


if __name__ == "__main__":
    if sys.argv[1] == "nowcasts":
        cmd_nowcasts(sys.argv[2], [int(a) for a in sys.argv[3:]])
    elif sys.argv[1] == "engine":
        cmd_engine(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "kmeans":
        cmd_kmeans(sys.argv[2], int(sys.argv[3]), int(sys.argv[4], 0))
    elif sys.argv[1] == "hmm":
        cmd_hmm(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown command " + sys.argv[1])
