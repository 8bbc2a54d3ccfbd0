#!/usr/bin/python3
"""Independent verifier of a live trading folder's journals ("orders"),
written from the journal's documented format with Python's standard library.

Each journal is a sequence of 256-byte records; bytes 224..256 of a record
are SHA-256(previous hash + bytes 0..224), the first record (kind 0) holding
its own previous hash (the seed) at bytes 32..64. "control.ojl" holds the
kill switch history (kind 20 kill, kind 21 unkill, owner id u16 at byte 32).
Each account folder holds one journal per UTC day, "YYYY-MM-DD.ojl", whose
seed is the last hash of the day before. A head file ("days.head" in an
account folder, "control.ojl.head" beside the control journal; 128 bytes:
"QXJHEAD1", record count u64, last hash, name length u16, name) records how
far a journal reached at its last flush; a journal that has records must
have its head. The control journal may also hold kind 22 (the kill state is
unknown from then on, until an unkill), kind 23 (a finding, text in the
payload) and kind 24 (findings acknowledged up to the index at payload 0);
each finding not acknowledged is listed last, as "control.ojl: open finding: TEXT".

Refusal records (kind 4) have sub-code 0, flag 0 and reference 0; their
payload holds the refusal code plus one at byte 0, the instrument id (u32) at
byte 4, the limit (i64) at 8 and the attempted value (i64) at 16, zeros
elsewhere. journal_verify.py --refusals JOURNAL.ojl prints each refusal as
"reason instrument limit attempted", and
any refusal whose payload breaks its layout as a problem.

usage: journal_verify.py ORDERS TODAY.ojl
prints every problem, one a line, and exits 1; prints "ok" and exits 0 when
there is none. journal_verify.py --batch LIST TODAY.ojl checks each folder
named in LIST (one a line), printing "== FOLDER" before its answer. The torn last record of today's journal and of the control
journal is not a problem: the program cuts it off when it opens them.
"""
import hashlib
import os
import struct
import sys

UNKNOWN = ("the kill switch history is missing or cut short: the kill state is unknown, and trading stays "
           "stopped until you unkill")


def read(path):
    """(whole records, torn, error text)"""
    try:
        data = open(path, "rb").read()
    except OSError as e:
        return [], False, e.strerror
    whole = len(data) - len(data) % 256
    return [data[i:i + 256] for i in range(0, whole, 256)], len(data) % 256 != 0, None


def first_break(records):
    prev = records[0][32:64]
    for i, r in enumerate(records):
        if r[3:8] != bytes(5) or r[16:24] != bytes(8):
            return i
        h = hashlib.sha256(prev + r[:224]).digest()
        if h != r[224:]:
            return i
        prev = h
    return None


def read_head(path, expected=None):
    """None when absent; raises ValueError when damaged: a wrong mark or
    length, a count of 0 (a head is written after the journal's first
    record), a name that is not a plain file name (printable ASCII, no slash
    or backslash) or not the expected one, or a byte after the name that is
    not zero."""
    if not os.path.exists(path):
        return None
    b = open(path, "rb").read()
    damaged = ValueError(os.path.basename(path) + ": the head is damaged")
    if len(b) != 128 or b[:8] != b"QXJHEAD1":
        raise damaged
    (n,) = struct.unpack_from("<H", b, 48)
    if n > 78:
        raise damaged
    (count,) = struct.unpack_from("<Q", b, 8)
    raw = b[50:50 + n]
    plain = n > 0 and all(0x20 <= c <= 0x7E and c not in b"/\\" for c in raw)
    if count == 0 or any(b[50 + n:]) or not plain:
        raise damaged
    name = raw.decode("ascii")
    if expected is not None and name != expected:
        raise damaged
    return name, count, b[16:48]


def check_head(head, files, problems):
    """True when the journal was cut back or rewritten after its last flush."""
    name, count, last = head
    if count == 0:
        return False
    records = files.get(name)
    if not records:
        problems.append(f"{name}: the journal is missing (file deleted?)")
        return True
    if len(records) < count:
        end = max(len(records) - 1, 0)
        problems.append(f"{name}: the journal ends at record {end} but had reached record {count - 1} "
                        "(file shortened?)")
        return True
    if records[count - 1][224:] != last:
        problems.append(f"{name}: record {count - 1}: the chain does not follow the last flush (file altered?)")
        return True
    return False


def check_days(folder, today, prefix, problems):
    names = sorted(n for n in os.listdir(folder) if len(n) > 4 and n.endswith(".ojl") and n <= today)
    previous = None
    files = {}
    for name in names:
        records, torn, error = read(os.path.join(folder, name))
        files[name] = records
        is_today = name == today
        if error:
            problems.append(f"{prefix}{name}: {error}")
        elif torn and not is_today:
            problems.append(f"{prefix}{name}: the file ends inside a record")
        if not records:
            if not error and not is_today:
                problems.append(f"{prefix}{name}: the journal is empty (file cut?)")
            continue
        if records[0][0] != 0:
            problems.append(f"{prefix}{name}: record 0: the chain does not follow (file altered?)")
            continue
        seed = records[0][32:64]
        if previous and seed != previous[1]:
            problems.append(f"{prefix}{name}: record 0: the chain does not follow from {previous[0]} "
                            "(a day missing or altered?)")
        elif not previous and seed != bytes(32):
            problems.append(f"{prefix}{name}: record 0: the chain does not follow from any earlier journal "
                            "(a day missing?)")
        bad = first_break(records)
        if bad is not None:
            problems.append(f"{prefix}{name}: record {bad}: the chain does not follow (file altered?)")
        if not is_today:
            previous = (name, records[-1][224:])
    try:
        head = read_head(os.path.join(folder, "days.head"))
    except ValueError as e:
        problems.append(prefix + str(e))
        return
    if head is None and names:
        problems.append(f"{prefix}days.head: the head is missing (file deleted?)")
    if head:
        sub = []
        check_head(head, files, sub)
        problems.extend(prefix + p for p in sub)


def check_orders(orders, today):
    problems = []
    accounts = sorted(n for n in os.listdir(orders) if os.path.isdir(os.path.join(orders, n)))
    had_days = any(n.endswith(".ojl") for a in accounts for n in os.listdir(os.path.join(orders, a)))
    control = os.path.join(orders, "control.ojl")
    head = None
    damaged = False
    try:
        head = read_head(control + ".head", "control.ojl")
    except ValueError as e:
        problems.append(str(e))
        had_days = True
        damaged = True
    present = os.path.exists(control) and os.path.getsize(control) >= 256
    if not present:
        if had_days or head:
            problems.append("control.ojl: the journal is missing (file deleted?)")
            problems.append(UNKNOWN)
    else:
        records, _, error = read(control)
        if error:
            problems.append(f"control.ojl: {error}")
        # An unknown kill state written into the history holds until an unkill.
        recorded = False  # an unknown kill state with no unkill since
        findings = []
        for i, r in enumerate(records):
            if r[0] == 22:
                recorded = True
            elif r[0] == 21:
                recorded = False
            elif r[0] == 23:
                findings.append((i, r[32:224].split(b"\0", 1)[0].decode("utf-8", "replace")))
            elif r[0] == 24:
                (seen,) = struct.unpack_from("<Q", r, 32)
                findings = [f for f in findings if f[0] > seen]
        cut = False
        if head:
            cut = check_head(head, {"control.ojl": records}, problems)
        elif not damaged:
            problems.append("control.ojl.head: the head is missing (file deleted?)")
            cut = True
        if cut or recorded:
            problems.append(UNKNOWN)
        open_findings = [f"control.ojl: open finding: {text}" for _, text in findings]
        if records and (records[0][0] != 0 or records[0][32:64] != bytes(32)):
            problems.append("control.ojl: record 0: the chain does not follow (file altered?)")
        elif records:
            bad = first_break(records)
            if bad is not None:
                problems.append(f"control.ojl: record {bad}: the chain does not follow (file altered?)")
    for a in accounts:
        check_days(os.path.join(orders, a), today, a + "/", problems)
    if present:
        problems.extend(open_findings)
    return problems


def refusals(path):
    records, _, error = read(path)
    if error:
        print(error)
        return 1
    bad = False
    for i, r in enumerate(records):
        if r[0] != 4:
            continue
        p = r[32:224]
        reason = p[0] - 1
        (inst,) = struct.unpack_from("<I", p, 4)
        limit, attempted = struct.unpack_from("<qq", p, 8)
        shape = r[1] == 0 and r[2] == 0 and r[24:32] == bytes(8) and p[1:4] == bytes(3) and p[24:] == bytes(168) and p[0] != 0
        print(f"{reason} {inst} {limit} {attempted}")
        if not shape:
            print(f"record {i}: the refusal does not follow its layout")
            bad = True
    return 1 if bad else 0


def main():
    if sys.argv[1] == "--refusals":
        return refusals(sys.argv[2])
    if sys.argv[1] == "--batch":
        folders = open(sys.argv[2], encoding="utf-8").read().split()
        today = sys.argv[3]
    else:
        folders, today = [sys.argv[1]], sys.argv[2]
    failed = False
    for f in folders:
        if sys.argv[1] == "--batch":
            print("== " + f)
        problems = check_orders(f, today)
        for p in problems:
            print(p)
        if not problems:
            print("ok")
        failed = failed or bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
