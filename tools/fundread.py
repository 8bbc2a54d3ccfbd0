#!/usr/bin/env python3
"""Reads and checks a fundamentals store folder (the "fund" folder of a data folder).

Standard library only; content hashes through libxxhash (ctypes). Checks every file:
column headers, whole records, texts and bodies inside their files, non-zero ids,
header.json members; for sealed days it recomputes ids.bin and summary.json and
compares them byte for byte. Exit status 0 when everything checks.

  fundread.py STORE            check, print "ok <segments> segments <rows> rows"
  fundread.py STORE --hashes   also print one JSON line per record:
                               {"path","row","id","hash"} with the recomputed content hash
  fundread.py STORE --events   also print one JSON line per record with its fields and title
"""
import ctypes
import json
import os
import struct
import sys

EVENT = struct.Struct("<3qQ4q2Q2I3H3s6Bb2HIqI4s")
FIELDS = ("time_ns fetched_ns published_ns id actual expected before revised_before subject_key subject_key2 "
          "text_off body_off title_len link_len country currency source kind importance time_state subject_kind "
          "unit exp10 flags revision series known_ns body_len value_sources").split()
KINDS = {1: "economic", 2: "central_bank", 3: "speech", 4: "auction", 5: "holiday", 6: "earnings", 7: "dividend",
         8: "split", 9: "filing", 10: "news", 11: "halt", 12: "venue_status", 13: "cot", 14: "options",
         15: "funding", 16: "open_interest", 17: "basis", 18: "liquidation", 19: "onchain", 20: "sentiment",
         21: "etf_flow", 22: "custom", 23: "funding_pred"}
SLUGS = {1: "bls", 2: "bea", 3: "fed", 4: "treasury", 5: "census", 6: "eia", 7: "ecb", 8: "eurostat", 9: "ons",
         10: "dbnomics", 11: "fred", 12: "nyfed", 20: "sec", 30: "gdelt", 31: "rss_user", 32: "statuspage",
         40: "cftc", 60: "krakenfut", 62: "hyperliquid", 63: "dydx", 70: "mempool", 71: "defillama", 72: "altme",
         77: "options_user", 90: "static"}

_xx = ctypes.CDLL("libxxhash.so.0")
_xx.XXH64.restype = ctypes.c_uint64
_xx.XXH64.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]


def xxh64(data, seed):
    return _xx.XXH64(data, len(data), seed)


def content_hash(raw, title_link, body):
    e = dict(zip(FIELDS, EVENT.unpack(raw)))
    d = struct.pack("<qQqqqqQQIHH", e["time_ns"], e["id"], e["actual"], e["expected"], e["before"],
                    e["revised_before"], e["subject_key"], e["subject_key2"], e["series"], e["country"],
                    e["flags"] & 0x0BAC)
    d += e["currency"] + bytes([e["kind"], e["importance"], e["time_state"], e["subject_kind"], e["unit"],
                                e["exp10"] & 0xFF])
    assert len(d) == 81
    h = xxh64(d, 0x434F4E54)
    h = xxh64(title_link, h)
    h = xxh64(body, h)
    return h or 1


class Check:
    def __init__(self):
        self.errors = []
        self.segments = 0
        self.rows = 0

    def fail(self, path, what):
        self.errors.append(f"{path}: {what}")


def column(data, elem, col, path, chk):
    if len(data) < 64 or data[:8] != b"QXCOL001":
        chk.fail(path, "no column header")
        return False
    e, c = struct.unpack_from("<II", data, 8)
    if e != elem or c != col:
        chk.fail(path, f"element size {e} column {c}, want {elem} {col}")
    if data[24:64] != bytes(40):
        chk.fail(path, "header bytes 24..63 are not zero")
    return True


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def day_name(name):
    t = name[1:] if name.startswith("+") else name
    if not t or not t.isdigit() or not t.isascii():
        return None
    v = int(t)
    return v if v <= 0xFFFFFFFF else None


def segment(path, source, chk, out):
    ev, text, body = read(os.path.join(path, "ev.bin")), read(os.path.join(path, "text.bin")), read(
        os.path.join(path, "body.bin"))
    if ev is None or text is None:
        chk.fail(path, "ev.bin or text.bin missing")
        return
    if not column(ev, 128, 100, path + "/ev.bin", chk) or not column(text, 1, 101, path + "/text.bin", chk):
        return
    body_data = b""
    if body is not None and len(body) >= 64 and body[:8] == b"QXCOL001":
        column(body, 1, 103, path + "/body.bin", chk)
        body_data = body[64:]
    if (len(ev) - 64) % 128:
        chk.fail(path, "ev.bin holds a partial record")
    text_data = text[64:]
    chk.segments += 1
    rows = []
    dropped = 0
    for i in range((len(ev) - 64) // 128):
        raw = ev[64 + i * 128:64 + (i + 1) * 128]
        e = dict(zip(FIELDS, EVENT.unpack(raw)))
        if e["text_off"] + e["title_len"] + e["link_len"] > len(text_data) or (
                e["body_len"] and e["body_off"] + e["body_len"] > len(body_data)):
            dropped += 1
            chk.fail(path, f"row {i} points outside its texts")
            continue
        if e["id"] == 0:
            chk.fail(path, f"row {i} has id 0")
        if e["flags"] & 0x0040:
            chk.fail(path, f"row {i} carries the loaded-from-disk flag")
        tl = text_data[e["text_off"]:e["text_off"] + e["title_len"] + e["link_len"]]
        b = body_data[e["body_off"]:e["body_off"] + e["body_len"]] if e["body_len"] else b""
        rows.append((i, e, raw, tl, b))
        chk.rows += 1
        if out.get("hashes"):
            print(json.dumps({"path": path, "row": i, "id": e["id"], "hash": content_hash(raw, tl, b)}))
        if out.get("events"):
            rec = {k: (v.decode("latin-1") if isinstance(v, bytes) else v) for k, v in e.items()}
            rec["title"] = tl[:e["title_len"]].decode("utf-8", "replace")
            rec["path"] = path
            rec["row"] = i
            print(json.dumps(rec))
    header = read(os.path.join(path, "header.json"))
    if header is None:
        return
    try:
        h = json.loads(header)
    except ValueError:
        chk.fail(path, "header.json is not JSON")
        return
    keys = list(h.keys())
    want = ["magic", "version", "source", "created_ns", "sealed"] + (["sealed_ns"] if h.get("sealed") else [])
    if keys != want or h["magic"] != "QXFUND" or h["version"] != 1 or h["source"] != source:
        chk.fail(path, f"header.json {header!r}")
    if b" " in header:
        chk.fail(path, "header.json holds a blank")
    if not h.get("sealed"):
        return
    kept = {}
    kinds = {}
    for i, e, raw, tl, b in rows:
        k = kept.get(e["id"])
        if k is None or e["revision"] >= k[1]:
            kept[e["id"]] = (i, e["revision"])
        kinds[e["kind"]] = kinds.get(e["kind"], 0) + 1
    ids = read(os.path.join(path, "ids.bin"))
    if ids is None or len(ids) < 64:
        chk.fail(path, "sealed without ids.bin")
        return
    column(ids, 16, 102, path + "/ids.bin", chk)
    want_rows = b"".join(struct.pack("<QIHH", i, r, v, 0) for i, (r, v) in sorted(kept.items()))
    if ids[64:] != want_rows:
        chk.fail(path, "ids.bin rows differ from the records")
    times = [e["time_ns"] for _, e, _, _, _ in rows]
    kind_text = ",".join(f'"{KINDS.get(k, "unknown")}":{n}' for k, n in sorted(kinds.items()))
    summary = (f'{{"rows":{len(rows)},"ids":{len(kept)},"dropped":{dropped},'
               f'"first_time_ns":{min(times) if times else 0},"last_time_ns":{max(times) if times else 0},'
               f'"bytes":{len(ev) + len(text) + (len(body) if body is not None else 0)},"kinds":{{{kind_text}}}}}')
    got = read(os.path.join(path, "summary.json"))
    if got is None or got.decode("utf-8", "replace") != summary:
        chk.fail(path, f"summary.json {got!r} differs from {summary!r}")


def schedule(path, chk):
    b = read(path)
    if b is None:
        return
    if len(b) <= 71 or not column(b, 128, 104, path, chk):
        chk.fail(path, "short schedule")
        return
    n, t = struct.unpack_from("<II", b, 64)
    if len(b) != 72 + n * 128 + t:
        chk.fail(path, f"length {len(b)} for {n} records and {t} text bytes")
        return
    if n == 0:
        chk.fail(path, "a schedule without records")
    off = 0
    for i in range(n):
        e = dict(zip(FIELDS, EVENT.unpack_from(b, 72 + i * 128)))
        if e["text_off"] != off or e["body_len"] != 0 or e["body_off"] != 0 or e["flags"] & 0x0046:
            chk.fail(path, f"record {i} {e}")
        off += e["title_len"] + e["link_len"]
    if off != t:
        chk.fail(path, "text block length")


def alerts(folder, chk):
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        b = read(p)
        if b is None or not name.endswith(".bin") or day_name(name[:-4]) is None:
            chk.fail(p, "not an alert log")
            continue
        if not column(b, 128, 104, p, chk):
            continue
        if (len(b) - 64) % 128:
            chk.fail(p, "partial alert record")
        for i in range((len(b) - 64) // 128):
            r = b[64 + i * 128:64 + (i + 1) * 128]
            kind, imp, lead, n = r[16], r[17], r[18], r[19]
            if n > 104 or r[20:24] != bytes(4) or kind not in (1, 2) or any(r[24 + n:]):
                chk.fail(p, f"alert {i}")
            try:
                r[24:24 + n].decode("utf-8")
            except UnicodeDecodeError:
                chk.fail(p, f"alert {i} text is not UTF-8")


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    root = argv[1]
    out = {"hashes": "--hashes" in argv, "events": "--events" in argv}
    chk = Check()
    for name in sorted(os.listdir(root)):
        p = os.path.join(root, name)
        if name == "alerts":
            alerts(p, chk)
            continue
        if name in ("ref", "cache") or not os.path.isdir(p) or os.path.islink(p):
            continue
        source = next((i for i, s in SLUGS.items() if s == name), 0)
        for sub in sorted(os.listdir(p)):
            sp = os.path.join(p, sub)
            if sub == "schedule.bin":
                schedule(sp, chk)
            elif sub.endswith(".tmp"):
                continue
            elif day_name(sub) is not None and os.path.isdir(sp):
                segment(sp, source, chk, out)
    for e in chk.errors:
        print("error:", e, file=sys.stderr)
    print(f"ok {chk.segments} segments {chk.rows} rows" if not chk.errors else f"{len(chk.errors)} errors")
    return 0 if not chk.errors else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
