"""Reference model of the DOM ladder's held maxima and outsized thresholds.

Input lines: "H c1 c2 ..." (column maxima of successive frames) or
"O k v1 v2 ..." (a column's values and the multiplier). Output: the held
values after each frame, or the threshold ("none" when nothing is marked).
"""
import math
import sys

I64 = 2**63 - 1

def held(h, c):
    if c < 1:
        return max(h, 1)
    if c <= h and (3 * c > I64 or 3 * c >= h):
        return h
    return min(c + c // 4, I64)

for line in sys.stdin:
    parts = line.split()
    if parts[0] == "H":
        h, out = 0, []
        for c in map(int, parts[1:]):
            h = held(h, c)
            out.append(str(h))
        print(" ".join(out))
    else:
        k = float(parts[1])
        vals = [int(v) for v in parts[2:] if int(v) != 0]
        if k <= 0 or len(vals) < 3:
            print("none")
            continue
        th = max(1, math.ceil(k * (float(sum(vals)) / float(len(vals)))))
        print(th)
