"""Reference for the runs list's filter and order, written from the rules alone.

Reads a JSON file {"rows": [...], "queries": [...]} and prints, per query, the
listed row indices separated by blanks, one line per query.
Row: strategy, symbol, note, tags, timestamp, net, drawdown (hex of the double's
bits), pf (hex or null), trades, starred. Query: search, starred_only, key, ascending.
"""
import json
import struct
import sys
from functools import cmp_to_key

WHITE = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"


def double(h):
    return struct.unpack("<d", bytes.fromhex(h))[0]


def total_key(v):
    (bits,) = struct.unpack("<q", struct.pack("<d", v))
    return bits ^ 0x7FFFFFFFFFFFFFFF if bits < 0 else bits


def terms_of(text):
    out, piece = [], ""
    for c in text:
        if c in WHITE:
            if piece:
                out.append(piece.lower())
            piece = ""
        else:
            piece += c
    if piece:
        out.append(piece.lower())
    return out


def passes(r, starred_only, terms):
    if starred_only and not r["starred"]:
        return False
    text = "\n".join([r["strategy"], r["symbol"], r["note"]] + r["tags"]).lower()
    return all(t in text for t in terms)


def key_value(r, key):
    if key == 0:
        return r["timestamp"].encode()
    if key in (1, 2, 7):
        return r[["", "strategy", "symbol", "", "", "", "", "note"][key]].lower().encode()
    if key == 3:
        return total_key(double(r["net"]))
    if key == 4:
        return total_key(double(r["pf"]) if r["pf"] is not None else float("-inf"))
    if key == 5:
        return r["trades"]
    if key == 6:
        return total_key(double(r["drawdown"]))
    return 1 if r["starred"] else 0


def cmp(a, b):
    return (a > b) - (a < b)


def main():
    doc = json.load(open(sys.argv[1], encoding="utf-8"))
    rows = doc["rows"]
    for q in doc["queries"]:
        terms = terms_of(q["search"])
        listed = [i for i, r in enumerate(rows) if passes(r, q["starred_only"], terms)]

        def order(i, j):
            c = cmp(key_value(rows[i], q["key"]), key_value(rows[j], q["key"]))
            if c == 0:
                c = cmp(rows[i]["timestamp"].encode(), rows[j]["timestamp"].encode())
            return c if q["ascending"] else -c

        listed.sort(key=cmp_to_key(order))  # Python's sort is stable
        print(" ".join(str(i) for i in listed))


main()
