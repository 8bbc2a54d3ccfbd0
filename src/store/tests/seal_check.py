#!/usr/bin/python3
"""Independent check of a sealed day folder, written from the documented file formats.

Usage: seal_check.py DAY_FOLDER OPEN_MIN CLOSE_MIN
The instrument's session is taken as UTC, every weekday, OPEN_MIN..CLOSE_MIN minutes.
Reads the column files with numpy (no project code), recomputes the price-ordered
columns, price directory, per-price statistics, one-minute bars, summary.json and the
sealed header members, and compares them byte for byte / value for value.
"""
import json
import os
import sys

import numpy as np

NS_MIN = 60_000_000_000
NS_DAY = 86_400_000_000_000
EDGE = 2_764_800_000_000_000
I64_MAX = 2**63 - 1

errors = []


def check(cond, what):
    if not cond:
        errors.append(what)


def column(folder, name, cid, size, dtype, stamp):
    raw = open(os.path.join(folder, name), "rb").read()
    check(len(raw) >= 64, f"{name}: shorter than its header")
    check(raw[0:8] == b"QXCOL001", f"{name}: magic")
    esize, got_id, got_stamp = np.frombuffer(raw[8:24], dtype="<u4", count=2).tolist() + [
        int(np.frombuffer(raw[16:24], dtype="<u8")[0])]
    check(esize == size, f"{name}: element size {esize}")
    check(got_id == cid, f"{name}: column id {got_id}")
    check(got_stamp == stamp, f"{name}: stamp {got_stamp} != {stamp}")
    check(raw[24:64] == bytes(40), f"{name}: reserved bytes")
    rows = (len(raw) - 64) // size
    if dtype is None:
        return raw[64:64 + rows * size], rows
    return np.frombuffer(raw, dtype=dtype, count=rows * size // np.dtype(dtype).itemsize, offset=64), rows


def main():
    folder, open_min, close_min = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    header_text = open(os.path.join(folder, "header.json")).read()
    header = json.loads(header_text)
    check(list(header.keys()) == ["magic", "version", "schema", "chunk_rows", "created_ns", "instrument",
                                  "book", "sealed", "events", "trades", "prices", "minutes", "sealed_ns"],
          f"header members {list(header.keys())}")
    check(" " not in header_text and "\n" not in header_text, "header.json is not compact")
    stamp = header["created_ns"]

    ev = {}
    ev_names = ["ts_exch", "ts_recv", "seq", "price", "qty", "id", "aux", "meta"]
    for k, nm in enumerate(ev_names):
        ev[nm], _ = column(folder, "ev." + nm, k + 1, 8, "<i8" if nm not in ("seq", "id", "meta") else "<u8", stamp)
    events = min(len(v) for v in ev.values())
    tr = {}
    for k, (nm, dt) in enumerate([("time", "<i8"), ("ts_exch", "<i8"), ("ts_recv", "<i8"), ("price", "<i8"),
                                  ("qty", "<i8"), ("trade_id", "<u8"), ("ev_row", "<u8")]):
        tr[nm], _ = column(folder, "tr." + nm, 16 + k, 8, dt, stamp)
    for k, nm in enumerate(["aggr", "venue", "flags"]):
        tr[nm], _ = column(folder, "tr." + nm, 23 + k, 1, "u1", stamp)
    n = min(len(v) for v in tr.values())
    tr = {k: v[:n] for k, v in tr.items()}
    ev = {k: v[:events] for k, v in ev.items()}

    # Every trade row is a trade event with the same fields.
    rows = tr["ev_row"].astype(np.int64)
    check(np.all(np.diff(rows) > 0), "tr.ev_row not strictly increasing")
    kinds = (ev["meta"] >> np.uint64(32)) & np.uint64(0xFF)
    check(np.array_equal(np.nonzero(kinds == 1)[0], rows), "trade rows do not match trade events")
    check(np.array_equal(ev["price"][rows], tr["price"]), "tr.price differs from the events")
    check(np.all(np.diff(tr["time"]) >= 0), "tr.time decreases")

    # tr.tidx: one entry per block of 4096, the last one partial after sealing.
    tidx, tidx_rows = column(folder, "tr.tidx", 26, 32, "<i8", stamp)
    blocks = (n + 4095) // 4096
    check(tidx_rows == blocks, f"tr.tidx rows {tidx_rows} != {blocks}")
    for b in range(min(blocks, tidx_rows)):
        t = tr["time"][b * 4096:(b + 1) * 4096]
        r = tr["ts_recv"][b * 4096:(b + 1) * 4096]
        check(list(tidx[b * 4:b * 4 + 4]) == [t.min(), t.max(), r.min(), r.max()], f"tr.tidx block {b}")

    order = np.argsort(tr["price"], kind="stable")
    for k, (nm, size, dt) in enumerate([("time", 8, "<i8"), ("ts_exch", 8, "<i8"), ("ts_recv", 8, "<i8"),
                                        ("qty", 8, "<i8"), ("trade_id", 8, "<u8")]):
        got, cnt = column(folder, "px." + nm, 33 + k, size, dt, stamp)
        check(cnt == n and np.array_equal(got, tr[nm][order]), f"px.{nm} differs")
    for k, nm in enumerate(["aggr", "venue", "flags"]):
        got, cnt = column(folder, "px." + nm, 38 + k, 1, "u1", stamp)
        check(cnt == n and np.array_equal(got, tr[nm][order]), f"px.{nm} differs")

    prices, first, counts = np.unique(tr["price"][order], return_index=True, return_counts=True)
    pxdir, ndir = column(folder, "px.dir", 32, 24, "<i8", stamp)
    want_dir = np.stack([prices, first.astype(np.int64), counts.astype(np.int64)], axis=1).reshape(-1) \
        if n else np.zeros(0, np.int64)
    check(ndir == len(prices) and np.array_equal(pxdir, want_dir), "px.dir differs")

    # In-session flags for a UTC, every-day session.
    c = 1440 if close_min == 0 else min(close_min, 1440)
    o = min(open_min, 1439)
    length = (c - o) if o < c else (c + 1440 - o)

    def in_session(t):
        if t < -(2**63 - EDGE) or t >= 2**63 - EDGE:
            return False
        L = t // NS_DAY
        for d in range(L - 1, L + 16):
            end = d * NS_DAY + c * NS_MIN
            if end > t:
                return t >= end - length * NS_MIN
        return False

    ins = np.array([in_session(int(t)) for t in tr["time"]], dtype=bool)

    stats_raw, nstats = column(folder, "px.stats", 41, 48, None, stamp)
    check(nstats == len(prices), "px.stats rows")
    level_of = {int(p): j for j, p in enumerate(prices)}
    want = [[0, 0, 0, 0, 0, 0, 0] for _ in prices]  # sell, buy, max, last_qty, last_time, trades, last_aggr
    for i in range(n):
        if not ins[i]:
            continue
        s = want[level_of[int(tr["price"][i])]]
        q, a, t = int(tr["qty"][i]), int(tr["aggr"][i]), int(tr["time"][i])
        if a == 1:
            s[1] += q
        else:
            s[0] += q
        s[5] = min(s[5] + 1, 2**32 - 1)
        s[2] = max(s[2], q)
        if t >= s[4]:
            s[3], s[4], s[6] = q, t, (a if a in (1, 2) else 0)
    for j, s in enumerate(want):
        rec = stats_raw[j * 48:(j + 1) * 48]
        vals = np.frombuffer(rec[:40], dtype="<i8").tolist()
        trades = int(np.frombuffer(rec[40:44], dtype="<u4")[0])
        check(vals == s[:5] and trades == s[5] and rec[44] == s[6] and rec[45:48] == bytes(3), f"px.stats {j}")

    bars_raw, nbars = column(folder, "bars_1m.bin", 48, 64, None, stamp)
    bars = []
    prev_sec = None
    for i in range(n):
        if not ins[i]:
            continue
        t, p, q, a = int(tr["time"][i]), int(tr["price"][i]), int(tr["qty"][i]), int(tr["aggr"][i])
        m, sec, d = (t // NS_MIN) * NS_MIN, t // 1_000_000_000, (q if a == 1 else -q)
        if bars and bars[-1][0] == m:
            b = bars[-1]
            b[2], b[3], b[4] = max(b[2], p), min(b[3], p), p
            b[5] += q
            b[6] += d
            b[7] += 1
            if sec != prev_sec:
                b[8] = min(b[8] + 1, 255)
        else:
            bars.append([m, p, p, p, p, q, d, 1, 1])
        prev_sec = sec
    check(nbars == len(bars), f"bars {nbars} != {len(bars)}")
    for j, b in enumerate(bars[:nbars]):
        rec = bars_raw[j * 64:(j + 1) * 64]
        vals = np.frombuffer(rec[:56], dtype="<i8").tolist()
        check(vals == b[:7] and int(np.frombuffer(rec[56:60], dtype="<u4")[0]) == b[7] and rec[60] == b[8]
              and rec[61:64] == bytes(3), f"bar {j}")

    summary_text = open(os.path.join(folder, "summary.json")).read()
    summary = json.loads(summary_text)
    keys = ["first_ts", "last_ts", "first_trade_time", "last_trade_time", "events", "trades", "in_session_trades",
            "price_lo", "price_hi", "open", "close", "volume", "delta", "prices", "book_gaps", "trade_gaps",
            "recorder_drops", "recorder_dropped_events", "checkpoints", "snapshots"]
    check(list(summary.keys()) == keys, "summary members")
    check(summary_text.startswith('{\n  "first_ts": '), "summary.json is not pretty text")
    aggr = tr["aggr"]
    side = (ev["meta"] >> np.uint64(40)) & np.uint64(0xFF)
    ids = ev["id"]
    aux = ev["aux"]
    want_sum = {
        "first_ts": int(ev["ts_recv"][0]) if events else 0,
        "last_ts": int(ev["ts_recv"][-1]) if events else 0,
        "first_trade_time": int(tr["time"][0]) if n else 0,
        "last_trade_time": int(tr["time"][-1]) if n else 0,
        "events": events, "trades": n, "in_session_trades": int(ins.sum()),
        "price_lo": int(tr["price"].min()) if n else 0, "price_hi": int(tr["price"].max()) if n else 0,
        "open": int(tr["price"][0]) if n else 0, "close": int(tr["price"][-1]) if n else 0,
        "volume": int(tr["qty"].sum()), "delta": int(np.where(aggr == 1, tr["qty"], -tr["qty"]).sum()),
        "prices": len(prices),
        "book_gaps": int(((kinds == 10) & (ids != 0) & (side != 1)).sum()),
        "trade_gaps": int(((kinds == 10) & (ids != 0) & (side == 1)).sum()),
        "recorder_drops": int(((kinds == 10) & (ids == 0)).sum()),
        "recorder_dropped_events": int(aux[(kinds == 10) & (ids == 0)].sum()),
        "checkpoints": int(((kinds == 4) & (ids == np.uint64(2**64 - 1))).sum()),
        "snapshots": int(((kinds == 4) & (ids != np.uint64(2**64 - 1))).sum()),
    }
    for k in keys:
        check(summary[k] == want_sum[k], f"summary {k}: {summary[k]} != {want_sum[k]}")
    check(header["sealed"] is True, "header not sealed")
    check([header["events"], header["trades"], header["prices"], header["minutes"]] ==
          [events, n, len(prices), len(bars)], "header seal values")

    if errors:
        print("\n".join(errors[:20]))
        sys.exit(1)
    print(f"OK events={events} trades={n} prices={len(prices)} bars={len(bars)}")


main()
