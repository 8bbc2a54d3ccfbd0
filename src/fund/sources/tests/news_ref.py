#!/usr/bin/env python3
"""Reference of the feed sources, written from the feeds' formats with python3-feedparser
(items, links, dates), ElementTree (ids as written) and python3-xxhash (event ids): one JSON line per event.

Usage: news_ref.py rss_user FILE NOW_NS URL NAME
       news_ref.py statuspage FILE NOW_NS EXCHANGE VENUE...
       news_ref.py filings FILE 0   (accession, form, time and link of each usable feed entry)
Lines hold id (a text), time_ns, published_ns, flags, importance, series, title and link.
"""
import calendar
import datetime
import email.utils
import json
import re
import sys
from xml.etree import ElementTree

import feedparser
import xxhash

WHITE = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"
PUBLISHERS = {"https://www.coindesk.com/arc/outboundfeeds/rss/", "https://www.theblock.co/rss.xml",
              "https://cointelegraph.com/rss"}
SEC = 10 ** 9


def event_id(source, kind, text):
    return xxhash.xxh64(bytes([source, kind]) + text.encode(), seed=0x46554E45).intdigest() or 1


def clean(title):
    t = " ".join(p for p in re.split("[" + WHITE + "]+", title) if p)
    for a, b in ((" ,", ","), (" .", "."), (" :", ":"), (" ;", ";"), (" ?", "?"), (" !", "!"), (" 's", "'s")):
        t = t.replace(a, b)
    return t


def stamp(st):
    return calendar.timegm(st) * SEC if st else None


def stamp_text(text):
    """RFC 3339 by datetime, RFC 822 by email.utils; ns kept."""
    if not text:
        return None
    text = text.strip()
    try:
        d = datetime.datetime.fromisoformat(text.replace("Z", "+00:00").replace("z", "+00:00"))
    except ValueError:
        try:
            d = email.utils.parsedate_to_datetime(text)
        except (TypeError, ValueError):
            return None
    if d.tzinfo is None:
        d = d.replace(tzinfo=datetime.timezone.utc)
    return calendar.timegm(d.utctimetuple()) * SEC + d.microsecond * 1000


def alternate(e):
    for link in e.get("links", []):
        if link.get("rel", "alternate") == "alternate" and link.get("href"):
            return link["href"]
    return ""


def out(**kw):
    kw["id"] = str(kw["id"])
    print(json.dumps(kw))


def raw_ids(path, rss):
    """Each item's guid (entry's id) as the document writes it: feedparser strips them."""
    atom = "{http://www.w3.org/2005/Atom}"
    items = ElementTree.parse(path).getroot().iter("item" if rss else atom + "entry")
    return [i.findtext("guid" if rss else atom + "id") or "" for i in items]


def rss_user(path, now, url, name):
    feed = feedparser.parse(path)
    publisher = url in PUBLISHERS
    ids = raw_ids(path, feed.version.startswith("rss"))
    for e, guid in zip(feed.entries, ids, strict=True):
        t = stamp_text(e.get("published")) or stamp_text(e.get("updated"))
        title = e.get("title", "")
        if t is None or not title.strip():
            continue
        if t < now - 7 * 86400 * SEC:
            continue
        link = e.get("link", "") if feed.version.startswith("rss") else alternate(e)
        c = clean(title)
        out(id=event_id(31, 10, url + "|" + (guid if guid.strip() else link)), time_ns=min(now, t), published_ns=t,
            flags=0x0882 | (0 if publisher else 0x0100), importance=1, series=4 if publisher else 3,
            title=c + "\n" + name, link=link)


STATES = {"Investigating": 1, "Identified": 2, "Monitoring": 3, "Resolved": 4, "Completed": 4, "Scheduled": 5,
          "In progress": 6, "Update": 3, "Postmortem": 4}


def statuspage(path, now, exchange, venues):
    for e in feedparser.parse(path).entries:
        pub, upd = stamp_text(e.get("published")), stamp_text(e.get("updated"))
        times = [x for x in (pub, upd) if x is not None]
        title = e.get("title", "")
        if not times or not e.get("id") or not title:
            continue
        t = max(times)
        if t < now - 14 * 86400 * SEC:
            continue
        text = e.content[0].value if e.get("content") else ""
        label, code = "Update", 3
        for m in re.finditer(r"<strong>(.*?)(?:</strong>|$)", text, re.S):
            if m.group(1).strip() in STATES:
                label, code = m.group(1).strip(), STATES[m.group(1).strip()]
                break
        for v in venues:
            out(id=event_id(32, 12, "%d|%s" % (v, e.id)), time_ns=t, published_ns=upd if upd is not None else t,
                flags=2 if code == 4 else 0, importance=3 if code <= 3 else 2 if code >= 5 else 1, series=code,
                title=exchange + ": " + title.strip() + "\n" + label, link=alternate(e))


def filings(path):
    for e in feedparser.parse(path).entries:
        m = re.search(r"AccNo:\s*(?:</b>)*\s*(\S+)", e.get("summary", ""))
        acc = m.group(1) if m else e.get("id", "").rsplit("=", 1)[-1]
        while acc.startswith("</b>"):
            acc = acc[4:]
        form = e.tags[0].term if e.get("tags") else e.get("title", "").split(" - ")[0].strip()
        t = stamp_text(e.get("updated"))
        if len(acc) < 18 or not form or t is None:
            continue
        print(json.dumps({"accession": acc, "form": form, "time_ns": t, "link": alternate(e)}))


if __name__ == "__main__":
    kind, path, now = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if kind == "filings":
        filings(path)
    elif kind == "rss_user":
        rss_user(path, now, sys.argv[4], sys.argv[5])
    else:
        statuspage(path, now, sys.argv[4], [int(v) for v in sys.argv[5:]])
