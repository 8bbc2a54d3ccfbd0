#!/usr/bin/python3
"""Reference for the US market sessions: the New York clock from zoneinfo, the exchange
holidays written out with datetime (Easter by Gauss's rule), the futures week.

Usage: session_ref.py SEED N OUT
OUT: lines "ms equity futures" for N seeded instants (1990-2035) plus fixed cases. Instants
within the hours of a daylight-saving change are left out: the program takes the offset
for the whole UTC date.
"""
import datetime
import random
import sys
from zoneinfo import ZoneInfo

NY = ZoneInfo("America/New_York")
UTC = datetime.timezone.utc


def easter(y):
    a, b, c = y % 19, y % 4, y % 7
    k = y // 100
    p = (13 + 8 * k) // 25
    q = k // 4
    M = (15 - p + k - q) % 30
    N = (4 + k - q) % 7
    d = (19 * a + M) % 30
    e = (2 * b + 4 * c + 6 * d + N) % 7
    if d == 29 and e == 6:
        return datetime.date(y, 4, 19)
    if d == 28 and e == 6 and (11 * M + 11) % 30 < 19:
        return datetime.date(y, 4, 18)
    return datetime.date(y, 3, 22) + datetime.timedelta(days=d + e)


def nth(y, m, weekday, n):
    d = datetime.date(y, m, 1)
    while d.weekday() != weekday:
        d += datetime.timedelta(days=1)
    return d + datetime.timedelta(weeks=n - 1)


def last(y, m, weekday):
    d = (datetime.date(y, m + 1, 1) if m < 12 else datetime.date(y + 1, 1, 1)) - datetime.timedelta(days=1)
    while d.weekday() != weekday:
        d -= datetime.timedelta(days=1)
    return d


def observed(d):
    if d.weekday() == 5:
        return d - datetime.timedelta(days=1)
    if d.weekday() == 6:
        return d + datetime.timedelta(days=1)
    return d


def holidays(y):
    h = set()
    ny = datetime.date(y, 1, 1)
    if ny.weekday() == 6:
        h.add(datetime.date(y, 1, 2))
    elif ny.weekday() != 5:
        h.add(ny)
    h.add(nth(y, 1, 0, 3))
    h.add(nth(y, 2, 0, 3))
    h.add(easter(y) - datetime.timedelta(days=2))
    h.add(last(y, 5, 0))
    for m, d in ((6, 19), (7, 4), (12, 25)):
        h.add(observed(datetime.date(y, m, d)))
    h.add(nth(y, 9, 0, 1))
    h.add(nth(y, 11, 3, 4))
    return h


def sessions(ms):
    t = datetime.datetime.fromtimestamp(ms // 1000, UTC).astimezone(NY)
    mins = t.hour * 60 + t.minute
    d = t.date()
    if t.weekday() >= 5 or d in holidays(d.year) or d in holidays(d.year + 1):
        eq = 2
    elif 570 <= mins < 960:
        eq = 0
    elif 960 <= mins < 1200 or 240 <= mins < 570:
        eq = 1
    else:
        eq = 2
    s = t.hour * 3600 + t.minute * 60 + t.second
    w = t.weekday()
    if (w == 4 and s >= 61200) or w == 5 or (w == 6 and s < 64800) or (w <= 3 and 61200 <= s < 64800):
        fu = 2
    elif w <= 4 and 34200 <= s <= 57599:
        fu = 0
    else:
        fu = 1
    return eq, fu


def changeover(ms):
    t = datetime.datetime.fromtimestamp(ms // 1000, UTC)
    noon = datetime.datetime(t.year, t.month, t.day, 12, tzinfo=UTC)
    return t.astimezone(NY).utcoffset() != noon.astimezone(NY).utcoffset()


def at(y, mo, d, h, mi, s):
    return int(datetime.datetime(y, mo, d, h, mi, s, tzinfo=NY).timestamp()) * 1000


seed, n, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rnd = random.Random(seed)
lo = int(datetime.datetime(1990, 1, 1, tzinfo=UTC).timestamp()) * 1000
hi = int(datetime.datetime(2035, 1, 1, tzinfo=UTC).timestamp()) * 1000
cases = [at(2025, 4, 18, 11, 0, 0), at(2024, 3, 29, 12, 0, 0), at(2021, 12, 31, 12, 0, 0),
         at(2022, 12, 26, 12, 0, 0), at(2027, 6, 18, 12, 0, 0), at(2026, 11, 4, 9, 29, 59),
         at(2026, 11, 4, 9, 30, 0), at(2026, 11, 4, 15, 59, 59), at(2026, 11, 4, 16, 0, 0),
         at(2026, 11, 4, 20, 0, 0), at(2026, 11, 6, 16, 59, 59), at(2026, 11, 6, 17, 0, 0),
         at(2026, 11, 8, 18, 0, 0), at(2026, 11, 10, 17, 30, 0)]
while len(cases) < n:
    ms = rnd.randrange(lo, hi)
    if not changeover(ms):
        cases.append(ms)
with open(out, "w") as f:
    for ms in cases:
        eq, fu = sessions(ms)
        f.write("%d %d %d\n" % (ms, eq, fu))
