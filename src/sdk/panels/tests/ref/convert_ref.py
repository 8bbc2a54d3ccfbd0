# Exact conversions between two instruments' grids, written plainly with
# Python's big integers: one input line "p tick_o exp_o tick_p exp_p v qo qp tpr"
# gives "P size g" (P is "none" when it does not fit in signed 64 bits).
import sys

I64 = (-(1 << 63), (1 << 63) - 1)

for line in sys.stdin:
    f = line.split()
    if not f:
        continue
    p, to, eo, tp, ep, v, qo, qp, tpr = map(int, f)
    num = p * to * 10**ep
    den = tp * 10**eo
    P = num // den  # floor
    Ptxt = str(P) if I64[0] <= P <= I64[1] else "none"
    if qo == qp:
        s = v
    elif qp > qo:
        s = v * 10 ** (qp - qo)
    else:
        d = 10 ** (qo - qp)
        s = (2 * v + d) // (2 * d)  # half up
    s = max(I64[0], min(I64[1], s))
    d = to * 10**ep
    g = (tpr * tp * 10**eo + d // 2) // d
    g = max(1, min(2147483647, g))
    print(Ptxt, s, g)
