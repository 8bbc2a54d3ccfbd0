"""Building blocks of the reference indicators: running averages seeded with a
plain mean, windows of the last values, and the sums over them."""
import math

NAN = float("nan")


def num(x):
    return x is not None and not math.isnan(x)


class Seeded:
    """A running average whose first value is the mean of its first n inputs."""

    def __init__(self, n):
        self.n = max(n, 1)
        self.count = 0
        self.total = 0.0
        self.value = NAN

    def step(self, x):
        self.count += 1
        if self.count <= self.n:
            self.total += x
            if self.count == self.n:
                self.value = self.total / self.n
            return self.value
        self.value = self.next(x)
        return self.value


class Ema(Seeded):
    def next(self, x):
        return (x - self.value) * (2.0 / (self.n + 1.0)) + self.value


class Wilder(Seeded):
    def next(self, x):
        return (x + (self.n - 1) * self.value) / self.n


class Win:
    """The last n values pushed."""

    def __init__(self, n):
        self.n = n
        self.v = []

    def push(self, x):
        self.v.append(x)
        if len(self.v) > self.n:
            del self.v[0]

    def full(self):
        return len(self.v) >= self.n

    def total(self):
        s = 0.0
        for x in self.v:
            s += x
        return s


def wmean(w, x):
    if math.isnan(x):
        return NAN
    w.push(x)
    return w.total() / w.n if w.full() else NAN


def wwma(w, x):
    if math.isnan(x):
        return NAN
    w.push(x)
    if not w.full():
        return NAN
    s = 0.0
    for i, y in enumerate(w.v):
        s += (i + 1) * y
    return s / (w.n * (w.n + 1) // 2)


def pstd(vals):
    m = len(vals)
    if m == 0:
        return NAN
    mean = sum_seq(vals) / m
    q = 0.0
    for y in vals:
        q += (y - mean) * (y - mean)
    return math.sqrt(q / m)


def sum_seq(vals):
    s = 0.0
    for y in vals:
        s += y
    return s


def trange(h, l, pc):
    if pc is None:
        return h - l
    return max(h - l, abs(h - pc), abs(l - pc))


def roc_window(n):
    w = Win(n + 1)

    def step(x):
        w.push(x)
        if not w.full():
            return NAN
        old = w.v[0]
        if old == 0:
            return NAN
        return (x - old) * 100.0 / old

    return step


def count(v):
    if not (v > 0):
        return 0
    return int(math.trunc(v))


def true_ranges(B):
    out = []
    pc = None
    for h, l, c in zip(B["h"], B["l"], B["c"]):
        out.append(trange(h, l, pc))
        pc = c
    return out


def highest_lowest(H, L, i, n):
    return max(H[i - n + 1:i + 1]), min(L[i - n + 1:i + 1])
