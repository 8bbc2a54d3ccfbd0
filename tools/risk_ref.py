#!/usr/bin/python3
"""Reference for the risk views' walk-forward band calibration, tail risk, sector models
(shrinkage toward SPY, band models) and replays of past windows, written from the written
rules with the standard library only; it never runs the program's code.

Usage: risk_ref.py ROWS_JSONL OUT [replays | five]

ROWS_JSONL: the sample lake's rows, one JSON object a line (source, key, period_start,
publication, quality, value, ...). The reference builds the available as-of daily panel
(unadjusted closes, rows of publication 3 left out, days = the days with a SPY close,
plain log returns and VIX point changes between adjacent rows, nothing filled forward),
then scores the one-day 2 sd band walk-forward for the eleven sector funds and for the
equal-weight basket of nine, each day on a VIX-only least-squares fit with Newey-West
errors over the 500 usable rows before it.

It also builds the latest-vintage panel's adjusted closes (every row admitted) and
computes the equal-weight eleven-sector basket's one-day value-at-risk and expected
shortfall over the last 500 complete rows.

OUT: two blocks ("sectors", "basket"), each a line "scored N first last" and seven lines
"label;sector_days;dates;calm_share;cond_share;calm_rms_z;cond_rms_z"; then "var" and one
line "first_day last_day sigma_ewma sigma_cc cc_intensity sigma_lw lw_intensity
sigma_sample normal95_var normal95_es normal99_var normal99_es hist95_var hist95_es
hist99_var hist99_es".

With "replays" it writes only the replays instead: the seven past windows replayed the seven past windows with the VIX-only sector models
fitted on the rows up to each window's first day (1,000 rows, or 500 when fewer than five
funds have 1,000): per window "window ID FIT_ROWS DAYS VIX_MOVE" (or "window ID none"),
per fund "row TICKER shrink_weight beta beta_var band_base band_slope resid_var_ratio
pred realised cond_sd calm_sd capm_pred crps", then "summary N rmse_model rmse_capm
rmse_zero spearman mean_crps cross_r2 basket_z".

With "five" it writes only the five-factor sector models at the latest-vintage panel's
last row over 500 rows: "five FITS HAS_SPY", per fund "fit TICKER raw_betas
shrink_weights betas beta_variances band_base band_slope" (lists comma-separated, in
factor order VIX, 10y, USD, Brent, 2s10s), then for each decay rate 0.97, 0.99 and 0.995
"cov LAMBDA intensity values" (the shrunk 5 x 5 covariance, row-major).
"""
import json
import math
import sys

SECTORS = ["XLB", "XLC", "XLE", "XLF", "XLI", "XLK", "XLP", "XLRE", "XLU", "XLV", "XLY"]
BASKET = ["XLB", "XLE", "XLF", "XLI", "XLK", "XLP", "XLU", "XLV", "XLY"]
LABELS = ["quiet |dVIX| < 2", "mid 2 <= |dVIX| < 5", "large 5 <= |dVIX| < 8", "big |dVIX| >= 8",
          "big up dVIX >= +8", "big down dVIX <= -8", "beyond window max"]
NS_PER_DAY = 86400000000000
# the five factors after VIX: FRED series key and change rule (basis points or log-percent)
FACTORS = [("VIX_CLOSE|lin|D", "points"), ("DGS10|lin|D", "bp"), ("DTWEXBGS|lin|D", "logpct"),
           ("DCOILBRENTEU|lin|D", "logpct"), ("T10Y2Y|lin|D", "bp")]
NAN = float("nan")


def panel(path, latest=False):
    suffix = "|lin|D|ADJCLOSE|split+dividend|USD" if latest else "|lin|D|CLOSE|split|USD"
    wanted = {t + suffix: t for t in ["SPY"] + SECTORS}
    fred = {k: k for k, _ in FACTORS[1:]} if latest else {}
    points = {}
    for line in open(path):
        r = json.loads(line)
        if (r["publication"] == 3 and not latest) or r["value"] is None or not math.isfinite(r["value"]):
            continue
        key = r["key"]
        if (r["source"] == "yahoo" and key in wanted) or (r["source"] == "cboe" and key == "VIX_CLOSE|lin|D") or \
                (r["source"] == "fred" and key in fred):
            name = wanted.get(key, fred.get(key, "VIX"))
            points.setdefault(name, []).append((r["period_start"] // NS_PER_DAY, r["value"]))
    for v in points.values():
        v.sort(key=lambda p: p[0])
    days = sorted({d for d, _ in points["SPY"]})
    row = {d: i for i, d in enumerate(days)}
    n = len(days)

    def column(name, positive):
        col = [NAN] * n
        for d, v in points.get(name, []):
            if d in row:
                col[row[d]] = v if (v > 0 or not positive) else NAN
        return col

    returns = {}
    for t in ["SPY"] + SECTORS:
        c = column(t, True)
        returns[t] = [NAN] + [math.log(c[i] / c[i - 1]) if math.isfinite(c[i]) and math.isfinite(c[i - 1]) else NAN
                              for i in range(1, n)]
    v = column("VIX", False)
    dvix = [NAN] + [v[i] - v[i - 1] if math.isfinite(v[i]) and math.isfinite(v[i - 1]) else NAN for i in range(1, n)]
    closes = {t: column(t, True) for t in ["SPY"] + SECTORS}
    if latest:
        changes = [dvix]
        for key, rule in FACTORS[1:]:
            c = column(key, False)
            ch = [NAN] * n
            for i in range(1, n):
                a, b = c[i - 1], c[i]
                if not (math.isfinite(a) and math.isfinite(b)):
                    continue
                if rule == "bp":
                    x = ((b - a) * 0.01) / 0.0001
                    ch[i] = x if math.isfinite(x) else NAN
                elif a > 0 and b > 0:
                    ch[i] = 100.0 * math.log(b / a)
            changes.append(ch)
        return days, returns, changes, closes, v
    return days, returns, dvix, closes, v


def fit(x, y):
    """alpha, beta, the Newey-West variance of beta and the residual sd; None when singular."""
    n = len(y)
    xb = sum(x) / n
    yb = sum(y) / n
    xc = [a - xb for a in x]
    sxx = sum(a * a for a in xc)
    if not sxx > 0:
        return None
    b = sum(a * (c - yb) for a, c in zip(xc, y)) / sxx
    a0 = yb - b * xb
    e = [c - a0 - b * a for a, c in zip(x, y)]
    lag = min(int(math.floor(4 * (n / 100) ** 0.2222222222222222)), n - 1)
    g = [a * r for a, r in zip(xc, e)]
    s = sum(v * v for v in g)
    for l in range(1, lag + 1):
        s += 2 * (1 - l / (lag + 1)) * sum(g[t] * g[t - l] for t in range(l, n))
    var_b = s / (sxx * sxx)
    sd = math.sqrt(sum(r * r for r in e) / (n - 2))
    return a0, b, var_b, sd, e


def band(e, x):
    n = len(e)
    scale = math.sqrt(sum(a * a for a in x) / n)
    gdf = n / (n - 2) if n > 2 else n
    u = [r * r * gdf for r in e]
    d = [(a / scale) ** 2 if scale > 0 else 0.0 for a in x]
    ub, db = sum(u) / n, sum(d) / n
    var = sum((t - db) ** 2 for t in d)
    cov = sum((a - ub) * (t - db) for a, t in zip(u, d))
    slope = cov / var if var > 0 and cov / var > 0 else 0.0
    base = max(ub - slope * db, 0.1 * ub)
    return scale, base, slope


def calibrate(days, dvix, targets):
    tallies = [[0, 0, 0, 0.0, 0.0, set()] for _ in LABELS]
    scored, first, last = 0, None, None

    def add(k, row, zc, zd):
        t = tallies[k]
        t[0] += 1
        t[1] += abs(zc) <= 2
        t[2] += abs(zd) <= 2
        t[3] += zc * zc
        t[4] += zd * zd
        t[5].add(row)

    for rows, ret in targets:
        if len(rows) < 501:
            continue
        x = [dvix[r] for r in rows]
        for p in range(500, len(rows)):
            wx, wy = x[p - 500:p], ret[p - 500:p]
            f = fit(wx, wy)
            if f is None:
                continue
            a0, b, var_b, sd, e = f
            scale, base, slope = band(e, wx)
            xp, yp = x[p], ret[p]
            m = b * xp
            pv = max(var_b, 0.0) * xp * xp
            u = (xp / scale) ** 2 if scale > 0 else 0.0
            zc = (yp - m) / math.sqrt(sd * sd + pv)
            zd = (yp - m) / math.sqrt(base + slope * u + pv)
            ax = abs(xp)
            add(0 if ax < 2 else 1 if ax < 5 else 2 if ax < 8 else 3, rows[p], zc, zd)
            if ax >= 8:
                add(4 if xp > 0 else 5, rows[p], zc, zd)
            if ax > max(abs(v) for v in wx):
                add(6, rows[p], zc, zd)
            day = days[rows[p]]
            first = day if first is None else min(first, day)
            last = day if last is None else max(last, day)
            scored += 1
    out = ["scored %d %d %d" % (scored, first if first is not None else -1, last if last is not None else -1)]
    for label, t in zip(LABELS, tallies):
        d = t[0] or 1
        out.append(";".join([label, str(t[0]), str(len(t[5])), repr(t[1] / d), repr(t[2] / d),
                             repr(math.sqrt(t[3] / d)), repr(math.sqrt(t[4] / d))]))
    return out


ACKLAM_A = [-39.69683028665376, 220.9460984245205, -275.9285104469687, 138.357751867269, -30.66479806614716,
            2.506628277459239]
ACKLAM_B = [-54.47609879822406, 161.5858368580409, -155.6989798598866, 66.80131188771972, -13.28068155288572]
ACKLAM_C = [-0.007784894002430293, -0.3223964580411365, -2.400758277161838, -2.549732539343734, 4.374664141464968,
            2.938163982698783]
ACKLAM_D = [0.007784695709041462, 0.3224671290700398, 2.445134137142996, 3.754408661907416]


def horner(cs, x):
    v = 0.0
    for c in cs:
        v = v * x + c
    return v


def quantile(p):
    if p < 0.02425:
        q = math.sqrt(-2 * math.log(p))
        return horner(ACKLAM_C, q) / (horner(ACKLAM_D, q) * q + 1)
    if p <= 0.97575:
        q = p - 0.5
        r = q * q
        return horner(ACKLAM_A, r) * q / (horner(ACKLAM_B, r) * r + 1)
    return -quantile(1 - p)


def tail(p, c):
    s = sorted(p)
    k = max(1, math.ceil(len(s) * (1 - c) - 1e-9))
    return -s[k - 1], -sum(s[:k]) / k


def var_line(days, returns):
    n = len(SECTORS)
    complete = [r for r in range(1, len(days)) if all(math.isfinite(returns[t][r]) for t in SECTORS)][-500:]
    R = [[math.exp(returns[t][r]) - 1 for t in SECTORS] for r in complete]
    T = len(R)
    w = [0.94 ** (T - 1 - t) for t in range(T)]
    ws = sum(w)
    w = [v / ws for v in w]
    E = [[sum(w[t] * R[t][i] * R[t][j] for t in range(T)) for j in range(n)] for i in range(n)]
    m = [sum(R[t][i] for t in range(T)) / T for i in range(n)]
    S = [[sum((R[t][i] - m[i]) * (R[t][j] - m[j]) for t in range(T)) / T for j in range(n)] for i in range(n)]
    mu = sum(S[i][i] for i in range(n)) / n
    d2 = sum((S[i][j] - (mu if i == j else 0)) ** 2 for i in range(n) for j in range(n)) / n
    s2 = sum(S[i][j] ** 2 for i in range(n) for j in range(n))
    b2 = 0.0
    for t in range(T):
        v = [R[t][i] - m[i] for i in range(n)]
        vv = sum(x * x for x in v)
        vsv = sum(v[i] * S[i][j] * v[j] for i in range(n) for j in range(n))
        b2 += vv * vv - 2 * vsv + s2
    b2 /= T * T * n
    lw = 1.0 if not d2 > 0 else min(max(min(b2, d2) / d2, 0.0), 1.0)
    L = [[(1 - lw) * S[i][j] + (lw * mu if i == j else 0) for j in range(n)] for i in range(n)]
    sd = [math.sqrt(E[i][i]) for i in range(n)]
    rho = [[E[i][j] / (sd[i] * sd[j]) for j in range(n)] for i in range(n)]
    pairs = [(i, j) for i in range(n) for j in range(n) if i != j]
    rbar = sum(rho[i][j] for i, j in pairs) / len(pairs)
    A = sum((rho[i][j] - rbar) ** 2 for i, j in pairs)
    B = sum(w[t] ** 2 * sum((R[t][i] * R[t][j] / (sd[i] * sd[j]) - rho[i][j]) ** 2 for i, j in pairs)
            for t in range(T))
    cc = B / A if A > 0 and B / A < 1 else 1.0
    C = [[sd[i] * sd[j] * ((1 - cc) * rho[i][j] + cc * rbar) if i != j else sd[i] * sd[i] for j in range(n)]
         for i in range(n)]
    wt = [1.0 / n] * n
    sig = lambda M: math.sqrt(max(0.0, sum(wt[i] * M[i][j] * wt[j] for i in range(n) for j in range(n))))
    s_e, s_c, s_l, s_s = sig(E), sig(C), sig(L), sig(S)
    used = max(s_e, s_c)
    z99 = quantile(0.99)
    phi99 = math.exp(-z99 * z99 / 2) / 2.5066282746310002
    p = [sum(wt[i] * R[t][i] for i in range(n)) for t in range(T)]
    h95, h99 = tail(p, 0.95), tail(p, 0.99)
    vals = [s_e, s_c, cc, s_l, lw, s_s, 1.644853625133699 * used, 0.10313564068374396 * used / 0.050000000000000044,
            z99 * used, phi99 * used / 0.010000000000000009, h95[0], h95[1], h99[0], h99[1]]
    return "%d %d " % (days[complete[0]], days[complete[-1]]) + " ".join(repr(v) for v in vals)


def invert(a):
    """Gauss-Jordan inverse with partial pivoting; None when singular."""
    n = len(a)
    m = max(abs(v) for row in a for v in row)
    w = [row[:] for row in a]
    inv = [[1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for i in range(n):
        r = max(range(i, n), key=lambda q: (abs(w[q][i]), -q))
        if abs(w[r][i]) < 1e-13 * m:
            return None
        w[i], w[r] = w[r], w[i]
        inv[i], inv[r] = inv[r], inv[i]
        p = w[i][i]
        w[i] = [v / p for v in w[i]]
        inv[i] = [v / p for v in inv[i]]
        for q in range(n):
            f = w[q][i]
            if q != i and f != 0:
                w[q] = [a_ - f * b_ for a_, b_ in zip(w[q], w[i])]
                inv[q] = [a_ - f * b_ for a_, b_ in zip(inv[q], inv[i])]
    return inv


def matmul(a, b):
    return [[sum(a[i][m] * b[m][j] for m in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def fit_k(cols, y):
    """Least squares with an intercept on k columns: slopes, Newey-West covariance,
    residuals, residual sd, the lag, the centred columns and the inverse cross product."""
    n, k = len(y), len(cols)
    yb = sum(y) / n
    xb = [sum(c) / n for c in cols]
    xc = [[v - m for v in c] for c, m in zip(cols, xb)]
    yc = [v - yb for v in y]
    A = [[sum(a * b for a, b in zip(xc[i], xc[j])) for j in range(k)] for i in range(k)]
    Ai = invert(A)
    bv = [sum(a * b for a, b in zip(xc[i], yc)) for i in range(k)]
    beta = [sum(Ai[i][j] * bv[j] for j in range(k)) for i in range(k)]
    alpha = yb - sum(b * m for b, m in zip(beta, xb))
    e = [y[t] - alpha - sum(beta[j] * cols[j][t] for j in range(k)) for t in range(n)]
    ec = [yc[t] - sum(beta[j] * xc[j][t] for j in range(k)) for t in range(n)]
    lag = min(int(math.floor(4 * (n / 100) ** 0.2222222222222222)), n - 1)
    S = [[0.0] * k for _ in range(k)]
    for i in range(k):
        for j in range(k):
            v = sum(ec[t] ** 2 * xc[i][t] * xc[j][t] for t in range(n))
            for l in range(1, lag + 1):
                v += (1 - l / (lag + 1)) * sum(ec[t] * ec[t - l] * (xc[i][t] * xc[j][t - l] + xc[i][t - l] * xc[j][t])
                                               for t in range(l, n))
            S[i][j] = v
    V = matmul(matmul(Ai, S), Ai)
    sd = math.sqrt(sum(r * r for r in ec) / (n - k - 1))
    return dict(beta=beta, V=V, e=e, sd=sd, lag=lag, xc=xc, Ai=Ai, alpha=alpha)


def band_k(e, cols):
    n, k = len(e), len(cols)
    scales = [math.sqrt(sum(v * v for v in c) / n) for c in cols]
    g = n / (n - k - 1) if n > k + 1 else n
    u = [r * r * g for r in e]
    d = [sum((c[t] / s) ** 2 for c, s in zip(cols, scales) if s > 0) for t in range(n)]
    ub, db = sum(u) / n, sum(d) / n
    var = sum((t - db) ** 2 for t in d)
    cov = sum((a - ub) * (t - db) for a, t in zip(u, d))
    slope = cov / var if var > 0 and cov / var > 0 else 0.0
    return max(ub - slope * db, 0.1 * ub), slope


def five_factor(returns, changes, end, window):
    """The five-factor sector models at `end` with shrinkage toward SPY, and the factor
    covariance's shrinkage intensity for three decay rates."""
    k = len(changes)

    def one(t):
        rows = [r for r in range(1, end + 1)
                if math.isfinite(returns[t][r]) and all(math.isfinite(c[r]) for c in changes)][-window:]
        if len(rows) < window:
            return None
        f = fit_k([[c[r] for r in rows] for c in changes], [returns[t][r] for r in rows])
        f["rows"], f["ticker"] = rows, t
        f["base"], f["slope"] = band_k(f["e"], [[c[r] for r in rows] for c in changes])
        return f

    fits = [f for f in (one(t) for t in SECTORS) if f is not None]
    s = one("SPY")
    out = ["five %d %d" % (len(fits), s is not None)]
    N = len(fits)
    se2 = [[max(f["V"][j][j], 0.0) for j in range(k)] for f in fits]
    D = [sum((f["beta"][j] - s["beta"][j]) ** 2 for f in fits) / N for j in range(k)]
    Sm = [sum(v[j] for v in se2) / N for j in range(k)]
    tau = [max(D[j] - Sm[j], Sm[j] / N) for j in range(k)]
    for f, v in zip(fits, se2):
        w = [v[j] / (tau[j] + v[j]) if tau[j] + v[j] > 0 else 0.5 for j in range(k)]
        if f["rows"] == s["rows"]:
            X, e, g, n = s["xc"], f["e"], s["e"], len(s["rows"])
            L = min(f["lag"], n - 1)
            M = [[sum(X[a][t] * X[b][t] * e[t] * g[t] for t in range(n)) for b in range(k)] for a in range(k)]
            for l in range(1, L + 1):
                wl = 1 - l / (L + 1)
                for a in range(k):
                    for b in range(k):
                        M[a][b] += wl * sum(X[a][t] * e[t] * X[b][t + l] * g[t + l] + X[a][t + l] * e[t + l] *
                                            X[b][t] * g[t] for t in range(n - l))
            C = matmul(matmul(s["Ai"], M), s["Ai"])
        else:
            C = [[math.sqrt(max(f["V"][j][j], 0.0)) * math.sqrt(max(s["V"][l][l], 0.0)) for l in range(k)]
                 for j in range(k)]
        betas = [(1 - w[j]) * f["beta"][j] + w[j] * s["beta"][j] for j in range(k)]
        cov = [(1 - w[j]) * w[j] * C[j][j] * 2 + w[j] * w[j] * s["V"][j][j] + (1 - w[j]) * f["V"][j][j]
               for j in range(k)]
        out.append("fit %s %s %s %s %s %r %r" % (f["ticker"], ",".join(repr(v) for v in f["beta"]),
                                                 ",".join(repr(v) for v in w), ",".join(repr(v) for v in betas),
                                                 ",".join(repr(v) for v in cov), f["base"], f["slope"]))
    complete = [r for r in range(1, end + 1) if all(math.isfinite(c[r]) for c in changes)][-500:]
    X = [[c[r] for c in changes] for r in complete]
    T = len(X)
    for lam in (0.97, 0.99, 0.995):
        wt = [lam ** (T - 1 - t) for t in range(T)]
        ws = sum(wt)
        wt = [v / ws for v in wt]
        E = [[sum(wt[t] * X[t][i] * X[t][j] for t in range(T)) for j in range(k)] for i in range(k)]
        sd = [math.sqrt(E[i][i]) for i in range(k)]
        C = [[E[i][j] / (sd[i] * sd[j]) for j in range(k)] for i in range(k)]
        mu = sum(C[i][i] for i in range(k)) / k
        d2 = sum((C[i][j] - (mu if i == j else 0)) ** 2 for i in range(k) for j in range(k)) / k
        b2 = sum(wt[t] ** 2 * sum((X[t][i] / sd[i] * X[t][j] / sd[j] - C[i][j]) ** 2 for i in range(k)
                                  for j in range(k)) for t in range(T)) / k
        delta = 1.0 if not d2 > 0 else min(max(min(b2, d2) / d2, 0.0), 1.0)
        vals = [sd[i] * sd[j] * ((1 - delta) * C[i][j] + (delta * mu if i == j else 0)) for i in range(k)
                for j in range(k)]
        out.append("cov %r %r %s" % (lam, delta, ",".join(repr(v) for v in vals)))
    return out


WINDOWS = [("lehman_2008", "2008-09-12", "2008-11-20"), ("us_downgrade_2011", "2011-07-22", "2011-10-03"),
           ("aug_2015", "2015-08-17", "2015-08-25"), ("q4_2018", "2018-09-28", "2018-12-24"),
           ("mar_2020", "2020-02-19", "2020-03-23"), ("year_2022", "2021-12-31", "2022-12-30"),
           ("apr_2025", "2025-04-02", "2025-04-08")]


def day_number(text):
    y, m, d = (int(p) for p in text.split("-"))
    # days since 1970-01-01 of a proleptic Gregorian date
    y -= m <= 2
    era = y // 400
    yoe = y - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468


def asof(col, row):
    for r in range(min(row, len(col) - 1), -1, -1):
        if math.isfinite(col[r]):
            return col[r]
    return None


def sector_fit(y, x):
    """The VIX-only fit of one series: slope, its Newey-West variance, residuals, the
    residual sd, the lag used, the band model and the residual variance ratio."""
    a0, b, var_b, sd, e = fit(x, y)
    n = len(y)
    lag = min(int(math.floor(4 * (n / 100) ** 0.2222222222222222)), n - 1)
    scale, base, slope = band(e, x)
    ratio = 1.0
    if n >= 20:
        m = sum(e) / n
        v = sum((r - m) ** 2 for r in e) / n
        if v > 0:
            lrv = v + sum(2 * (1 - l / (lag + 1)) * sum((e[t] - m) * (e[t - l] - m) for t in range(l, n)) / n
                          for l in range(1, lag + 1))
            ratio = min(max(lrv / v, 1.0), 3.0)
    return dict(alpha=a0, beta=b, var=var_b, e=e, sd=sd, lag=lag, scale=scale, base=base, slope=slope, ratio=ratio)


def model_set(returns, dvix, end, window):
    def one(t):
        rows = [r for r in range(1, min(len(dvix) - 1, end) + 1)
                if math.isfinite(returns[t][r]) and math.isfinite(dvix[r])]
        if len(rows) < window:
            return None
        rows = rows[-window:]
        f = sector_fit([returns[t][r] for r in rows], [dvix[r] for r in rows])
        f["rows"] = rows
        f["ticker"] = t
        return f

    fits = [f for f in (one(t) for t in SECTORS) if f is not None]
    spy = one("SPY")
    if spy is not None and len(fits) >= 5:
        N = len(fits)
        se2 = [max(f["var"], 0.0) for f in fits]
        D = sum((f["beta"] - spy["beta"]) ** 2 for f in fits) / N
        S = sum(se2) / N
        tau = max(D - S, S / N)
        for f, s2 in zip(fits, se2):
            w = s2 / (tau + s2) if tau + s2 > 0 else 0.5
            if f["rows"] == spy["rows"]:
                x = [dvix[r] for r in spy["rows"]]
                xb = sum(x) / len(x)
                x = [v - xb for v in x]
                ainv = 1.0 / sum(v * v for v in x)
                e, g, n = f["e"], spy["e"], len(x)
                L = min(f["lag"], n - 1)
                M = sum(x[t] * x[t] * e[t] * g[t] for t in range(n))
                for l in range(1, L + 1):
                    M += (1 - l / (L + 1)) * sum(x[t] * e[t] * x[t + l] * g[t + l] + x[t + l] * e[t + l] * x[t] * g[t]
                                                 for t in range(n - l))
                C = ainv * M * ainv
            else:
                C = math.sqrt(max(f["var"], 0.0)) * math.sqrt(max(spy["var"], 0.0))
            f["w"] = w
            f["beta_raw"] = f["beta"]
            f["beta"] = (1 - w) * f["beta"] + w * spy["beta"]
            f["var"] = 2 * (1 - w) * w * C + w * w * spy["var"] + (1 - w) * f["var"]
    return fits, spy


def crps(z, sd):
    a = abs(z) / 1.4142135623730951
    t = 1 / (1 + 0.3275911 * a)
    E = 1 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) * \
        math.exp(-a * a)
    if not z >= 0:
        E = -E
    phi = (E + 1) * 0.5
    return sd * (z * (2 * phi - 1) + 2 * math.exp(-0.5 * z * z) / 2.5066282746310002 - 0.5641895835477563)


def ranks(v):
    order = sorted(range(len(v)), key=lambda i: v[i])
    out = [0.0] * len(v)
    a = 0
    while a < len(order):
        b = a
        while b + 1 < len(order) and v[order[b + 1]] == v[order[a]]:
            b += 1
        for i in range(a, b + 1):
            out[order[i]] = (a + b) * 0.5 + 1
        a = b + 1
    return out


def spearman(p, q):
    P, Q = ranks(p), ranks(q)
    mp, mq = sum(P) / len(P), sum(Q) / len(Q)
    c = sum((a - mq) * (b - mp) for a, b in zip(Q, P))
    vp, vq = sum((b - mp) ** 2 for b in P), sum((a - mq) ** 2 for a in Q)
    return c / math.sqrt(vp * vq) if vp > 0 and vq > 0 else NAN


def replays(days, returns, dvix, closes, vix):
    """Each window replayed with the VIX-only sector models fitted up to its first day."""
    out = ["replays"]
    for wid, base_text, end_text in WINDOWS:
        def row_of(text):
            d = day_number(text)
            rows = [i for i, v in enumerate(days) if v <= d]
            return rows[-1] if rows else None

        b, e = row_of(base_text), row_of(end_text)
        if b is None or e is None or e <= b:
            out.append("window %s none" % wid)
            continue
        h = e - b
        fits, spy = model_set(returns, dvix, b, 1000)
        fw = 1000
        if len(fits) < 5:
            fits, spy = model_set(returns, dvix, b, 500)
            fw = 500
        lb, le = asof(vix, b), asof(vix, e)
        if len(fits) < 5 or lb is None or le is None:
            out.append("window %s none" % wid)
            continue
        x = le - lb
        v = [dvix[t] if math.isfinite(dvix[t]) else 0.0 for t in range(b + 1, e + 1)]

        def resid_sum(f):
            return sum(f["base"] + (f["slope"] * (u / f["scale"]) ** 2 if f["scale"] > 0 else 0.0) for u in v)

        sb, se_ = asof(closes["SPY"], b), asof(closes["SPY"], e)
        m_spy = math.log(se_ / sb) if sb is not None and se_ is not None else None
        out.append("window %s %d %d %r" % (wid, fw, h, x))
        rows = []
        for f in fits:
            pb, pe = asof(closes[f["ticker"]], b), asof(closes[f["ticker"]], e)
            if pb is None or pe is None:
                continue
            real = math.log(pe / pb)
            pred = f["beta"] * x
            se = math.sqrt(max(0.0, x * f["var"] * x))
            C = resid_sum(f)
            cond = math.sqrt(se * se + f["ratio"] * C)
            calm = math.sqrt(se * se + h * f["sd"] ** 2)
            z = (real - pred) / cond
            capm = NAN
            if m_spy is not None:
                ys = [returns[f["ticker"]][r] for r in f["rows"]]
                xs = [returns["SPY"][r] for r in f["rows"]]
                if all(math.isfinite(a) for a in xs):
                    xb, yb = sum(xs) / len(xs), sum(ys) / len(ys)
                    sxx = sum((a - xb) ** 2 for a in xs)
                    capm = sum((a - xb) * (c - yb) for a, c in zip(xs, ys)) / sxx * m_spy
            rows.append((f, pred, real, cond, calm, z, capm, crps(z, cond)))
            out.append("row %s %r %r %r %r %r %r %r %r %r %r %r %r" % (
                f["ticker"], f.get("w", NAN), f["beta"], f["var"], f["base"], f["slope"], f["ratio"], pred, real,
                cond, calm, capm, rows[-1][7]))
        n = len(rows)
        real = [r[2] for r in rows]
        rm = lambda k: math.sqrt(sum((r[2] - (r[k] if k else 0.0)) ** 2 for r in rows) / n)
        mr = sum(real) / n
        sst = sum((a - mr) ** 2 for a in real)
        ssr = sum((r[2] - r[1]) ** 2 for r in rows)
        # the equal-weight basket of the replayed funds, fitted as one series
        members = [r[0]["ticker"] for r in rows]
        cand = [r for r in range(1, min(len(dvix) - 1, b) + 1)
                if math.isfinite(returns["SPY"][r]) and math.isfinite(dvix[r])]
        cand = [r for r in cand if all(math.isfinite(returns[t][r]) for t in members)]
        bz = NAN
        if len(cand) >= fw:
            cand = cand[-fw:]
            y = [math.log(1 + sum(math.exp(returns[t][r]) - 1 for t in members) / len(members)) for r in cand]
            bf = sector_fit(y, [dvix[r] for r in cand])
            breal = sum(math.log(1 + sum(math.exp(returns[t][r]) - 1 if math.isfinite(returns[t][r]) else 0.0
                                         for t in members) / len(members)) for r in range(b + 1, e + 1))
            bse = math.sqrt(max(0.0, x * bf["var"] * x))
            bz = (breal - bf["beta"] * x) / math.sqrt(bse * bse + bf["ratio"] * resid_sum(bf))
        out.append("summary %d %r %r %r %r %r %r %r" % (
            n, rm(1), rm(6), rm(0), spearman([r[1] for r in rows], real), sum(r[7] for r in rows) / n,
            1 - ssr / sst if sst > 0 else NAN, bz))
    return out


def main():
    if len(sys.argv) > 3 and sys.argv[3] == "five":
        ldays, lreturns, changes = panel(sys.argv[1], latest=True)[:3]
        open(sys.argv[2], "w").write("\n".join(five_factor(lreturns, changes, len(ldays) - 1, 500)) + "\n")
        return
    days, returns, dvix, closes, vix = panel(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[3] == "replays":
        open(sys.argv[2], "w").write("\n".join(replays(days, returns, dvix, closes, vix)) + "\n")
        return
    last = len(days) - 1
    usable = lambda t: [r for r in range(1, last + 1) if math.isfinite(returns[t][r]) and math.isfinite(dvix[r])]
    sectors = [(usable(t), [returns[t][r] for r in usable(t)]) for t in SECTORS]
    rows = [r for r in usable("XLK") if all(math.isfinite(returns[t][r]) for t in BASKET)]
    basket = [(rows, [math.log(1 + sum(math.exp(returns[t][r]) - 1 for t in BASKET) / 9) for r in rows])]
    out = ["sectors"] + calibrate(days, dvix, sectors) + ["basket"] + calibrate(days, dvix, basket)
    ldays, lreturns = panel(sys.argv[1], latest=True)[:2]
    out += ["var", var_line(ldays, lreturns)]
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
