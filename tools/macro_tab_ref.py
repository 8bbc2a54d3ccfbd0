#!/usr/bin/env python3
"""Reference for the Macro tab's factor explorer, written from the rules alone.

Input file: a first line "window_days max_lag train_fraction signal_id response_id",
then lines "x DAY VALUE" and "y DAY VALUE": daily values, each available on its day.
Output: the FACTOR EXPLORER lines and the lag table lines, one per line, as the tab
prints them for log-change transforms on both sides with the strict availability rule.
Standard library only.
"""
import math
import statistics
import sys


def pearson(xs, ys):
    n = len(xs)
    if n < 3:
        return math.nan
    mx, my = sum(xs) / n, sum(ys) / n
    sxy = sum((a - mx) * (b - my) for a, b in zip(xs, ys))
    sxx = sum((a - mx) ** 2 for a in xs)
    syy = sum((b - my) ** 2 for b in ys)
    if sxx > 0 and syy > 0:
        return sxy / math.sqrt(sxx * syy)
    return math.nan


def ranks(v):
    order = sorted(range(len(v)), key=lambda i: v[i])
    r = [0.0] * len(v)
    i = 0
    while i < len(order):
        j = i
        while j + 1 < len(order) and v[order[j + 1]] == v[order[i]]:
            j += 1
        for k in range(i, j + 1):
            r[order[k]] = (i + j) / 2 + 1
        i = j + 1
    return r


def lag_stat(x, y, windows, lag):
    xs, ys = [], []
    for t in windows:
        j = t + lag + 1
        if j < 0 or j >= len(y) or t >= len(x):
            continue
        if math.isfinite(x[t]) and math.isfinite(y[j]):
            xs.append(x[t])
            ys.append(y[j])
    n = len(xs)
    r = pearson(xs, ys)
    t = r * math.sqrt((n - 2) / (1 - r * r)) if abs(r) < 1 and n > 2 else 0.0
    rho = pearson(ranks(xs), ranks(ys)) if n >= 3 else math.nan
    return n, r, t, rho


def main():
    lines = open(sys.argv[1]).read().split("\n")
    w, max_lag, frac, sid, rid = lines[0].split()
    w, max_lag, frac = int(w), int(max_lag), float(frac)
    sx, sy = {}, {}
    for line in lines[1:]:
        if not line:
            continue
        k, d, v = line.split()
        (sx if k == "x" else sy)[int(d)] = float(v)
    start = max(min(sx), min(sy))
    end = min(max(sx), max(sy))
    grid = list(range(start, end + 1, w))

    def sample(s):  # daily values available on their day: the grid day's own value
        return [s[g] for g in grid]

    def logchange(v):
        return [math.nan] + [math.log(v[k] / v[k - 1]) if v[k] > 0 and v[k - 1] > 0 else math.nan
                             for k in range(1, len(v))]

    x, y = logchange(sample(sx)), logchange(sample(sy))
    usable = [k for k in range(1, len(x)) if math.isfinite(x[k])]
    n_train = int(math.floor(len(usable) * frac))
    train, test = usable[:n_train], usable[n_train:]
    lags = list(range(-max_lag, max_lag + 1))
    tr = [lag_stat(x, y, train, L) for L in lags]
    te = [lag_stat(x, y, test, L) for L in lags]
    al = [lag_stat(x, y, usable, L) for L in lags]
    bar = statistics.NormalDist().inv_cdf(1 - 0.025 / (max_lag + 1))
    chosen = None
    for i, L in enumerate(lags):
        n, r, t, _ = tr[i]
        if L < 0 or n < 30 or not math.isfinite(r):
            continue
        if chosen is None or abs(t) >= abs(tr[chosen][2]):
            chosen = i
    if chosen is None:
        verdict = "INSUFFICIENT SAMPLE: no tradable lag has 30 training pairs"
    else:
        a, b, L = tr[chosen], te[chosen], lags[chosen]
        if b[0] < 15:
            verdict = "INSUFFICIENT SAMPLE on the test windows"
        elif abs(a[2]) < bar:
            verdict = "NO LINK FOUND: best tradable lag {} has train |t| {:.2f} < {:.2f}; test r {:+.3f} (t {:+.2f}, n {})".format(
                L, abs(a[2]), bar, b[1], b[2], b[0])
        elif math.copysign(1, a[1]) == math.copysign(1, b[1]) and abs(b[2]) >= 2.0:
            verdict = "ESTIMATED LINK at lag {}: train r {:+.3f} (t {:+.2f}, n {}), test r {:+.3f} (t {:+.2f}, n {})".format(
                L, a[1], a[2], a[0], b[1], b[2], b[0])
        else:
            verdict = ("NOT CONFIRMED at lag {}: train r {:+.3f} (t {:+.2f}) did not hold on the test windows "
                       "(r {:+.3f}, t {:+.2f}, n {})").format(L, a[1], a[2], b[1], b[2], b[0])

    def day(d):
        import datetime
        return (datetime.date(1970, 1, 1) + datetime.timedelta(days=d)).isoformat()

    print("signal  {}  (log change)".format(sid))
    print("response {}  (log change)".format(rid))
    print("{} windows of {} days, {} to {}; split {:.0f}% train / {:.0f}% test (chronological)".format(
        len(usable), w, day(grid[0]), day(grid[-1]), frac * 100, (1 - frac) * 100))
    print("VERDICT: " + verdict)
    searched = max_lag + 1
    print("note: {} {} searched on the training windows: the bar is |t| >= {:.2f} (Bonferroni at 5 %), then the "
          "test windows must agree in sign with |t| >= 2.".format(searched, "lag" if searched == 1 else "lags", bar))
    print("lag (windows)   train n    r     t   |  test n    r     t   |  all n    r     t   rho")
    for i, L in enumerate(lags):
        label = " same window" if L == -1 else (" diagnostic " if L < -1 else " " * 12)
        print("{:>+4}{}  {:>8} {:+.3f} {:+6.2f}   | {:>7} {:+.3f} {:+6.2f}   | {:>6} {:+.3f} {:+6.2f} {:+.3f}{}".format(
            L, label, tr[i][0], tr[i][1], tr[i][2], te[i][0], te[i][1], te[i][2], al[i][0], al[i][1], al[i][2],
            al[i][3], "  <- chosen on train" if i == chosen else ""))


main()
