"""Greedy placement of heat-chart bubble labels, checked pair by pair (O(n^2)).

Input: "R n" (or "R n x y w h ..." with the rectangles of the texts placed
before any bubble, such as the last-price tag and the level tags) then n lines
"qty x y r chars" (bubbles in accepted order, newest first); output one
placement per bubble: 0 none, 1 inside, 2 right. A label keeps 2 px clear of
every rectangle placed before it.
Sizes are those of the default style at scale 1 (label 12 px, k = 1).
"""
import struct
import sys

def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]

lines = sys.stdin.read().split("\n")
i = 0
out = []
while i < len(lines) and lines[i]:
    head = lines[i].split(); i += 1
    n = int(head[1])
    nums = [float(v) for v in head[2:]]
    fixed = [tuple(nums[k:k + 4]) for k in range(0, len(nums) - 3, 4)]
    bubbles = []
    for j in range(n):
        q, x, y, r, c = lines[i].split(); i += 1
        bubbles.append((int(q), float(x), float(y), float(r), int(c), j))
    s, label, k = 1.0, 12.0, 1.0
    fm, gmax = 9 * s, max(k, 1) * 17 * s * 0.7
    order = sorted(bubbles, key=lambda b: (-b[0], b[5]))
    placed, place = list(fixed), [0] * n
    for q, x, y, r, c, j in order:
        if len(placed) >= 256 + len(fixed):
            break
        if q <= 0 or c == 0:
            continue
        tw = lambda f: f * 0.6021 * c + 0.01 * c
        r07 = 0.7 * r
        f0 = min(max(label, fm), max(fm, 1.3 * r07))
        room = 1.72 * r07
        where = 1
        if tw(f0) <= room:
            font = f0
        elif f0 * room / tw(f0) >= fm:
            font = f0 * room / tw(f0)
        elif max(gmax, r07) >= tw(fm) / 1.72:
            font = fm
        else:
            font, where = fm, 2
        w = tw(font)
        rx = x - w / 2 if where == 1 else x + r + 2 * s
        rect = (rx, y - font / 2, w, font)
        def meets(p, gap):
            return (rect[0] + rect[2] + gap > p[0] and p[0] + p[2] + gap > rect[0] and
                    rect[1] + rect[3] + gap > p[1] and p[1] + p[3] + gap > rect[1])
        if any(meets(p, 2.0) for p in placed):
            continue
        placed.append(rect)
        place[j] = where
    out.extend(str(p) for p in place)
print("\n".join(out))
