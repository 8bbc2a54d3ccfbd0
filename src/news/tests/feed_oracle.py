#!/usr/bin/python3
"""Reads a feed with the Python standard library only and prints, per titled story,
title, link, id and Unix time separated by tabs: an independent view of the same document."""
import datetime
import email.utils
import html
import re
import sys
import xml.etree.ElementTree as ET

ATOM = "{http://www.w3.org/2005/Atom}"


def local(tag):
    return tag.rsplit("}", 1)[-1]


def clean(text):
    text = re.sub(r"<[^>]*>", " ", text or "")
    return " ".join(html.unescape(text).split())


def child(el, name):
    for c in el:
        if local(c.tag) == name and (c.tag.startswith("{") or ":" not in name):
            return c
    return None


def text_of(el, name):
    c = child(el, name)
    return "".join(c.itertext()).strip() if c is not None else ""


def when(text):
    text = text.strip()
    if not text:
        return 0
    try:
        d = datetime.datetime.fromisoformat(text)
    except ValueError:
        try:
            d = email.utils.parsedate_to_datetime(text)
        except (TypeError, ValueError):
            return 0
    if d.tzinfo is None:
        d = d.replace(tzinfo=datetime.timezone.utc)
    return int(d.timestamp())


def main(path):
    root = ET.parse(path).getroot()
    out = []
    if root.tag == ATOM + "feed":
        for e in root.iter(ATOM + "entry"):
            links = [l for l in e if l.tag == ATOM + "link"]
            pick = next((l for l in links if l.get("rel") in (None, "alternate")), links[0] if links else None)
            link = pick.get("href", "").strip() if pick is not None else ""
            date = text_of(e, "updated") or text_of(e, "published")
            out.append((clean(text_of(e, "title")), link, text_of(e, "id"), when(date)))
    else:
        for e in root.iter():
            if local(e.tag) != "item":
                continue
            link = text_of(e, "link")
            guid = text_of(e, "guid") or link
            date = ""
            for c in e:
                if local(c.tag) in ("pubDate", "date", "published", "updated") and "".join(c.itertext()).strip():
                    date = "".join(c.itertext())
                    break
            out.append((clean(text_of(e, "title")), link, guid, when(date)))
    for title, link, ident, t in out:
        if title:
            print(f"{title}\t{link}\t{ident}\t{t}")


if __name__ == "__main__":
    main(sys.argv[1])
