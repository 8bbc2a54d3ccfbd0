"""Reads a run's three exports with Python's own readers and prints what it found.

Arguments: run folder, zip, html, csv, a file holding the note probe. Prints "ok" lines or the
first thing that disagrees, and exits 1 on disagreement.
"""
import html.parser
import os
import sys
import zipfile
import zlib

folder, zip_path, html_path, csv_path, probe_path = sys.argv[1:6]
probe = open(probe_path, encoding="utf-8").read()
top = os.path.basename(folder.rstrip("/"))
problems = []

with zipfile.ZipFile(zip_path) as z:
    if z.testzip() is not None:
        problems.append("testzip failed")
    files = sorted(
        n.encode() for n in os.listdir(folder)
        if os.path.isfile(os.path.join(folder, n)) and not os.path.islink(os.path.join(folder, n))
        and not n.endswith((".tmp", ".part")))
    names = [i.filename for i in z.infolist()]
    want = [top + "/" + n.decode() for n in files]
    if names != want:
        problems.append("names %r != %r" % (names, want))
    stamps = {i.date_time for i in z.infolist()}
    print("date_time", sorted(stamps))
    for i in z.infolist():
        data = z.read(i)
        with open(os.path.join(folder, i.filename.split("/", 1)[1]), "rb") as f:
            if data != f.read():
                problems.append("bytes of " + i.filename)
        if zlib.crc32(data) != i.CRC:
            problems.append("crc of " + i.filename)
        if i.compress_type != zipfile.ZIP_STORED or not i.flag_bits & 0x800 or i.extract_version != 20:
            problems.append("header of " + i.filename)


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text = []

    def handle_data(self, data):
        self.text.append(data)


page = open(html_path, encoding="utf-8").read()
p = Text()
p.feed(page)
if probe not in "".join(p.text):
    problems.append("probe not read back from the page")
if probe.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;") not in page:
    problems.append("probe not escaped as expected")

csv = open(csv_path, "rb").read()
lines = csv.split(b"\n")
keys = [b"strategy", b"symbol", b"timestamp", b"net_profit", b"trades", b"profit_factor", b"max_drawdown",
        b"win_rate", b"run_hash"]
for k, line in zip(keys, lines[:9]):
    if not line.startswith(b"# " + k + b": "):
        problems.append("csv header line %r" % line)
with open(os.path.join(folder, "trades.csv"), "rb") as f:
    if b"\n".join(lines[9:]) != f.read():
        problems.append("csv body differs from trades.csv")

for x in problems:
    print("problem:", x)
print("checked")
sys.exit(1 if problems else 0)
