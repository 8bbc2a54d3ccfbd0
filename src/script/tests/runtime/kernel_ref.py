#!/usr/bin/python3
"""Reference indicators for the kernel tests, written from the standard
definitions with numpy. Missing values (NaN) follow the kernels' rules: a bar
with a missing source does not enter the window and the output holds.

stdin: a JSON list of jobs {"name", "numbers": [...], "series": [[bar values...] per bar]}
stdout: per job, one line per bar with the outputs as float.hex() ('nan' for NaN),
then a line "end".
"""
import json
import math
import sys

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

NAN = float("nan")


def held(valid_mask, compressed, nbars):
    """Spread values computed on the valid bars back over all bars, holding the last one."""
    out = np.full(nbars, NAN)
    last = NAN
    j = 0
    for i in range(nbars):
        if valid_mask[i]:
            last = compressed[j]
            j += 1
        out[i] = last
    return out


def sma_c(x, n):
    out = np.full(len(x), NAN)
    if len(x) >= n:
        out[n - 1:] = sliding_window_view(x, n).mean(axis=1)
    return out


def ema_c(x, n, a):
    """Seeded with the mean of the first n values of x (NaN-free)."""
    out = np.full(len(x), NAN)
    if len(x) >= n:
        v = np.mean(x[:n])
        out[n - 1] = v
        for i in range(n, len(x)):
            v = a * x[i] + (1 - a) * v
            out[i] = v
    return out


def wma_c(x, n):
    out = np.full(len(x), NAN)
    w = np.arange(1, n + 1, dtype=float)  # oldest 1 .. newest n
    if len(x) >= n:
        out[n - 1:] = sliding_window_view(x, n) @ w / (n * (n + 1) / 2)
    return out


def on_valid(f, x, *args):
    ok = ~np.isnan(x)
    return held(ok, f(x[ok], *args), len(x))


def ema_valid_chain(x, n, depth):
    """e1 over valid x, e2 over valid e1 values, ... (each held over invalid x)."""
    ok = ~np.isnan(x)
    xs = x[ok]
    a = 2 / (n + 1)
    es = []
    cur = xs
    for _ in range(depth):
        valid = ~np.isnan(cur)
        e = held(valid, ema_c(cur[valid], n, a), len(cur))
        es.append(e)
        cur = e
    return ok, es


def rsi(x, n):
    ok = ~np.isnan(x)
    xs = x[ok]
    out = np.full(len(xs), NAN)
    if len(xs) > n:
        d = np.diff(xs)
        up, dn = np.maximum(d, 0), np.maximum(-d, 0)
        g, l = ema_c(up, n, 1 / n), ema_c(dn, n, 1 / n)
        for i in range(len(d)):
            if not math.isnan(g[i]):
                out[i + 1] = (50.0 if g[i] == 0 else 100.0) if l[i] == 0 else 100 - 100 / (1 + g[i] / l[i])
    return held(ok, out, len(x))


def extreme(x, n, fn):
    """Per bar: extreme of the last n bars (NaN entries skipped), NaN before n bars."""
    out = np.full(len(x), NAN)
    for i in range(n - 1, len(x)):
        w = x[i - n + 1:i + 1]
        w = w[~np.isnan(w)]
        if len(w):
            out[i] = fn(w)
    return out


def stoch(h, l, c, k, ks, d):
    hh, ll = extreme(h, k, np.max), extreme(l, k, np.min)
    with np.errstate(all="ignore"):
        raw = np.where(hh == ll, NAN, 100 * (c - ll) / (hh - ll))
    ok = ~np.isnan(raw)
    kk = held(ok, sma_c(raw[ok], ks), len(raw))
    k2 = np.where(ok, kk, NAN)
    ok2 = ~np.isnan(k2)
    dd = held(ok2, sma_c(k2[ok2], d), len(k2))
    return np.stack([kk, dd], axis=1)


def cci(h, l, c, n):
    tp = (h + l + c) / 3
    ok = ~np.isnan(tp)
    t = tp[ok]
    out = np.full(len(t), NAN)
    for i in range(n - 1, len(t)):
        # The kernel sums newest to oldest; (tp - mean) cancels, so the order is kept.
        w = [float(v) for v in t[i - n + 1:i + 1][::-1]]
        s = 0.0
        for v in w:
            s += v
        m = s / n
        dev = 0.0
        for v in w:
            dev += abs(v - m)
        dev /= n
        out[i] = NAN if dev == 0 else (t[i] - m) / (0.015 * dev)
    return held(ok, out, len(tp))


def mfi(h, l, c, v, n):
    tp = (h + l + c) / 3
    pos, neg = [], []
    prev = NAN
    out = np.full(len(tp), NAN)
    for i in range(len(tp)):
        if not math.isnan(tp[i]) and not math.isnan(v[i]) and not math.isnan(prev):
            f = tp[i] * v[i]
            pos.append(f if tp[i] > prev else 0.0)
            neg.append(f if tp[i] < prev else 0.0)
        if not math.isnan(tp[i]):
            prev = tp[i]
        if len(pos) >= n:
            ps, ns = sum(pos[-n:]), sum(neg[-n:])
            out[i] = (50.0 if ps == 0 else 100.0) if ns == 0 else 100 - 100 / (1 + ps / ns)
    return out


def williams_r(h, l, c, n):
    hh, ll = extreme(h, n, np.max), extreme(l, n, np.min)
    with np.errstate(all="ignore"):
        return np.where(hh == ll, NAN, -100 * (hh - c) / (hh - ll))


def vwma(x, v, n):
    ok = ~np.isnan(x) & ~np.isnan(v)
    xs, vs = x[ok], v[ok]
    out = np.full(len(xs), NAN)
    if len(xs) >= n:
        num = sliding_window_view(xs * vs, n).sum(axis=1)
        den = sliding_window_view(vs, n).sum(axis=1)
        with np.errstate(all="ignore"):
            out[n - 1:] = np.where(den == 0, NAN, num / den)
    return held(ok, out, len(x))


def hma(x, n):
    ok = ~np.isnan(x)
    xs = x[ok]
    half, root = max(n // 2, 1), max(int(math.isqrt(n)), 1)
    d = 2 * wma_valid(xs, half) - wma_valid(xs, n)
    return held(ok, wma_valid(d, root), len(x))


def wma_valid(x, n):
    return on_valid(wma_c, x, n)


def nmax(a, b):
    """max that gives NaN when either side is NaN (WebAssembly's f64.max)."""
    return NAN if math.isnan(a) or math.isnan(b) else max(a, b)


def ema_held(x, n, a):
    return on_valid(ema_c, x, n, a)


def macd(x, fast, slow, signal):
    fe, se = ema_held(x, fast, 2 / (fast + 1)), ema_held(x, slow, 2 / (slow + 1))
    line = fe - se
    s = np.where(np.isnan(x), NAN, line)
    sg = ema_held(s, signal, 2 / (signal + 1))
    return np.stack([line, sg, line - sg], axis=1)


def lagged(x, n):
    old = np.full(len(x), NAN)
    old[n:] = x[:-n] if n else x
    return old


def roc(x, n):
    old = lagged(x, n)
    with np.errstate(all="ignore"):
        return np.where(old == 0, NAN, 100 * (x - old) / old)


def true_range(h, l, c):
    out = np.full(len(h), NAN)
    prev = NAN
    for i in range(len(h)):
        t = h[i] - l[i]
        if not math.isnan(prev):
            t = nmax(nmax(t, abs(h[i] - prev)), abs(l[i] - prev))
        out[i] = t
        if not math.isnan(c[i]):
            prev = c[i]
    return out


def window_stats(x, n):
    """Mean and population variance of the last n valid values, summed newest first as the kernel does."""
    ok = ~np.isnan(x)
    xs = [float(v) for v in x[ok]]
    mean, var = np.full(len(xs), NAN), np.full(len(xs), NAN)
    for i in range(n - 1, len(xs)):
        w = xs[i - n + 1:i + 1][::-1]
        s = 0.0
        for v in w:
            s += v
        m = s / n
        q = 0.0
        for v in w:
            q += (v - m) * (v - m)
        mean[i], var[i] = m, q / n
    return held(ok, mean, len(x)), held(ok, var, len(x))


def zscore(x, n):
    mean, var = window_stats(x, n)
    sd = np.sqrt(var)
    out = np.full(len(x), NAN)
    last = NAN
    for i in range(len(x)):
        if not math.isnan(x[i]):
            last = NAN if sd[i] == 0 else (x[i] - mean[i]) / sd[i]
        out[i] = last
    return out


def adx(h, l, c, n):
    ph = pl = pc = NAN
    tr, pdm, mdm = np.full(len(h), NAN), np.full(len(h), NAN), np.full(len(h), NAN)
    for i in range(len(h)):
        if not math.isnan(h[i]) and not math.isnan(l[i]) and not math.isnan(ph):
            up, down = h[i] - ph, pl - l[i]
            pdm[i] = up if up > down and up > 0 else 0.0
            mdm[i] = down if down > up and down > 0 else 0.0
            tr[i] = nmax(nmax(h[i] - l[i], abs(h[i] - pc)), abs(l[i] - pc))
        if not (math.isnan(h[i]) or math.isnan(l[i]) or math.isnan(c[i])):
            ph, pl, pc = h[i], l[i], c[i]
    atr, sp, sm = ema_held(tr, n, 1 / n), ema_held(pdm, n, 1 / n), ema_held(mdm, n, 1 / n)
    with np.errstate(all="ignore"):
        pdi = np.where(atr == 0, NAN, 100 * sp / atr)
        mdi = np.where(atr == 0, NAN, 100 * sm / atr)
        dx = np.where(~np.isnan(tr) & (pdi + mdi != 0), 100 * np.abs(pdi - mdi) / (pdi + mdi), NAN)
    return np.stack([ema_held(dx, n, 1 / n), pdi, mdi], axis=1)


def supertrend(f, h, l, c, n):
    atr = ema_held(true_range(h, l, c), n, 1 / n)
    lower = upper = trend = last = line = d_out = NAN
    out = np.full((len(h), 2), NAN)
    for i in range(len(h)):
        if not math.isnan(atr[i]) and not math.isnan(c[i]):
            hl2 = (h[i] + l[i]) / 2
            lo, hi = hl2 - f[i] * atr[i], hl2 + f[i] * atr[i]
            if not math.isnan(lower) and last > lower:
                lo = nmax(lo, lower)
            if not math.isnan(upper) and last < upper:
                hi = NAN if math.isnan(hi) else min(hi, upper)
            if math.isnan(trend):
                d = 1.0 if c[i] >= hl2 else -1.0
            elif trend == -1 and c[i] > upper:
                d = 1.0
            elif trend == 1 and c[i] < lower:
                d = -1.0
            else:
                d = trend
            line = lo if d == 1 else hi
            d_out, lower, upper, trend, last = d, lo, hi, d, c[i]
        out[i] = (line, d_out)
    return out


def extreme_at(x, n, maximum, offset):
    out = np.full(len(x), NAN)
    for i in range(n - 1, len(x)):
        best, where = NAN, NAN
        for j in range(n):
            v = x[i - j]
            if not math.isnan(v) and (math.isnan(best) or (v > best if maximum else v < best)):
                best, where = v, float(j)
        out[i] = where if offset else best
    return out


def window_sum(x, n):
    out = np.full(len(x), NAN)
    for i in range(n - 1, len(x)):
        w = x[i - n + 1:i + 1]
        w = w[~np.isnan(w)]
        out[i] = w.sum() if len(w) else NAN
    return out


def compare_prev(x, n, rising):
    out = np.zeros(len(x))
    for i in range(n, len(x)):
        prev = x[i - n:i]
        out[i] = float(all((x[i] > v) if rising else (x[i] < v) for v in prev) and not math.isnan(x[i]))
    return out


def percent_rank(x, n):
    out = np.full(len(x), NAN)
    for i in range(n, len(x)):
        if not math.isnan(x[i]):
            out[i] = 100.0 * sum(1 for v in x[i - n:i] if v <= x[i]) / n
    return out


def linreg(x, off, n):
    out = np.full(len(x), NAN)
    xs = np.arange(n, dtype=float)
    for i in range(n - 1, len(x)):
        y = x[i - n + 1:i + 1]
        if np.isnan(y).any():
            continue
        if n == 1:
            slope, icept = 0.0, y[0]
        else:
            slope, icept = np.polyfit(xs, y, 1)
        out[i] = icept + slope * ((n - 1) - off[i])
    return out


def correlation(a, b, n):
    ok = ~np.isnan(a) & ~np.isnan(b)
    av, bv = a[ok], b[ok]
    out = np.full(len(av), NAN)
    for i in range(n - 1, len(av)):
        wa, wb = av[i - n + 1:i + 1], bv[i - n + 1:i + 1]
        da, db = wa - wa.mean(), wb - wb.mean()
        den = math.sqrt((da * da).sum() * (db * db).sum())
        out[i] = NAN if den == 0 else (da * db).sum() / den
    return held(ok, out, len(a))


def obv(c, v):
    prev, total = NAN, 0.0
    out = np.zeros(len(c))
    for i in range(len(c)):
        if not (math.isnan(c[i]) or math.isnan(prev) or math.isnan(v[i])):
            total += v[i] if c[i] > prev else -v[i] if c[i] < prev else 0.0
        if not math.isnan(c[i]):
            prev = c[i]
        out[i] = total
    return out


def crosses(a, b, above, below):
    pa = pb = NAN
    out = np.zeros(len(a))
    for i in range(len(a)):
        up = a[i] > b[i] and pa <= pb
        down = a[i] < b[i] and pa >= pb
        out[i] = float((above and up) or (below and down))
        pa, pb = a[i], b[i]
    return out


def bars_since(c):
    counter = NAN
    out = np.full(len(c), NAN)
    for i in range(len(c)):
        if c[i] != 0:
            counter = 0.0
        elif not math.isnan(counter):
            counter += 1
        out[i] = counter
    return out


def value_when(c, x, occ):
    seen = []
    out = np.full(len(c), NAN)
    for i in range(len(c)):
        if c[i] != 0:
            seen.append(x[i])
        if len(seen) > occ:
            out[i] = seen[-1 - occ]
    return out


def pivot(x, left, right, maximum):
    w = left + right + 1
    out = np.full(len(x), NAN)
    for i in range(w - 1, len(x)):
        c = x[i - right]
        if math.isnan(c):
            continue
        others = [x[i - j] for j in range(w) if j != right and not math.isnan(x[i - j])]
        if all((c > v) if maximum else (c < v) for v in others):
            out[i] = c
    return out


def run(job):
    name, nums = job["name"], [int(v) for v in job["numbers"]]
    cols = np.array(job["series"], dtype=float).T if job["series"] else np.zeros((0, 0))
    n = nums[0] if nums else 0
    if name == "sma":
        out = on_valid(sma_c, cols[0], n)
    elif name == "ema":
        out = on_valid(ema_c, cols[0], n, 2 / (n + 1))
    elif name == "rma":
        out = on_valid(ema_c, cols[0], n, 1 / n)
    elif name == "wma":
        out = wma_valid(cols[0], n)
    elif name == "vwma":
        out = vwma(cols[0], cols[1], n)
    elif name == "hma":
        out = hma(cols[0], n)
    elif name in ("dema", "tema"):
        ok, es = ema_valid_chain(cols[0], n, 2 if name == "dema" else 3)
        comb = 2 * es[0] - es[1] if name == "dema" else (3 * es[0] - 3 * es[1]) + es[2]
        out = held(ok, comb, len(ok))
    elif name == "rsi":
        out = rsi(cols[0], n)
    elif name == "stoch":
        out = stoch(cols[0], cols[1], cols[2], nums[0], nums[1], nums[2])
    elif name == "cci":
        out = cci(cols[0], cols[1], cols[2], n)
    elif name == "mfi":
        out = mfi(cols[0], cols[1], cols[2], cols[3], n)
    elif name == "williams_r":
        out = williams_r(cols[0], cols[1], cols[2], n)
    elif name == "macd":
        out = macd(cols[0], nums[0], nums[1], nums[2])
    elif name == "roc":
        out = roc(cols[0], n)
    elif name in ("momentum", "change"):
        out = cols[0] - lagged(cols[0], n)
    elif name == "true_range":
        out = true_range(cols[0], cols[1], cols[2])
    elif name == "atr":
        out = ema_held(true_range(cols[0], cols[1], cols[2]), n, 1 / n)
    elif name in ("variance", "stdev"):
        var = window_stats(cols[0], n)[1]
        out = var if name == "variance" else np.sqrt(var)
    elif name == "zscore":
        out = zscore(cols[0], n)
    elif name == "bollinger":
        mid = on_valid(sma_c, cols[0], n)
        sd = np.sqrt(window_stats(cols[0], n)[1])
        out = np.stack([mid, mid + cols[1] * sd, mid - cols[1] * sd], axis=1)
    elif name == "keltner":
        mid = ema_held(cols[3], n, 2 / (n + 1))
        rng = ema_held(true_range(cols[1], cols[2], cols[3]), n, 1 / n)
        out = np.stack([mid, mid + cols[0] * rng, mid - cols[0] * rng], axis=1)
    elif name == "donchian":
        up, lo = extreme(cols[0], n, np.max), extreme(cols[1], n, np.min)
        out = np.stack([(up + lo) / 2, up, lo], axis=1)
    elif name == "adx":
        out = adx(cols[0], cols[1], cols[2], n)
    elif name == "supertrend":
        out = supertrend(cols[0], cols[1], cols[2], cols[3], n)
    elif name in ("highest", "lowest", "highest_bars", "lowest_bars"):
        out = extreme_at(cols[0], n, name.startswith("highest"), name.endswith("_bars"))
    elif name == "sum":
        out = window_sum(cols[0], n)
    elif name == "cum":
        out = np.cumsum(np.where(np.isnan(cols[0]), 0.0, cols[0]))
    elif name in ("rising", "falling"):
        out = compare_prev(cols[0], n, name == "rising")
    elif name == "percent_rank":
        out = percent_rank(cols[0], n)
    elif name == "linreg":
        out = linreg(cols[0], cols[1], n)
    elif name == "correlation":
        out = correlation(cols[0], cols[1], n)
    elif name == "obv":
        out = obv(cols[0], cols[1])
    elif name.startswith("crosses"):
        out = crosses(cols[0], cols[1], name != "crosses_below", name != "crosses_above")
    elif name == "bars_since":
        out = bars_since(cols[0])
    elif name == "value_when":
        out = value_when(cols[0], cols[1], n)
    elif name in ("pivot_high", "pivot_low"):
        out = pivot(cols[0], nums[0], nums[1], name == "pivot_high")
    else:
        sys.exit("no reference for " + name)
    out = np.asarray(out, dtype=float)
    if out.ndim == 1:
        out = out[:, None]
    for row in out:
        print(" ".join(float(v).hex() for v in row))
    print("end")


for j in json.load(sys.stdin):
    run(j)
