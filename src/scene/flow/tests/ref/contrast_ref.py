"""WCAG contrast, readable text colour and the faded fill, in plain Python.

Each input line holds text, background and fill as RGBA8 words (red lowest);
each output line the faded fill and the readable text colour on that fill.
Composites are computed in single precision as the drawing code does.
"""
import struct
import sys

def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]

def chans(c):
    return [(c >> s) & 0xFF for s in (0, 8, 16)]

def lin(v):
    c = v / 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4

def lum(c):
    r, g, b = chans(c)
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)

def ratio(a, b):
    la, lb = lum(a), lum(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)

def composite(fill, bg):
    a = f32((fill >> 24) / 255.0)
    if a <= 0:
        return bg
    if a >= 1:
        return fill
    out = 0xFF000000
    for i, s in enumerate((0, 8, 16)):
        fc, bc = float((fill >> s) & 0xFF), float((bg >> s) & 0xFF)
        v = f32(f32(f32(f32(fc - bc) * a) + bc) + 0.5)
        v = min(max(int(v), 0), 255)
        out |= v << s
    return out

def readable(text, bg, fill):
    comp = composite(fill, bg)
    if ratio(text, comp) >= 5.0:
        return text
    return 0xFFFFFFFF if ratio(0xFFFFFFFF, comp) >= ratio(0xFF080808, comp) else 0xFF080808

def roundf(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)

def fade(text, bg, fill):
    a0 = fill >> 24
    if a0 == 0:
        return fill
    cur = fill
    for k in range(1, 9):
        comp = composite(cur, bg)
        t = readable(text, bg, cur)
        if ratio(t, comp) >= 5.6:
            return cur
        na = min(255, roundf(f32(f32(0.88 ** k) * a0)))
        cur = (fill & 0x00FFFFFF) | (na << 24)
    return cur

for line in sys.stdin:
    text, bg, fill = map(int, line.split())
    faded = fade(text, bg, fill)
    print(faded, readable(text, bg, fill))
