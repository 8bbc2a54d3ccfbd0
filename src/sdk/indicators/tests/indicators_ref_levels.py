"""Reference price levels and stops: regression lines, pivots, VWAP bands,
parabolic SAR, supertrend, chandelier exits and Ichimoku."""
import math

from indicators_ref_blocks import NAN, Wilder, count, highest_lowest, num, sum_seq, true_ranges

def linreg_kind(kind):
    def run(B, p):
        n = max(count(p["period"]), 2)
        dev = p["deviations"] if kind == "channel" else 0.0
        C = B["c"]
        E, U, Lo = [], [], []
        for i in range(len(C)):
            if i + 1 < n:
                E.append(NAN), U.append(NAN), Lo.append(NAN)
                continue
            y = C[i - n + 1:i + 1]
            xm = (n - 1) * 0.5
            ym = sum_seq(y) / n
            sxx = sxy = 0.0
            for x in range(n):
                sxx += (x - xm) * (x - xm)
                sxy += (y[x] - ym) * (x - xm)
            b = sxy / sxx
            if kind == "slope":
                E.append(b), U.append(NAN), Lo.append(NAN)
                continue
            a = ym - xm * b
            e = a + (n - 1) * b
            q = 0.0
            for x in range(n):
                q += (y[x] - (a + b * x)) ** 2
            r = math.sqrt(q / n) * dev
            E.append(e), U.append(e + r), Lo.append(e - r)
        return [E, U, Lo]

    return run


def pivots(fib):
    def run(B, p):
        H, L, C = B["h"], B["l"], B["c"]
        P, R, S = [NAN], [NAN], [NAN]
        for i in range(1, len(C)):
            h, l, c = H[i - 1], L[i - 1], C[i - 1]
            pv = (h + l + c) / 3
            P.append(pv)
            if fib:
                R.append(pv + 0.382 * (h - l)), S.append(pv - 0.382 * (h - l))
            else:
                R.append(2 * pv - l), S.append(2 * pv - h)
        return [P, R, S]

    return run


def vwap_band(anchored):
    def run(B, p):
        anchor = int(math.trunc(p.get("anchor", 0))) * 1000000000
        V, T = [], []  # the bars taken in since the last restart
        day = None
        out = [[], [], []]
        for t, h, l, c, v in zip(B["t"], B["h"], B["l"], B["c"], B["v"]):
            if not anchored:
                d = t // 86400000000000
                if d != day:
                    day, V, T = d, [], []
            elif t < anchor:
                for o in out:
                    o.append(NAN)
                continue
            V.append(v)
            T.append((h + l + c) / 3)
            sv = sum_seq(V)
            if sv == 0:
                for o in out:
                    o.append(NAN)
                continue
            vw = sum_seq([a * b for a, b in zip(V, T)]) / sv
            # the spread around the mean, taken from the deviations themselves
            var = sum_seq([a * (b - vw) * (b - vw) for a, b in zip(V, T)]) / sv
            sd = math.sqrt(max(var, 0.0))
            out[0].append(vw), out[1].append(vw + sd), out[2].append(vw - sd)
        return out

    return run


def psar(B, p):
    step, mx = p["step"], p["maximum"]
    H, L, C = B["h"], B["l"], B["c"]
    out = [NAN]
    if len(C) < 2:
        return [out[:len(C)]]
    up = C[1] > C[0]
    sar = min(L[0], L[1]) if up else max(H[0], H[1])
    ep = max(H[0], H[1]) if up else min(L[0], L[1])
    af = step
    out.append(sar)
    for i in range(2, len(C)):
        s = sar + af * (ep - sar)
        if up:
            s = min(s, L[i - 1], L[i - 2])
            if s > L[i]:
                up, sar, ep, af = False, ep, L[i], step
            else:
                sar = s
                if H[i] > ep:
                    ep, af = H[i], min(af + step, mx)
        else:
            s = max(s, H[i - 1], H[i - 2])
            if H[i] > s:
                up, sar, ep, af = True, ep, H[i], step
            else:
                sar = s
                if L[i] < ep:
                    ep, af = L[i], min(af + step, mx)
        out.append(sar)
    return [out]


def supertrend(B, p):
    n = max(count(p["period"]), 1)
    m = p["multiplier"]
    w = Wilder(n)
    H, L, C = B["h"], B["l"], B["c"]
    out = []
    U = Lw = S = None
    for i, tr in enumerate(true_ranges(B)):
        a = w.step(tr)
        if math.isnan(a):
            out.append(NAN)
            continue
        mid = (H[i] + L[i]) * 0.5
        bu, bl = mid + m * a, mid - m * a
        if U is None:
            U, Lw, S = bu, bl, bl
        else:
            c0 = C[i - 1]
            nu = bu if c0 > U else min(bu, U)
            nl = bl if (c0 < Lw or Lw < bl) else Lw
            if S != U:
                S = nu if C[i] < nl else nl
            else:
                S = nl if C[i] > nu else nu
            U, Lw = nu, nl
        out.append(S)
    return [out]


def chandelier(B, p):
    n = max(count(p["period"]), 1)
    m = p["multiplier"]
    w = Wilder(n)
    LX, SX = [], []
    for i, tr in enumerate(true_ranges(B)):
        a = w.step(tr)
        if math.isnan(a) or i + 1 < n:
            LX.append(NAN), SX.append(NAN)
            continue
        hh, ll = highest_lowest(B["h"], B["l"], i, n)
        LX.append(hh - m * a), SX.append(ll + m * a)
    return [LX, SX]


def ichimoku(cloud):
    def run(B, p):
        H, L = B["h"], B["l"]

        def mid(i, n):
            if i + 1 < n:
                return NAN
            hh, ll = highest_lowest(H, L, i, n)
            return (hh + ll) * 0.5

        tenkan = [mid(i, 9) for i in range(len(H))]
        kijun = [mid(i, 26) for i in range(len(H))]
        if not cloud:
            return [tenkan, kijun]
        A = [(a + b) * 0.5 for a, b in zip(tenkan, kijun)]
        Bv = [mid(i, 52) for i in range(len(H))]
        return [[A[i - 26] if i >= 26 else NAN for i in range(len(H))],
                [Bv[i - 26] if i >= 26 else NAN for i in range(len(H))]]

    return run
