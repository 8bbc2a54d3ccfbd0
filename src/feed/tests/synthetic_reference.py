"""Reference generator outputs for the synthetic feed's tests, written from the
published xoshiro256** / SplitMix64 algorithms with the standard library only.

usage: synthetic_reference.py SEED JUMPS MEAN LOT
prints: the seeded state, the state after JUMPS jumps, then the 1024 normals and
the 1024 sizes of a table of mean MEAN drawn from that state, one per line.

usage: synthetic_reference.py picks SEED N COUNT
prints: the instruments (0 .. N-1) of the first COUNT steps of N equally weighted
instruments, chosen by the selector: the seeded state jumped N times, the state
the last instrument starts from.

usage: synthetic_reference.py touch SEED START SIGMA COUNT
prints: the best bid after each of the first COUNT steps of one price-level
instrument of depth 1 with no trades: the instrument's stream draws its normals
(centred and scaled), its two size tables and its two-level snapshot, then at
every step the index of the path's normal first, the two new levels of a one-tick
move, and its churn (one operation of three draws per r mod 3 + 1, after a
top-bit draw when the move changed levels).""",
import math
import sys

M = (1 << 64) - 1


def splitmix(x):
    out = []
    for _ in range(4):
        x = (x + 0x9E3779B97F4A7C15) & M
        z = x
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
        out.append(z ^ (z >> 31))
    return out


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M


def nxt(s):
    r = (rotl((s[1] * 5) & M, 7) * 9) & M
    t = (s[1] << 17) & M
    s[2] ^= s[0]
    s[3] ^= s[1]
    s[1] ^= s[2]
    s[0] ^= s[3]
    s[2] ^= t
    s[3] = rotl(s[3], 45)
    return r


JUMP = [0x180EC6D33CFD0ABA, 0xD5A61266F0C9392C, 0xA9582618E03FC9AA, 0x39ABDC4529B1661C]


def jump(s):
    acc = [0, 0, 0, 0]
    for w in JUMP:
        for b in range(64):
            if w & (1 << b):
                acc = [a ^ x for a, x in zip(acc, s)]
            nxt(s)
    s[:] = acc


def uniform(s):
    return (nxt(s) >> 11) * 2.0 ** -53


def normal(s):
    u1 = uniform(s)
    u2 = uniform(s)
    return math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(6.283185307179586 * u2)


def picks(seed, n, count):
    s = splitmix(seed)
    for _ in range(n):
        jump(s)
    # Equal weights: every threshold is 0xFFFFFFFF, so the column is the instrument.
    for _ in range(count):
        x = nxt(s)
        print(((x & 0xFFFFFFFF) * n) >> 32)


def touch(seed, start, sigma, count):
    s = splitmix(seed)
    jump(s)
    z = [normal(s) for _ in range(1024)]
    mean = 0.0
    for v in z:
        mean += v
    mean /= 1024
    var = 0.0
    for v in z:
        var += (v - mean) * (v - mean)
    sd = math.sqrt(var / 1024)
    z = [(v - mean) / sd for v in z]
    for _ in range(2 * 2 * 1024 + 2):  # the two size tables, the snapshot's two levels
        nxt(s)
    bid = max(start, 1)
    base = float(bid)
    offset = 0.0
    for _ in range(count):
        offset = z[nxt(s) >> 54] * sigma - offset * 0.00001 + offset
        target = max(math.floor(base + offset), 1)
        move = max(-1, min(1, target - bid))
        bid += move
        if move != 0:
            nxt(s)
            nxt(s)
            if nxt(s) < (1 << 63):
                print(bid)
                continue
        for _ in range(3 * (nxt(s) % 3 + 1)):
            nxt(s)
        print(bid)


def main():
    if sys.argv[1] == "touch":
        touch(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]))
        return
    if sys.argv[1] == "picks":
        picks(*(int(a) for a in sys.argv[2:5]))
        return
    seed, jumps, mean, lot = (int(a) for a in sys.argv[1:5])
    s = splitmix(seed)
    print(" ".join(str(x) for x in s))
    for _ in range(jumps):
        jump(s)
    print(" ".join(str(x) for x in s))
    normals = [normal(s) for _ in range(1024)]
    for z in normals:
        print(repr(z))
    m = 1.0 if mean < 2 else float(mean)
    for _ in range(1024):
        z = normal(s)
        x = m / 1.3771277643359572 * math.exp(0.8 * z) / lot
        v = math.floor(abs(x) + 0.5) * (1 if x >= 0 else -1)  # halves away from zero
        v = int(v)
        if v < 2:
            v = 1
        print(min(v * lot, (1 << 61) - 1))


main()
