#!/usr/bin/env python3
"""Reference of the built-in calendar, written from its tables with zoneinfo and
libxxhash (ctypes): one JSON line per event, in the order the calendar lists them.

Usage: calendar_ref.py  (prints {"title","time_ns","id","kind"} lines)
       calendar_ref.py rfc822 TEXT...   (prints the UTC ns of each text or "none", by email.utils)
"""
import ctypes
import datetime
import email.utils
import json
import sys
from zoneinfo import ZoneInfo

XX = ctypes.CDLL("libxxhash.so.0")
XX.XXH64.restype = ctypes.c_uint64
XX.XXH64.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64]


def key_id(kind, text):
    b = bytes([kind]) + text.encode()
    return XX.XXH64(b, len(b), 0x46554E44) or 1


FOMC = ["2026-01-28", "2026-03-18", "2026-04-29", "2026-06-17", "2026-07-29", "2026-09-16", "2026-10-28",
        "2026-12-09", "2027-01-27", "2027-03-17", "2027-04-28", "2027-06-09", "2027-07-28", "2027-09-15",
        "2027-10-27", "2027-12-08"]
ECB = ["2026-10-29", "2026-12-17", "2027-02-04", "2027-03-18", "2027-04-29", "2027-06-10", "2027-07-22",
       "2027-09-09", "2027-10-28", "2027-12-16"]
CLOSED = ["2026-01-01", "2026-01-19", "2026-02-16", "2026-04-03", "2026-05-25", "2026-06-19", "2026-07-03",
          "2026-09-07", "2026-11-26", "2026-12-25", "2027-01-01", "2027-01-18", "2027-02-15", "2027-03-26",
          "2027-05-31", "2027-06-18", "2027-07-05", "2027-09-06", "2027-11-25", "2027-12-24"]
EARLY = ["2026-11-27", "2026-12-24", "2027-11-26"]


def ns(dt):
    return int(dt.timestamp()) * 1_000_000_000


def local(date, hh, mm, zone, add_days=0):
    d = datetime.date.fromisoformat(date) + datetime.timedelta(days=add_days)
    return ns(datetime.datetime(d.year, d.month, d.day, hh, mm, tzinfo=ZoneInfo(zone)))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "rfc822":
        for t in sys.argv[2:]:
            try:
                dt = email.utils.parsedate_to_datetime(t)
                print(ns(dt) if dt.tzinfo else "none")
            except (TypeError, ValueError):
                print("none")
        return
    ny, fra = "America/New_York", "Europe/Berlin"
    for d in FOMC:
        print(json.dumps({"title": "Fed interest-rate decision", "time_ns": local(d, 14, 0, ny), "id": key_id(2, f"fed|{d}|1"), "kind": 2}))
        print(json.dumps({"title": "Fed chair press conference", "time_ns": local(d, 14, 30, ny), "id": key_id(2, f"fed|{d}|4"), "kind": 2}))
        print(json.dumps({"title": "Fed meeting minutes", "time_ns": local(d, 14, 0, ny, 21), "id": key_id(2, f"fed|{d}|3"), "kind": 2}))
    for d in ECB:
        print(json.dumps({"title": "European Central Bank decision", "time_ns": local(d, 14, 15, fra), "id": key_id(2, f"ecb|{d}|1"), "kind": 2}))
        print(json.dumps({"title": "ECB press conference", "time_ns": local(d, 14, 45, fra), "id": key_id(2, f"ecb|{d}|4"), "kind": 2}))
    for d in CLOSED:
        print(json.dumps({"title": "US stock market closed", "time_ns": local(d, 0, 0, "UTC"), "id": key_id(5, f"nyse|{d}|0"), "kind": 5}))
    for d in EARLY:
        print(json.dumps({"title": "US stock market closes early", "time_ns": local(d, 0, 0, "UTC"), "id": key_id(5, f"nyse|{d}|1"), "kind": 5}))


if __name__ == "__main__":
    main()
