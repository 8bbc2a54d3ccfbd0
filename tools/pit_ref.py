#!/usr/bin/env python3
"""Point-in-time selection of macro lake rows, written from the rules alone, as the
reference the lake's own selection is compared with.

Input (standard input or a file): JSON lines, one row each, with the fields seed,
source, url, checksum (the row's origin), key, period_start, period_end,
published_at, ingested_at, vintage_at (integers), bits (16 hex digits of the value's
IEEE 754 pattern), status, quality, publication. Rows of one seed form one input, in
line order.

Arguments: the cutoffs, then "--modes" and the mode codes. Output, per seed, mode and
cutoff, in that order:
  <seed> <mode> <cutoff> R <source> <key> <period_start> <bits>   a selected row
  <seed> <mode> <cutoff> P <source> <key> <message>               a spoiled series
"""
import json
import math
import struct
import sys

WHITE = set("\t\n\v\f\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {chr(c) for c in range(0x2000, 0x200B)}


def blank(s):
    return all(c in WHITE for c in s)


def value_of(bits):
    return struct.unpack("<d", struct.pack("<Q", int(bits, 16)))[0]


def secret_name(name):
    low = "".join(c.lower() if "A" <= c <= "Z" else c for c in name)
    if low == "sig":
        return True
    return any(w in low for w in ("key", "token", "secret", "passw", "auth", "signature", "credential"))


def has_credentials(url):
    before = url.split("#", 1)[0]
    base, _, query = before.partition("?")
    has_query = "?" in before
    scheme = base.find("://")
    if scheme >= 0:
        start = scheme + 3
        end = base.find("/", start)
        authority = base[start:] if end < 0 else base[start:end]
        if "@" in authority:
            return True
    if has_query:
        for piece in query.split("&"):
            if secret_name(piece.split("=", 1)[0]):
                return True
    return False


def check(r):
    if blank(r["source"]) or blank(r["url"]) or blank(r["checksum"]):
        return "MissingProvenance"
    if has_credentials(r["url"]):
        return "CredentialInUrl"
    if blank(r["key"]):
        return "MissingProvenance"
    v = value_of(r["bits"])
    if r["status"] == 0:
        if math.isnan(v) or math.isinf(v):
            return "NonFinite"
    elif not math.isnan(v):
        return "InvalidStatus"
    if r["publication"] == 3 and not (r["quality"] & 16):
        return "InvalidStatus"
    if r["period_end"] < r["period_start"]:
        return "InvalidTime"
    if r["ingested_at"] < r["published_at"] or r["ingested_at"] < r["vintage_at"]:
        return "InvalidTime"
    if r["publication"] == 1 and r["published_at"] != r["ingested_at"]:
        return "InvalidTime"
    if r["published_at"] < r["period_end"]:
        return "PublishedBeforePeriodEnd"
    return None


def counts(r, cutoff, mode):
    if r["period_start"] > cutoff or r["published_at"] > cutoff:
        return False
    if mode == 1:
        return r["vintage_at"] <= cutoff and r["publication"] != 3
    if mode == 2:
        return True
    return r["vintage_at"] <= cutoff and r["ingested_at"] <= cutoff


RANK = {3: 0, 1: 1, 2: 2, 0: 3}


def order_key(r):
    return (r["period_start"], r["vintage_at"], r["published_at"], r["ingested_at"], RANK[r["publication"]],
            r["checksum"].encode(), r["url"].encode(), int(r["bits"], 16), r["status"], r["quality"])


def select(rows, cutoff, mode):
    groups = {}
    for r in rows:
        g = groups.setdefault((r["source"].encode(), r["key"].encode()), {"rows": [], "issue": None})
        issue = check(r)
        if g["issue"] is not None:
            continue
        if issue is not None:
            g["issue"] = issue
            g["rows"] = []
            continue
        if counts(r, cutoff, mode):
            g["rows"].append(r)
    out = []
    for (source, key) in sorted(groups):
        g = groups[(source, key)]
        s, k = source.decode(), key.decode()
        if g["issue"] is not None:
            out.append(("P", s, k, g["issue"]))
            continue
        ordered = sorted(g["rows"], key=order_key)
        kept, conflict = [], False
        i = 0
        while i < len(ordered):
            j = i
            while j < len(ordered) and ordered[j]["period_start"] == ordered[i]["period_start"]:
                j += 1
            for a, b in zip(ordered[i:j], ordered[i + 1:j]):
                if a["vintage_at"] == b["vintage_at"] and a["published_at"] == b["published_at"]:
                    if a["status"] != b["status"] or a["quality"] != b["quality"] or (
                            a["status"] == 0 and b["status"] == 0 and a["bits"] != b["bits"]):
                        conflict = True
            if ordered[j - 1]["status"] == 0:
                kept.append(ordered[j - 1])
            i = j
        if conflict:
            out.append(("P", s, k, "ConflictingRevision"))
        else:
            out.extend(("R", s, k, str(r["period_start"]), r["bits"]) for r in kept)
    return out


def main():
    args = sys.argv[1:]
    m = args.index("--modes")
    cutoffs = [int(c) for c in args[:m]]
    modes = [int(c) for c in args[m + 1:]]
    by_seed = {}
    for line in sys.stdin:
        if line.strip():
            r = json.loads(line)
            by_seed.setdefault(r["seed"], []).append(r)
    for seed in sorted(by_seed):
        for mode in modes:
            for cutoff in cutoffs:
                for item in select(by_seed[seed], cutoff, mode):
                    print(seed, mode, cutoff, " ".join(item))


if __name__ == "__main__":
    main()
