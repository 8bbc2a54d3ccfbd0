#!/usr/bin/env python3
"""Reference reader of a release schedule: python3-icalendar reads the file (unfolding,
unescaping, parameters), zoneinfo places each start in time.

Usage: ics_ref.py FILE   prints {"summary","time_ns","doubtful"} per placed event, then
                         {"skipped": n}
"""
import datetime
import json
import sys
from zoneinfo import ZoneInfo

import icalendar

ZONES = {
    "Z": "UTC", "UTC": "UTC", "GMT": "UTC", "Etc/UTC": "UTC",
    "EST5EDT": "America/New_York", "US/Eastern": "America/New_York", "US-Eastern": "America/New_York",
    "America/New_York": "America/New_York", "Eastern Standard Time": "America/New_York",
    "US/Central": "America/Chicago", "US-Central": "America/Chicago", "America/Chicago": "America/Chicago",
    "US/Pacific": "America/Los_Angeles", "US-Pacific": "America/Los_Angeles",
    "America/Los_Angeles": "America/Los_Angeles",
    "Europe/London": "Europe/London", "GMT Standard Time": "Europe/London",
    "CET": "Europe/Berlin", "Europe/Berlin": "Europe/Berlin", "Europe/Frankfurt": "Europe/Berlin",
    "Europe/Paris": "Europe/Berlin", "Europe/Rome": "Europe/Berlin", "Europe/Madrid": "Europe/Berlin",
    "Europe/Brussels": "Europe/Berlin", "Europe/Amsterdam": "Europe/Berlin",
    "Europe/Luxembourg": "Europe/Berlin", "W. Europe Standard Time": "Europe/Berlin",
    "Asia/Tokyo": "Asia/Tokyo", "Australia/Sydney": "Australia/Sydney",
}
STD = {"UTC": 0, "America/New_York": -5, "America/Chicago": -6, "America/Los_Angeles": -8,
       "Europe/London": 0, "Europe/Berlin": 1, "Asia/Tokyo": 9, "Australia/Sydney": 10}


def main():
    cal = icalendar.Calendar.from_ical(open(sys.argv[1], "rb").read())
    default = cal.get("X-WR-TIMEZONE")
    defined = {}
    for tz in cal.walk("VTIMEZONE"):
        for std in tz.walk("STANDARD"):
            off = std.get("TZOFFSETTO")
            defined.setdefault(str(tz.get("TZID")), off.td.total_seconds() / 3600)
    skipped = 0
    for ev in cal.walk("VEVENT"):
        raw = ev.get("DTSTART")
        if raw is None:
            skipped += 1
            continue
        tzid = raw.params.get("TZID")
        value = raw.to_ical().decode()
        if "T" not in value:
            continue
        try:
            wall = datetime.datetime.strptime(value.rstrip("Z")[:15], "%Y%m%dT%H%M%S")
        except ValueError:
            skipped += 1
            continue
        name = "UTC" if value.endswith("Z") else (tzid if tzid is not None else default)
        zone = ZONES.get(str(name).strip().strip('"')) if name is not None else None
        if zone is None:
            skipped += 1
            continue
        t = int(wall.replace(tzinfo=ZoneInfo(zone)).timestamp()) * 1_000_000_000
        doubtful = "RRULE" in ev or (tzid is not None and str(tzid) in defined
                                     and defined[str(tzid)] != STD[zone])
        print(json.dumps({"summary": str(ev.get("SUMMARY", "")), "time_ns": t, "doubtful": doubtful}))
    print(json.dumps({"skipped": skipped}))


main()
