#!/usr/bin/env python3
"""Writes the seeds of fund_store_fuzz into corpus_fund_store_fuzz/ beside this file.

Each seed is the target's input: a first byte choosing what the rest is read as (its
value modulo 5), then that reading's bytes. The seeds are small valid files of each
kind, so the fuzzer starts inside the readers instead of at their first refusal:

  0 a day segment: u8 body/8, u8 text/8, body, text, 128-byte events (also read framed)
  1 a schedule cache body (framed by the target)
  2 an alert log (with its own column header)
  3 a day segment loaded into a store both ways (u8 body/8, u8 text/8, u8 events/16,
    body, text, events), then four bytes a query over what was loaded
  4 a cache note, a segment header or a day folder name
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus_fund_store_fuzz")
T = 1798448400 * 1_000_000_000  # the target's day, 20261228
NS_HOUR = 3600 * 1_000_000_000
NONE = -(2**63)


def column_header(size, column, stamp):
    return b"QXCOL001" + struct.pack("<IIQ", size, column, stamp) + bytes(40)


def event(time_ns, fetched_ns, id_, text_off, title_len, link_len, body_off=0, body_len=0, kind=1, importance=3,
          revision=0, actual=NONE, expected=NONE, before=NONE, country=840, series=0x9E3779B9, time_state=0,
          subject_kind=1, subject_key=840, flags=0, unit=1, exp10=-1, known_ns=0, source=2):
    b = struct.pack("<qqqQqqqqQQIIHHH", time_ns, fetched_ns, fetched_ns - NS_HOUR, id_, actual, expected, before,
                    NONE, subject_key, 0, text_off, body_off, title_len, link_len, country)
    b += b"USD" + struct.pack("<BBBBBBbHHIqI", source, kind, importance, time_state, subject_kind, unit, exp10, flags,
                              revision, series, known_ns, body_len)
    b += bytes([source, source, 0, 0])
    assert len(b) == 128, len(b)
    return b


def pad8(b):
    return b + b" " * (-len(b) % 8)


def segment():
    """Texts, bodies and events of one day: two versions of one id, a later event of the
    same series, one without a body, one left open and one whose texts lie outside."""
    titles = [(b"US nonfarm payrolls", b"https://example.test/nfp"),
              (b"US nonfarm payrolls", b"https://example.test/nfp2"),
              (b"US CPI", b"https://example.test/cpi"),
              (b"FOMC rate decision", b""),
              (b"EIA crude stocks", b"https://example.test/eia")]
    text = b""
    places = []
    for title, link in titles:
        places.append((len(text), len(title), len(link)))
        text += title + link
    text = pad8(text)
    body = pad8(b"Payrolls rose by 150k.Payrolls revised to 180k.Prices rose 0.3 %.")
    evs = [
        event(T + 13 * NS_HOUR, T - 2 * NS_HOUR, 1001, *places[0], 0, 22, revision=0, actual=1500, expected=1700,
              before=1200),
        event(T + 13 * NS_HOUR, T - NS_HOUR, 1001, *places[1], 22, 25, revision=1, actual=1800, expected=1700,
              before=1200),
        event(T + 14 * NS_HOUR, T - NS_HOUR, 1002, *places[2], 47, 18, kind=2, importance=2, actual=3, expected=2,
              series=0x1234),
        event(T + 19 * NS_HOUR, T, 1003, *places[3], kind=5, importance=3, series=1, time_state=1),
        event(T + 16 * NS_HOUR, T + NS_HOUR, 1004, *places[4], kind=9, importance=1, subject_kind=6, country=0,
              subject_key=0x425443),
        event(T + 20 * NS_HOUR, T + NS_HOUR, 1005, 4000, 10, 0),  # texts outside: dropped
    ]
    return body, text, b"".join(evs)


def seeds():
    body, text, evs = segment()
    assert len(body) % 8 == 0 and len(text) % 8 == 0 and len(body) // 8 < 256 and len(text) // 8 < 256
    n = len(evs) // 16
    # Queries: every flag on its own and together, sort keys and limits across their range.
    queries = bytes([0x00, 0, 0, 0, 0x01, 1, 3, 7, 0x03, 0, 4, 15, 0x04, 2, 1, 22, 0x08, 3, 2, 50, 0x10, 1, 1, 8,
                     0x20, 4, 0, 29, 0x40, 0, 2, 36, 0x7F, 5, 5, 83])
    yield "segment", bytes([0, len(body) // 8, len(text) // 8]) + body + text + evs
    yield "segment_framed", bytes([5, len(body) // 8, len(text) // 8]) + body + text + column_header(
        128, 100, 0) + evs
    yield "load_and_query", bytes([3, len(body) // 8, len(text) // 8, n]) + body + text + evs + queries
    # The rows in the other order: the later revision of an id read before the earlier one.
    rows = [evs[k:k + 128] for k in range(0, len(evs), 128)]
    yield "load_revisions_reversed", bytes([8, len(body) // 8, len(text) // 8, n]) + body + text + b"".join(
        reversed(rows)) + queries[::-1]
    # Events at both ends of the time range, and queries at moments just beside them.
    ends = event(NONE, T, 3001, *(0, 6, 0)) + event(2**63 - 1, T, 3002, *(0, 6, 0))
    yield "load_times_at_the_ends", bytes([3, 0, 1, len(ends) // 16]) + b"US GDP  " + ends + bytes(
        [0, 0, 0, 0, 0, 1, 2, 0, 3, 0, 1, 9])
    # A schedule body: two events and their texts.
    sched_text = b"US GDPhttps://example.test/gdpJP BoJ rate"
    sched = struct.pack("<II", 2, len(sched_text)) + event(T + 30 * NS_HOUR, T, 2001, 0, 6, 24, kind=3) + event(
        T + 40 * NS_HOUR, T, 2002, 30, 10, 0, kind=5, country=392, subject_key=392) + sched_text
    yield "schedule", bytes([1]) + column_header(128, 104, T) + sched
    yield "schedule_bare", bytes([6]) + sched
    alert = struct.pack("<qQBBBB4s", T + 12 * NS_HOUR, 1001, 1, 3, 15, 21, bytes(4)) + b"Payrolls in 15 minutes".ljust(
        104, b"\0")
    yield "alerts", bytes([2]) + column_header(128, 104, 0) + alert + alert[:16] + bytes([2, 3, 255, 10]) + alert[20:]
    yield "cache_meta", bytes([4]) + b"https://example.test/calendar.json\n\"etag-1\"\nMon, 28 Dec 2026 10:00:00 GMT\n" \
        b"1798448400000000000\n200\n"
    yield "header", bytes([9]) + b'{"magic":"QXFUND","version":1,"source":2,"created_ns":1798448400000000000,' \
        b'"sealed":true,"sealed_ns":1798534800000000000}'
    yield "day_name", bytes([14]) + b"+20261228"


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
