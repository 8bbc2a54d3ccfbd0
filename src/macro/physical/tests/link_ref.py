#!/usr/bin/python3
"""Reference for the link statistics with numpy and scipy: Pearson, Spearman
(scipy.stats.spearmanr), the circular-shift effective sample size (numpy.roll), t values
and the slope, over seeded series.

Usage: link_ref.py SEED OUTDIR
Writes OUTDIR/cases.txt ("lag block n" then x and y, one value a line) and
OUTDIR/expected.txt ("lag n r t n_eff t_eff spearman slope" per case, or "none").
"""
import math
import os
import sys

import numpy as np
from scipy.stats import spearmanr

seed, outdir = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(seed)
cases = []
for n, block in ((4, 12), (7, 12), (8, 0), (40, 12), (100, 12), (100, 50), (100, 2), (500, 12), (30, 3)):
    x = rng.normal(size=n).cumsum()
    y = 0.4 * np.roll(x, 2) + rng.normal(size=n)
    if n == 30:
        y = np.round(y)  # ties for the ranks
    cases.append((len(cases), block, x, y))
cases.append((99, 12, np.arange(10.0), 2 * np.arange(10.0) + 1))  # r = 1
cases.append((98, 12, np.ones(10), np.arange(10.0)))  # constant: none

with open(os.path.join(outdir, "cases.txt"), "w") as f, open(os.path.join(outdir, "expected.txt"), "w") as e:
    for lag, block, x, y in cases:
        n = len(x)
        f.write("%d %d %d\n" % (lag, block, n))
        for v in list(x) + list(y):
            f.write(repr(float(v)) + "\n")
        dx, dy = x - x.mean(), y - y.mean()
        sxx, syy, sxy = (dx * dx).sum(), (dy * dy).sum(), (dx * dy).sum()
        if n < 4 or sxx <= 0 or syy <= 0:
            e.write("none\n")
            continue
        r = max(-1.0, min(1.0, sxy / math.sqrt(sxx * syy)))
        rho = spearmanr(x, y).correlation
        if n < 8:
            neff = float(n)
        else:
            b = min(block, n // 4)
            j = b if b >= 3 else 2
            cs = [(dx * np.roll(dy, -k)).sum() / math.sqrt(sxx * syy) for k in range(j, n - j + 1)]
            m = float(np.mean(np.square(cs)))
            neff = float(n) if m <= 0 else min(1 / m + 1, float(n))
        if abs(r) >= 1:
            t = teff = math.copysign(math.inf, r)
        else:
            t = r * math.sqrt((n - 2) / (1 - r * r))
            teff = 0.0 if neff <= 3 else r * math.sqrt((neff - 2) / (1 - r * r))
        e.write(" ".join(repr(float(v)) for v in (lag, n, r, t, neff, teff, rho, sxy / sxx)) + "\n")
