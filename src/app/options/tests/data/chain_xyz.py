"""Rewrites the stored XYZ chain replies so that every price and Greek is that of a
Black-Scholes market with a smile (continuous dividend yield, the reply's rate), computed
here with the standard library only. The gaps of the reply (no quote, no last trade, the
broker's -999 "not given"), volumes, open interest and key order stay as they were."""
import json, math, re, sys

def ncdf(x): return 0.5 * math.erfc(-x / math.sqrt(2))
def npdf(x): return math.exp(-0.5 * x * x) / math.sqrt(2 * math.pi)

def smile(S, K, t):
    x = math.log(K / S)
    return 0.25 - 0.45 * x + 2.0 * x * x + 0.02 * t

def bs(call, S, K, t, r, q, v):
    sq = v * math.sqrt(t)
    d1 = (math.log(S / K) + (r - q + 0.5 * v * v) * t) / sq
    d2 = d1 - sq
    dq, dr = math.exp(-q * t), math.exp(-r * t)
    if call:
        price = S * dq * ncdf(d1) - K * dr * ncdf(d2)
        delta = dq * ncdf(d1)
        theta = -S * dq * npdf(d1) * v / (2 * math.sqrt(t)) - r * K * dr * ncdf(d2) + q * S * dq * ncdf(d1)
        rho = K * t * dr * ncdf(d2)
    else:
        price = K * dr * ncdf(-d2) - S * dq * ncdf(-d1)
        delta = -dq * ncdf(-d1)
        theta = -S * dq * npdf(d1) * v / (2 * math.sqrt(t)) + r * K * dr * ncdf(-d2) - q * S * dq * ncdf(-d1)
        rho = -K * t * dr * ncdf(-d2)
    gamma = dq * npdf(d1) / (S * sq)
    vega = S * dq * npdf(d1) * math.sqrt(t)
    return price, delta, gamma, theta / 365, vega / 100, rho / 100

def rewrite(d):
    S, r, q = d["underlyingPrice"], d["interestRate"] / 100, d["dividendYield"] / 100
    for side in ("callExpDateMap", "putExpDateMap"):
        for expiry, strikes in d[side].items():
            for k, contracts in strikes.items():
                for c in contracts:
                    K, t = float(k), c["daysToExpiration"] / 365
                    v = smile(S, K, t)
                    p, delta, gamma, theta, vega, rho = bs(side[0] == "c", S, K, t, r, q, v)
                    if "bid" in c:
                        # A spread of 4% of the price, one cent to ten cents wide; a
                        # contract worth under half a cent has no bid.
                        half = min(max(0.02 * p, 0.01), 0.05)
                        c["bid"] = max(0.0, round(p - half, 2))
                        c["ask"] = max(0.01, round(p + half, 2))
                        mark = round((c["bid"] + c["ask"]) / 2, 2)
                    else:
                        mark = round(p, 2)
                    c["mark"] = mark
                    if c.get("last") is not None:
                        c["last"] = max(0.01, round(p, 2))
                    if c["volatility"] != -999.0:
                        c["volatility"] = round(v * 100, 3)
                    if c["delta"] != -999.0:
                        c["delta"] = round(delta, 4)
                    # "+ 0.0" keeps a rounded -0.0 from being written with its sign.
                    c["gamma"], c["theta"] = round(gamma, 5) + 0.0, round(theta, 4) + 0.0
                    c["vega"], c["rho"] = round(vega, 4) + 0.0, round(rho, 4) + 0.0
    return d

def no_exponents(text):
    # Small gammas are written as plain decimals, as a broker writes them.
    return re.sub(r"-?\d+(\.\d+)?e-\d+", lambda m: f"{float(m.group(0)):.5f}", text)

def in_the_money(d):
    S = d["underlyingPrice"]
    for side in ("callExpDateMap", "putExpDateMap"):
        for strikes in d[side].values():
            for k, contracts in strikes.items():
                for c in contracts:
                    c["inTheMoney"] = float(k) < S if side[0] == "c" else float(k) > S
    return d

if __name__ == "__main__":
    # gen.py CHAIN MACRO_CHAIN: the window's reply in place, and the Options page's copy
    # of it with the broker's in-the-money flags.
    chain, macro_chain = sys.argv[1], sys.argv[2]
    d = rewrite(json.load(open(chain)))
    open(chain, "w").write(no_exponents(json.dumps(d)))
    open(macro_chain, "w").write(no_exponents(json.dumps(in_the_money(d), indent=1)))
