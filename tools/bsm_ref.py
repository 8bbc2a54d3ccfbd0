#!/usr/bin/python3
"""Reference for option pricing, written from the textbook formulas with scipy/numpy;
it never runs the program's code. Imported by chain_ref.py for the same formulas.

Usage: bsm_ref.py CASES OUT
CASES: lines "x" (a normal-cdf point) or "put S K T r q sigma".
OUT: for "x" lines the normal cdf; for option lines price delta gamma vega theta rho and
the volatility brentq finds from the price (or "nan" when the time value is too small).
"""
import math
import sys

from scipy.optimize import brentq
from scipy.special import ndtr
from scipy.stats import norm


def price(put, S, K, T, r, q, v):
    if T <= 0 or v <= 0:
        Tp = max(T, 0.0)
        F = S * math.exp((r - q) * Tp)
        return math.exp(-r * Tp) * (max(K - F, 0.0) if put else max(F - K, 0.0))
    d1 = (math.log(S / K) + (r - q + v * v / 2) * T) / (v * math.sqrt(T))
    d2 = d1 - v * math.sqrt(T)
    if put:
        return K * math.exp(-r * T) * ndtr(-d2) - S * math.exp(-q * T) * ndtr(-d1)
    return S * math.exp(-q * T) * ndtr(d1) - K * math.exp(-r * T) * ndtr(d2)


def greeks(put, S, K, T, r, q, v):
    d1 = (math.log(S / K) + (r - q + v * v / 2) * T) / (v * math.sqrt(T))
    d2 = d1 - v * math.sqrt(T)
    pdf = math.exp(-d1 * d1 / 2) / math.sqrt(2 * math.pi)
    gamma = math.exp(-q * T) * pdf / (S * v * math.sqrt(T))
    vega = S * math.exp(-q * T) * pdf * math.sqrt(T)
    if put:
        delta = -math.exp(-q * T) * ndtr(-d1)
        theta = (-S * math.exp(-q * T) * pdf * v / (2 * math.sqrt(T)) + r * K * math.exp(-r * T) * ndtr(-d2)
                 - q * S * math.exp(-q * T) * ndtr(-d1))
        rho = -K * T * math.exp(-r * T) * ndtr(-d2)
    else:
        delta = math.exp(-q * T) * ndtr(d1)
        theta = (-S * math.exp(-q * T) * pdf * v / (2 * math.sqrt(T)) - r * K * math.exp(-r * T) * ndtr(d2)
                 + q * S * math.exp(-q * T) * ndtr(d1))
        rho = K * T * math.exp(-r * T) * ndtr(d2)
    return delta, gamma, vega, theta, rho


def main():
    out = []
    for line in open(sys.argv[1]):
        f = line.split()
        if len(f) == 1:
            out.append(repr(float(norm.cdf(float(f[0])))))
            continue
        put = f[0] == "1"
        S, K, T, r, q, v = map(float, f[1:])
        p = price(put, S, K, T, r, q, v)
        g = greeks(put, S, K, T, r, q, v)
        intrinsic = price(put, S, K, T, r, q, 1e-6)
        iv = float("nan")
        if p - intrinsic > 1e-6:
            iv = brentq(lambda s: price(put, S, K, T, r, q, s) - p, 1e-6, 10.0, xtol=1e-15, rtol=1e-15, maxiter=500)
        out.append(" ".join(repr(float(x)) for x in (p,) + tuple(g) + (iv,)))
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
