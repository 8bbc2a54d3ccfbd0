#!/usr/bin/python3
"""Reference values of the standard chart indicators, written from their
textual definitions alone (no project code).

Usage: indicators_ref.py BARS CASES
  BARS:  one bar a line, "number,start_ns,open,high,low,close,volume"
  CASES: one case a line, "name<TAB>settings JSON"
Writes "case output key value" lines for every finite value, values as repr().
Each bar is fed once; windows are plain lists, sums taken oldest first.
"""
import json
import math
import sys

import numpy as np

from indicators_ref_blocks import (NAN, Ema, Wilder, Win, count, highest_lowest, num, pstd, roc_window,
                                   sum_seq, trange, true_ranges, wmean, wwma)
from indicators_ref_levels import chandelier, ichimoku, linreg_kind, pivots, psar, supertrend, vwap_band


# ---- the indicators: each takes the bars and its parameters, returns one list
# of values (NaN for none) per output line.


def ma_kind(kind):
    def run(B, p):
        n = max(count(p["period"]), 1)
        out = []
        if kind == "wma":
            w = Win(n)
            for c in B["c"]:
                out.append(wwma(w, c))
        elif kind in ("dema", "tema"):
            e = [Ema(n), Ema(n), Ema(n)]
            for c in B["c"]:
                a = e[0].step(c)
                b = e[1].step(a) if num(a) else NAN
                if kind == "dema":
                    out.append(2 * a - b)
                else:
                    d = e[2].step(b) if num(b) else NAN
                    out.append(3 * a - 3 * b + d)
        else:  # hull
            h = 1 if n == 1 else n // 2
            r = max(math.isqrt(n), 1)
            wf, wh, wr = Win(n), Win(h), Win(r)
            for c in B["c"]:
                a = wwma(wf, c)
                b = wwma(wh, c)
                out.append(wwma(wr, 2 * b - a))
        return [out]

    return run


def t3(B, p):
    n = max(count(p["period"]), 1)
    f = p["volume_factor"]
    f2 = f * f
    f3 = f2 * f
    c1, c2, c3, c4 = -f3, 3 * f2 + 3 * f3, -6 * f2 - 3 * f - 3 * f3, 1 + 3 * f + 3 * f2 + f3
    es = [Ema(n) for _ in range(6)]
    out = []
    for c in B["c"]:
        r = []
        x = c
        for e in es:
            x = e.step(x) if num(x) else NAN
            r.append(x)
        out.append(c1 * r[5] + c2 * r[4] + c3 * r[3] + c4 * r[2] if num(r[5]) else NAN)
    return [out]


def zlema(B, p):
    n = max(count(p["period"]), 1)
    lag = (n - 1) // 2
    e = Ema(n)
    out = []
    C = B["c"]
    for i, c in enumerate(C):
        if i >= lag:
            out.append(e.step(2 * c - C[i - lag]))
        else:
            out.append(NAN)
    return [out]


def kama(B, p):
    n = count(p["period"])
    fast = 2.0 / (count(p["fast"]) + 1.0)
    slow = 2.0 / (count(p["slow"]) + 1.0)
    C = B["c"]
    value = NAN
    out = []
    for i, x in enumerate(C):
        if i < n:
            out.append(NAN)
            continue
        cs = C[i - n:i + 1]
        change = abs(cs[-1] - cs[0])
        vol = 0.0
        for j in range(1, n + 1):
            vol += abs(cs[j] - cs[j - 1])
        ratio = 0.0 if vol == 0 else change / vol
        sc = ratio * (fast - slow) + slow
        prev = value if num(value) else cs[-2]
        value = prev + (x - prev) * (sc * sc)
        out.append(value)
    return [out]


def mcginley(B, p):
    # The dynamic in IEEE arithmetic: a close of 0 divides by 0, the value is not
    # finite and not drawn, and the line starts again from a later close. Close and
    # line on opposite sides of 0, or a line on 0, start it again from the close.
    n = max(count(p["period"]), 1)
    value = np.float64(NAN)
    out = []
    with np.errstate(all="ignore"):
        for i, x in enumerate(B["c"]):
            x = np.float64(x)
            if np.isnan(value):
                value = x
            elif np.isfinite(value) and x != 0 and (value == 0 or x / value < 0):
                value = x
            else:
                r = x / value
                value = value + (x - value) / (np.float64(0.6) * n * (r * r * r * r))
            out.append(float(value) if i + 1 >= n and np.isfinite(value) else NAN)
    return [out]


def alma(B, p):
    n = max(count(p["period"]), 1)
    m = p["offset"] * (n - 1)
    q = n / p["sigma"]
    wts = [math.exp(-((i - m) * (i - m)) / (2 * q * q)) for i in range(n)]
    W = sum_seq(wts)
    C = B["c"]
    out = []
    for i in range(len(C)):
        if i + 1 < n:
            out.append(NAN)
            continue
        s = 0.0
        for j in range(n):
            s += wts[j] * C[i - n + 1 + j]
        out.append(s / W)
    return [out]


def vwma(B, p):
    n = max(count(p["period"]), 1)
    C, V = B["c"], B["v"]
    out = []
    for i in range(len(C)):
        if i + 1 < n:
            out.append(NAN)
            continue
        xv = sum_seq([C[j] * V[j] for j in range(i - n + 1, i + 1)])
        vv = sum_seq(V[i - n + 1:i + 1])
        out.append(xv / vv if vv != 0 else NAN)
    return [out]


def sma_of(xs, n):
    out = []
    for i in range(len(xs)):
        out.append(sum_seq(xs[i - n + 1:i + 1]) / n if i + 1 >= n else NAN)
    return out


def median_avg(B, p):
    n = max(count(p["period"]), 1)
    return [sma_of([(h + l) * 0.5 for h, l in zip(B["h"], B["l"])], n)]


def vwap(B, p):
    spv = sv = 0.0
    out = []
    for h, l, c, v in zip(B["h"], B["l"], B["c"], B["v"]):
        t = ((h + l) + c) / 3
        spv += t * v
        sv += v
        out.append(spv / sv if sv != 0 else NAN)
    return [out]


def bands_of(C, n, k):
    mid, up, lo = [], [], []
    for i in range(len(C)):
        if i + 1 < n:
            mid.append(NAN), up.append(NAN), lo.append(NAN)
            continue
        w = C[i - n + 1:i + 1]
        mean = sum_seq(w) / n
        sd = pstd(w)
        mid.append(mean), up.append(mean + k * sd), lo.append(mean - k * sd)
    return mid, up, lo


def bollinger(B, p):
    return list(bands_of(B["c"], max(count(p["period"]), 1), p["deviations"]))


def envelopes(B, p):
    n = max(count(p["period"]), 1)
    g = p["percent"] / 100
    mid = sma_of(B["c"], n)
    return [mid, [(1 + g) * m for m in mid], [(1 - g) * m for m in mid]]


def bb_percent(B, p):
    mid, up, lo = bands_of(B["c"], max(count(p["period"]), 1), p["deviations"])
    return [[(c - l) / (u - l) if num(m) and u != l else NAN for c, m, u, l in zip(B["c"], mid, up, lo)]]


def bb_width(B, p):
    mid, up, lo = bands_of(B["c"], max(count(p["period"]), 1), p["deviations"])
    return [[(u - l) / m * 100 if num(m) and m != 0 else NAN for m, u, l in zip(mid, up, lo)]]


def stddev(B, p):
    n = max(count(p["period"]), 1)
    C = B["c"]
    return [[pstd(C[i - n + 1:i + 1]) if i + 1 >= n else NAN for i in range(len(C))]]


def atr(B, p):
    w = Wilder(count(p["period"]))
    return [[w.step(tr) for tr in true_ranges(B)]]


def keltner(B, p):
    e = Ema(count(p["period"]))
    w = Wilder(count(p["atr_period"]))
    m = p["multiplier"]
    mid, up, lo = [], [], []
    for c, tr in zip(B["c"], true_ranges(B)):
        a = e.step(c)
        r = w.step(tr)
        if num(a) and num(r):
            mid.append(a), up.append(a + m * r), lo.append(a - m * r)
        else:
            mid.append(NAN), up.append(NAN), lo.append(NAN)
    return [mid, up, lo]


def donchian(B, p):
    n = max(count(p["period"]), 1)
    H, L = B["h"], B["l"]
    up, lo, mid = [], [], []
    for i in range(len(H)):
        if i + 1 < n:
            up.append(NAN), lo.append(NAN), mid.append(NAN)
            continue
        hh, ll = max(H[i - n + 1:i + 1]), min(L[i - n + 1:i + 1])
        up.append(hh), lo.append(ll), mid.append((hh + ll) * 0.5)
    return [up, lo, mid]


def rsi_values(C, n):
    g, ls = Wilder(n), Wilder(n)
    out = []
    for i, c in enumerate(C):
        if i > 0:
            ch = c - C[i - 1]
            g.step(max(ch, 0.0))
            ls.step(max(-ch, 0.0))
        if math.isnan(g.value):
            out.append(NAN)
        elif ls.value == 0:
            out.append(100.0)
        else:
            out.append(100 - 100 / (1 + g.value / ls.value))
    return out


def rsi(B, p):
    return [rsi_values(B["c"], count(p["period"]))]


def in_range(B, n, flat, where):
    """where(close, highest high, lowest low) over the last n bars; `flat` when they are equal."""
    out = []
    for i, c in enumerate(B["c"]):
        if i + 1 < n:
            out.append(NAN)
            continue
        hh, ll = highest_lowest(B["h"], B["l"], i, n)
        out.append(flat if hh == ll else where(c, hh, ll))
    return out


def stochastic(B, p):
    K = in_range(B, max(count(p["period"]), 1), 50.0, lambda c, hh, ll: (c - ll) * 100 / (hh - ll))
    w = Win(max(count(p["smooth"]), 1))
    return [K, [wmean(w, k) for k in K]]


def williams_r(B, p):
    return [in_range(B, max(count(p["period"]), 1), -50.0, lambda c, hh, ll: (hh - c) * -100 / (hh - ll))]


def cci(B, p):
    n = max(count(p["period"]), 1)
    T = [(c + (l + h)) / 3 for h, l, c in zip(B["h"], B["l"], B["c"])]
    out = []
    for i in range(len(T)):
        if i + 1 < n:
            out.append(NAN)
            continue
        w = T[i - n + 1:i + 1]
        if all(t == w[0] for t in w):
            out.append(0.0)  # equal typical prices: no deviation at all
            continue
        mean = sum_seq(w) / n
        md = sum_seq([abs(t - mean) for t in w]) / n
        out.append(0.0 if md == 0 else (T[i] - mean) / (0.015 * md))
    return [out]


def change(percent):
    def run(B, p):
        n = count(p["period"])
        C = B["c"]
        out = []
        for i, c in enumerate(C):
            if i < n:
                out.append(NAN)
                continue
            old = C[i - n]
            if percent:
                out.append((c - old) * 100 / old if old != 0 else NAN)
            else:
                out.append(c - old)
        return [out]

    return run


def awesome(B, p):
    mids = [(h + l) * 0.5 for h, l in zip(B["h"], B["l"])]
    a, b = sma_of(mids, 5), sma_of(mids, 34)
    return [[x - y for x, y in zip(a, b)]]


def macd_like(percent):
    def run(B, p):
        f, s, g = Ema(count(p["fast"])), Ema(count(p["slow"])), Ema(count(p["signal"]))
        L, S, H = [], [], []
        for c in B["c"]:
            a, b = f.step(c), s.step(c)
            if percent:
                m = NAN if math.isnan(a) or math.isnan(b) or b == 0 else (a - b) * 100 / b
            else:
                m = a - b
            sig = g.step(m) if num(m) else NAN
            L.append(m), S.append(sig), H.append(m - sig)
        return [L, S, H]

    return run


def trix(B, p):
    n = count(p["period"])
    e1, e2, e3 = Ema(n), Ema(n), Ema(n)
    prev = NAN
    out = []
    for c in B["c"]:
        a = e1.step(c)
        b = e2.step(a) if num(a) else NAN
        d = e3.step(b) if num(b) else NAN
        if math.isnan(d):
            prev = NAN
            out.append(NAN)
            continue
        old, prev = prev, d
        out.append((d - old) * 100 / old if num(old) and old != 0 else NAN)
    return [out]


def adx(B, p):
    n = max(count(p["period"]), 1)
    H, L, C = B["h"], B["l"], B["c"]
    P, M, A = [NAN], [NAN], [NAN]
    trs, pdms, mdms = [], [], []
    dxs = []
    s_tr = s_p = s_m = 0.0
    adxv = NAN
    for i in range(1, len(C)):
        up, down = H[i] - H[i - 1], L[i - 1] - L[i]
        pdm = up if up > down and up > 0 else 0.0
        mdm = down if down > up and down > 0 else 0.0
        tr = trange(H[i], L[i], C[i - 1])
        trs.append(tr), pdms.append(pdm), mdms.append(mdm)
        k = len(trs)
        if k < n:
            P.append(NAN), M.append(NAN), A.append(NAN)
            continue
        if k == n:
            s_tr, s_p, s_m = sum_seq(trs[:-1]) + tr, sum_seq(pdms[:-1]) + pdm, sum_seq(mdms[:-1]) + mdm
        else:
            s_tr = s_tr - s_tr / n + tr
            s_p = s_p - s_p / n + pdm
            s_m = s_m - s_m / n + mdm
        pdi = 0.0 if s_tr == 0 else 100 * s_p / s_tr
        mdi = 0.0 if s_tr == 0 else 100 * s_m / s_tr
        dx = 0.0 if pdi + mdi == 0 else 100 * abs(pdi - mdi) / (pdi + mdi)
        dxs.append(dx)
        if len(dxs) == n:
            adxv = (sum_seq(dxs[:-1]) + dx) / n
        elif len(dxs) > n:
            adxv = (adxv * (n - 1) + dx) / n
        P.append(pdi), M.append(mdi), A.append(adxv)
    return [P, M, A]


def aroon(B, p):
    n = count(p["period"])
    d = max(n, 1)
    H, L = B["h"], B["l"]
    U, D, O = [], [], []
    for i in range(len(H)):
        if i < n:
            U.append(NAN), D.append(NAN), O.append(NAN)
            continue
        hs, ls = H[i - n:i + 1], L[i - n:i + 1]
        ih = max(j for j in range(n + 1) if hs[j] == max(hs))
        il = max(j for j in range(n + 1) if ls[j] == min(ls))
        u, dn = 100 * ih / d, 100 * il / d
        U.append(u), D.append(dn), O.append(u - dn)
    return [U, D, O]


def obv(B, p):
    total = 0.0
    out = []
    C, V = B["c"], B["v"]
    for i in range(len(C)):
        if i > 0:
            if C[i] > C[i - 1]:
                total += V[i]
            elif C[i] < C[i - 1]:
                total -= V[i]
        out.append(total)
    return [out]


def mf_multiplier(h, l, c):
    return 0.0 if h == l else ((c - h) + (c - l)) / (h - l)


def adl(B, p):
    total = 0.0
    out = []
    for h, l, c, v in zip(B["h"], B["l"], B["c"], B["v"]):
        total += mf_multiplier(h, l, c) * v
        out.append(total)
    return [out]


def cmf(B, p):
    n = max(count(p["period"]), 1)
    MF = [mf_multiplier(h, l, c) * v for h, l, c, v in zip(B["h"], B["l"], B["c"], B["v"])]
    V = B["v"]
    out = []
    for i in range(len(V)):
        if i + 1 < n:
            out.append(NAN)
            continue
        sv = sum_seq(V[i - n + 1:i + 1])
        out.append(0.0 if sv == 0 else sum_seq(MF[i - n + 1:i + 1]) / sv)
    return [out]


def mfi(B, p):
    n = max(count(p["period"]), 1)
    T = [(c + (l + h)) / 3 for h, l, c in zip(B["h"], B["l"], B["c"])]
    V = B["v"]
    pos, neg = [], []
    out = [NAN]
    for i in range(1, len(T)):
        f = T[i] * V[i]
        pos.append(f if T[i] > T[i - 1] else 0.0)
        neg.append(f if T[i] < T[i - 1] else 0.0)
        if len(pos) < n:
            out.append(NAN)
            continue
        sp, sn = sum_seq(pos[-n:]), sum_seq(neg[-n:])
        out.append(100.0 if sn == 0 else 100 - 100 / (1 + sp / sn))
    return [out]


def force(B, p):
    e = Ema(count(p["period"]))
    C, V = B["c"], B["v"]
    return [[NAN] + [e.step((C[i] - C[i - 1]) * V[i]) for i in range(1, len(C))]]


def tsi(B, p):
    r, s = count(p["long"]), count(p["short"])
    e1, e2, e3, e4 = Ema(r), Ema(s), Ema(r), Ema(s)
    C = B["c"]
    out = [NAN]
    for i in range(1, len(C)):
        m = C[i] - C[i - 1]
        a = e1.step(m)
        nume = e2.step(a) if num(a) else NAN
        b = e3.step(abs(m))
        den = e4.step(b) if num(b) else NAN
        out.append(nume * 100 / den if num(nume) and num(den) and den != 0 else NAN)
    return [out]


def cmo(B, p):
    n = max(count(p["period"]), 1)
    C = B["c"]
    G = [NAN] + [max(C[i] - C[i - 1], 0.0) for i in range(1, len(C))]
    Ls = [NAN] + [max(C[i - 1] - C[i], 0.0) for i in range(1, len(C))]
    out = []
    for i in range(len(C)):
        if i < n:
            out.append(NAN)
            continue
        su, sd = sum_seq(G[i - n + 1:i + 1]), sum_seq(Ls[i - n + 1:i + 1])
        out.append(0.0 if su + sd == 0 else (su - sd) * 100 / (su + sd))
    return [out]


def kst(B, p):
    rocs = [roc_window(10), roc_window(15), roc_window(20), roc_window(30)]
    avgs = [Win(10), Win(10), Win(10), Win(15)]
    sig = Win(9)
    K, S = [], []
    for c in B["c"]:
        m = [wmean(avgs[j], rocs[j](c)) for j in range(4)]
        k = m[0] + 2 * m[1] + 3 * m[2] + 4 * m[3]
        K.append(k), S.append(wmean(sig, k))
    return [K, S]


def coppock(B, p):
    a, b = roc_window(count(p["long"])), roc_window(count(p["short"]))
    w = Win(max(count(p["wma"]), 1))
    return [[wwma(w, a(c) + b(c)) for c in B["c"]]]


def dpo(B, p):
    n = count(p["period"])
    lag = n // 2 + 1
    mean = sma_of(B["c"], max(n, 1))
    C = B["c"]
    return [[C[i - lag] - mean[i] if i >= lag and num(mean[i]) else NAN for i in range(len(C))]]


def stoch_rsi(B, p):
    r = rsi_values(B["c"], max(count(p["period"]), 1))
    k, a, d = max(count(p["stoch"]), 1), max(count(p["smooth_k"]), 1), max(count(p["smooth_d"]), 1)
    valid = [x for x in r if num(x)]
    first = len(r) - len(valid)
    raws = []
    for j in range(len(valid)):
        if j + 1 < k:
            raws.append(NAN)
            continue
        w = valid[j - k + 1:j + 1]
        lo, hi = min(w), max(w)
        raws.append(0.0 if hi == lo else (valid[j] - lo) * 100 / (hi - lo))
    wk, wd = Win(a), Win(d)
    K = [wmean(wk, x) for x in raws]
    D = [wmean(wd, x) for x in K]
    return [[NAN] * first + K, [NAN] * first + D]


def ultimate(B, p):
    H, L, C = B["h"], B["l"], B["c"]
    BP, TR = [NAN], [NAN]
    for i in range(1, len(C)):
        lo = min(C[i - 1], L[i])
        BP.append(C[i] - lo)
        TR.append(max(C[i - 1], H[i]) - lo)
    out = []
    for i in range(len(C)):
        if i < 28:
            out.append(NAN)
            continue
        s = {}
        for n in (7, 14, 28):
            s[n] = (sum_seq(BP[i - n + 1:i + 1]), sum_seq(TR[i - n + 1:i + 1]))
        with np.errstate(divide="ignore", invalid="ignore"):
            r = [np.float64(s[n][0]) / np.float64(s[n][1]) for n in (7, 14, 28)]
            out.append(float((r[0] * 4 + r[1] * 2 + r[2]) * 100 / 7))
    return [out]


def elder(B, p):
    e = Ema(count(p["period"]))
    bull, bear = [], []
    for h, l, c in zip(B["h"], B["l"], B["c"]):
        x = e.step(c)
        bull.append(h - x), bear.append(l - x)
    return [bull, bear]


def eom(B, p):
    n = max(count(p["period"]), 1)
    H, L, V = B["h"], B["l"], B["v"]
    w = Win(n)
    out = [NAN]
    for i in range(1, len(H)):
        mid, pm = (H[i] + L[i]) * 0.5, (H[i - 1] + L[i - 1]) * 0.5
        e = 0.0 if V[i] == 0 or H[i] == L[i] else (mid - pm) / (V[i] / (H[i] - L[i]))
        out.append(wmean(w, e))
    return [out]


def chaikin_osc(B, p):
    f, s = Ema(count(p["fast"])), Ema(count(p["slow"]))
    total = 0.0
    out = []
    for h, l, c, v in zip(B["h"], B["l"], B["c"], B["v"]):
        total += 0.0 if h == l else ((c - h) + (c - l)) / (h - l) * v
        out.append(f.step(total) - s.step(total))
    return [out]


def vol_osc(B, p):
    f, s = Ema(count(p["fast"])), Ema(count(p["slow"]))
    out = []
    for v in B["v"]:
        a, b = f.step(v), s.step(v)
        out.append(NAN if math.isnan(a) or math.isnan(b) or b == 0 else (a - b) * 100 / b)
    return [out]


def vol_sma(B, p):
    return [sma_of(B["v"], max(count(p["period"]), 1))]


def hist_vol(B, p):
    n = max(count(p["period"]), 2)
    C = np.array(B["c"])
    with np.errstate(divide="ignore", invalid="ignore"):
        R = np.log(C[1:] / C[:-1])
    out = [NAN]
    for j in range(len(R)):
        if j + 1 < n:
            out.append(NAN)
            continue
        w = [float(x) for x in R[j - n + 1:j + 1]]
        if not all(math.isfinite(x) for x in w):
            out.append(NAN)
            continue
        mean = sum_seq(w) / n
        q = 0.0
        for x in w:
            q += (x - mean) * (x - mean)
        out.append(math.sqrt(q / (n - 1)) * 100)
    return [out]


def zscore(B, p):
    n = max(count(p["period"]), 1)
    C = B["c"]
    out = []
    for i in range(len(C)):
        if i + 1 < n:
            out.append(NAN)
            continue
        w = C[i - n + 1:i + 1]
        sd, mean = pstd(w), sum_seq(w) / n
        out.append(0.0 if sd == 0 else (C[i] - mean) / sd)
    return [out]


def mass_index(B, p):
    e1, e2 = Ema(count(p["ema"])), Ema(count(p["ema"]))
    w = Win(max(count(p["sum"]), 1))
    out = []
    for h, l in zip(B["h"], B["l"]):
        m1 = e1.step(h - l)
        m2 = e2.step(m1) if num(m1) else NAN
        if num(m2) and m2 != 0:
            w.push(m1 / m2)
            out.append(w.total() if w.full() else NAN)
        else:
            out.append(NAN)
    return [out]


def vortex(B, p):
    n = max(count(p["period"]), 1)
    H, L, C = B["h"], B["l"], B["c"]
    UP = [NAN] + [abs(H[i] - L[i - 1]) for i in range(1, len(H))]
    DN = [NAN] + [abs(L[i] - H[i - 1]) for i in range(1, len(H))]
    TR = [NAN] + [trange(H[i], L[i], C[i - 1]) for i in range(1, len(H))]
    P, M = [], []
    for i in range(len(H)):
        if i < n:
            P.append(NAN), M.append(NAN)
            continue
        st = sum_seq(TR[i - n + 1:i + 1])
        if st == 0:
            P.append(NAN), M.append(NAN)
            continue
        P.append(sum_seq(UP[i - n + 1:i + 1]) / st)
        M.append(sum_seq(DN[i - n + 1:i + 1]) / st)
    return [P, M]


# name -> (parameter defaults in order, computation)
TABLE = {
    "wma": ({"period": 20}, ma_kind("wma")),
    "dema": ({"period": 20}, ma_kind("dema")),
    "tema": ({"period": 20}, ma_kind("tema")),
    "hma": ({"period": 20}, ma_kind("hma")),
    "vwma": ({"period": 20}, vwma),
    "median_avg": ({"period": 20}, median_avg),
    "vwap": ({}, vwap),
    "bollinger": ({"period": 20, "deviations": 2}, bollinger),
    "keltner": ({"period": 20, "atr_period": 10, "multiplier": 2}, keltner),
    "donchian": ({"period": 20}, donchian),
    "atr": ({"period": 14}, atr),
    "stddev": ({"period": 20}, stddev),
    "bb_percent": ({"period": 20, "deviations": 2}, bb_percent),
    "bb_width": ({"period": 20, "deviations": 2}, bb_width),
    "rsi": ({"period": 14}, rsi),
    "macd": ({"fast": 12, "slow": 26, "signal": 9}, macd_like(False)),
    "stochastic": ({"period": 14, "smooth": 3}, stochastic),
    "williams_r": ({"period": 14}, williams_r),
    "cci": ({"period": 20}, cci),
    "roc": ({"period": 12}, change(True)),
    "momentum": ({"period": 10}, change(False)),
    "trix": ({"period": 15}, trix),
    "awesome": ({}, awesome),
    "adx": ({"period": 14}, adx),
    "aroon": ({"period": 25}, aroon),
    "obv": ({}, obv),
    "mfi": ({"period": 14}, mfi),
    "cmf": ({"period": 20}, cmf),
    "adl": ({}, adl),
    "force": ({"period": 13}, force),
    "kama": ({"period": 10, "fast": 2, "slow": 30}, kama),
    "mcginley": ({"period": 14}, mcginley),
    "zlema": ({"period": 20}, zlema),
    "alma": ({"period": 9, "offset": 0.85, "sigma": 6}, alma),
    "t3": ({"period": 5, "volume_factor": 0.7}, t3),
    "envelopes": ({"period": 20, "percent": 2.5}, envelopes),
    "linreg": ({"period": 20}, linreg_kind("line")),
    "linreg_channel": ({"period": 20, "deviations": 2}, linreg_kind("channel")),
    "linreg_slope": ({"period": 20}, linreg_kind("slope")),
    "chandelier": ({"period": 22, "multiplier": 3}, chandelier),
    "ichimoku_lines": ({}, ichimoku(False)),
    "ichimoku_cloud": ({}, ichimoku(True)),
    "psar": ({"step": 0.02, "maximum": 0.2}, psar),
    "supertrend": ({"period": 10, "multiplier": 3}, supertrend),
    "pivots_classic": ({}, pivots(False)),
    "pivots_fib": ({}, pivots(True)),
    "session_vwap": ({}, vwap_band(False)),
    "anchored_vwap": ({"anchor": 0}, vwap_band(True)),
    "stoch_rsi": ({"period": 14, "stoch": 14, "smooth_k": 3, "smooth_d": 3}, stoch_rsi),
    "ppo": ({"fast": 12, "slow": 26, "signal": 9}, macd_like(True)),
    "ultimate": ({}, ultimate),
    "vortex": ({"period": 14}, vortex),
    "dpo": ({"period": 20}, dpo),
    "coppock": ({"long": 14, "short": 11, "wma": 10}, coppock),
    "kst": ({}, kst),
    "elder": ({"period": 13}, elder),
    "zscore": ({"period": 20}, zscore),
    "hist_vol": ({"period": 20}, hist_vol),
    "mass_index": ({"ema": 9, "sum": 25}, mass_index),
    "cmo": ({"period": 14}, cmo),
    "tsi": ({"long": 25, "short": 13}, tsi),
    "vol_sma": ({"period": 20}, vol_sma),
    "vol_osc": ({"fast": 5, "slow": 10}, vol_osc),
    "chaikin_osc": ({"fast": 3, "slow": 10}, chaikin_osc),
    "eom": ({"period": 14}, eom),
}
OUTPUTS = {"linreg": 1, "linreg_slope": 1}


def main():
    bars = {"n": [], "t": [], "o": [], "h": [], "l": [], "c": [], "v": []}
    with open(sys.argv[1]) as f:
        for line in f:
            n, t, o, h, l, c, v = line.strip().split(",")
            bars["n"].append(int(n))
            bars["t"].append(int(t))
            for k, x in zip("ohlcv", (o, h, l, c, v)):
                bars[k].append(float(int(x)))
    out = []
    with open(sys.argv[2]) as f:
        for idx, line in enumerate(f):
            name, settings = line.rstrip("\n").split("\t", 1)
            defaults, fn = TABLE[name]
            given = json.loads(settings)
            params = {k: float(given.get(k, d)) for k, d in defaults.items()}
            lines = fn(bars, params)[: OUTPUTS.get(name, 3)]
            for k, series in enumerate(lines):
                for key, val in zip(bars["n"], series):
                    if val is not None and math.isfinite(val):
                        out.append("%d %d %d %r" % (idx, k, key, val))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
