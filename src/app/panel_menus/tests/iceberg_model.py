"""Whether an iceberg marker lies under a point, worked out in Python floats from
the rule alone: y = o + (m - p)*s, or o - (m - p)*s when the scale is inverted;
logarithmic: y = o + ln(max(m, 1e-9) / max(p, 1e-9))*s, with minus when inverted;
the marker is hit when y - 1.3*a <= point_y <= y + 4*b. The point is a 32-bit float
(a panel's pointer position), the rest 64-bit.

Usage: iceberg_model.py SEED COUNT OUT. One line per case:
o m s inverted logarithmic price point_y a b hit
"""
import math
import random
import struct
import sys


def marker_y(o, m, s, inverted, logarithmic, p):
    u = math.log(max(m, 1e-9) / max(float(p), 1e-9)) * s if logarithmic else (m - float(p)) * s
    return o - u if inverted else o + u


def main():
    seed, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    rng = random.Random(seed)
    with open(out, "w") as f:
        for _ in range(count):
            o, m = rng.uniform(0, 400), float(rng.randint(1, 10**7))
            s = rng.choice([rng.uniform(1e-5, 5), rng.uniform(1, 300)])
            inverted, logarithmic = rng.random() < 0.5, rng.random() < 0.5
            p = int(m) + rng.randint(-2000, 2000) if rng.random() < 0.8 else rng.randint(-5, 10**7)
            a, b = rng.uniform(1, 12), rng.uniform(1, 12)
            y = marker_y(o, m, s, inverted, logarithmic, p)
            point = y + rng.uniform(-1.5 * a, 4.5 * b) if rng.random() < 0.7 else rng.uniform(-500, 900)
            point = struct.unpack("f", struct.pack("f", point))[0]
            hit = y - 1.3 * a <= point <= y + 4 * b
            f.write("%r %r %r %d %d %d %r %r %r %d\n" % (o, m, s, inverted, logarithmic, p, point, a, b, hit))


main()
