#!/usr/bin/env python3
"""Reference for the supply graph's routed flows, standard library only.

Reads the archived UN Comtrade files under <lake root>/raw/comtrade on its own and
prints one line per routed flow, in the graph's order:

    flow <exporter> <importer> <commodity> <share %.17g> <net weight or -> [<CHOKEPOINT>:<note text>]...

then one line per routing example of the written rules ("example <exporter> <importer>
<commodity> <CHOKEPOINT>..."), after checking each against its expected answer.

Rules followed: a record counts when flowCode is "M", cmdCode is one of the five
commodity codes, partner2Code is absent or 0, primaryValue is a finite number >= 0 and
refYear, reporterCode and partnerCode are numbers. Only the reference year (the year
most files start with, the later year on ties) is routed, each (reporter, partner,
commodity) once. Partners marked isGroup (boolean true) give no flow, nor values <= 0.
"""
import json
import math
import os
import sys

COMMODITIES = {"2709": 0, "271111": 1, "1001": 2, "1005": 3, "1201": 4}
HORMUZ, MALACCA, SUEZ, BAB, PANAMA, BOSPORUS = "HORMUZ", "MALACCA", "SUEZ", "BAB_EL_MANDEB", "PANAMA", "BOSPORUS"

GULF = {48, 364, 368, 414, 634, 682, 784}
EAST_ASIA = {156, 392, 410, 490, 702, 764}
RED_SEA = {12, 56, 251, 276, 381, 528, 620, 724, 792, 818, 826}
SUEZ_SOUTH = {50, 156, 360, 392, 410, 458, 586, 608, 699, 704, 764}
ATLANTIC = {24, 76, 566, 842}
PANAMA_IMP = {156, 360, 392, 410, 490, 608, 764}

R1 = ("R1 assumed: seaborne exports of Saudi Arabia, UAE, Iraq, Kuwait, Iran and Qatar load inside the Gulf (Saudi "
      "East-West pipeline and UAE Habshan-Fujairah bypass not modelled, so this slightly overstates)")
R2 = ("R2 assumed: Gulf cargoes to China, Japan, Korea, Taiwan, Thailand and Singapore pass the Malacca/Singapore "
      "straits (Lombok and Sunda alternatives not modelled)")
R3_RED = ("R3 assumed: Gulf cargoes to Europe, Turkey and North Africa leave via the Red Sea (Cape of Good Hope not "
          "modelled)")
R3_SUEZ = "R3 assumed: same cargoes use Suez/SUMED northbound"
R4 = ("R4 assumed: Ukrainian and Russian grain, and Kazakh crude (except to China) via the CPC terminal, ship from "
      "Black Sea ports (Russian Baltic and Danube routes not modelled)")
R4B = ("R4b assumed: Russian crude is counted as loading at Black Sea ports (Novorossiysk); the Black Sea share of "
       "Russian crude is NOT in Comtrade, so this overstates (Baltic, Arctic and Pacific loadings and the Druzhba "
       "pipeline are not modelled)")
R6_SUEZ = ("R6 assumed: Russian and Ukrainian grain, and Russian crude (not to China), to South and East Asia use "
           "Suez southbound (the Cape of Good Hope is the alternative and is not modelled)")
R6_BAB = "R6 assumed: same cargoes leave the Red Sea through Bab el-Mandeb"
R7 = ("R7 assumed: Atlantic-basin crude and LNG (Nigeria, Angola, Brazil, United States) to China, Japan, Korea, "
      "Taiwan, Thailand and Singapore pass Malacca (Lombok and Sunda alternatives and the Pacific route for US "
      "cargoes are not modelled)")
R5 = ("R5 assumed: US Gulf LNG and grain to Asia may transit Panama (Cape route and US Pacific Northwest ports not "
      "modelled, so this may overstate)")


def notes(imp, exp, c):
    energy, grain = c in (0, 1), c in (2, 3, 4)
    out = []
    if energy and exp in GULF:
        out.append((HORMUZ, R1))
        if imp in EAST_ASIA:
            out.append((MALACCA, R2))
        if imp in RED_SEA:
            out += [(BAB, R3_RED), (SUEZ, R3_SUEZ)]
    if energy and exp == 398 and imp != 156 and imp not in (792, 643):
        out.append((BOSPORUS, R4))
    if c == 0 and exp == 643 and imp != 156:
        if imp not in (792, 643):
            out.append((BOSPORUS, R4B))
        if imp in SUEZ_SOUTH:
            out += [(SUEZ, R6_SUEZ), (BAB, R6_BAB)]
    if grain and exp in (643, 804):
        if imp not in (792, 643):
            out.append((BOSPORUS, R4))
        if imp in SUEZ_SOUTH:
            out += [(SUEZ, R6_SUEZ), (BAB, R6_BAB)]
    if energy and exp in ATLANTIC and imp in EAST_ASIA:
        out.append((MALACCA, R7))
    if c != 0 and exp == 842 and imp in PANAMA_IMP:
        out.append((PANAMA, R5))
    return out


# The written rules' examples: (exporter, importer, commodity) and the chokepoints in order.
EXAMPLES = [
    (682, 392, 0, [HORMUZ, MALACCA]),
    (682, 381, 0, [HORMUZ, BAB, SUEZ]),
    (643, 699, 0, [BOSPORUS, SUEZ, BAB]),
    (643, 156, 0, []),
    (643, 792, 0, []),
    (643, 699, 1, []),
    (804, 156, 2, [BOSPORUS, SUEZ, BAB]),
    (804, 818, 2, [BOSPORUS]),
    (398, 381, 0, [BOSPORUS]),
    (398, 156, 0, []),
    (842, 392, 1, [MALACCA, PANAMA]),
    (842, 392, 0, [MALACCA]),
    (842, 360, 4, [PANAMA]),
    (842, 702, 4, []),
]


def number(v):
    """A JSON number or a numeric text, as float; None otherwise."""
    if isinstance(v, bool) or v is None:
        return None
    if isinstance(v, (int, float)):
        return float(v)
    if isinstance(v, str):
        try:
            return float(v)
        except ValueError:
            return None
    return None


def load(root):
    folder = os.path.join(root, "raw", "comtrade")
    groups = set()
    try:
        with open(os.path.join(folder, "partnerAreas.json"), encoding="utf-8") as f:
            for e in json.load(f).get("results", []):
                if e.get("isGroup") is True and isinstance(e.get("PartnerCode"), int):
                    groups.add(e["PartnerCode"])
    except (OSError, ValueError):
        pass
    files = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if not (name.startswith("imp_") and name.endswith(".json")):
            continue
        try:
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                doc = json.load(f)
        except (OSError, ValueError):
            continue
        if not isinstance(doc, dict) or not isinstance(doc.get("data"), list):
            continue
        rows = []
        for r in doc["data"]:
            if not isinstance(r, dict) or r.get("flowCode") != "M":
                continue
            cmd = r.get("cmdCode")
            cmd = str(cmd) if isinstance(cmd, (int, str)) and not isinstance(cmd, bool) else None
            if cmd not in COMMODITIES:
                continue
            p2 = r.get("partner2Code", 0)
            if p2 is not None and number(p2) != 0:
                continue
            value = number(r.get("primaryValue"))
            year, rep, par = number(r.get("refYear")), number(r.get("reporterCode")), number(r.get("partnerCode"))
            if value is None or not math.isfinite(value) or value < 0 or None in (year, rep, par):
                continue
            wgt = number(r.get("netWgt"))
            rows.append((int(rep), int(par), COMMODITIES[cmd], value, int(year),
                         wgt if wgt is not None and math.isfinite(wgt) and wgt > 0 else None))
        if rows:
            files.append(rows)
    tally = {}
    for rows in files:
        tally[rows[0][4]] = tally.get(rows[0][4], 0) + 1
    year = max(sorted(tally), key=lambda y: (tally[y], y)) if tally else 0
    seen, kept = set(), []
    for rows in files:
        for r in rows:
            if r[4] == year and (r[0], r[1], r[2]) not in seen:
                seen.add((r[0], r[1], r[2]))
                kept.append(r)
    return kept, groups


def flows(rows, groups):
    out = []
    for c in range(5):
        world = {}
        for rep, par, cc, value, _, _ in rows:
            if cc == c and par == 0 and rep not in world:
                world[rep] = value
        for imp in sorted(world):
            total = world[imp]
            for rep, par, cc, value, _, wgt in rows:
                if rep != imp or cc != c or par == 0 or par in groups or not value > 0:
                    continue
                out.append((par, imp, c, value / total if total > 0 else 0.0, wgt, notes(imp, par, c)))
    return out


def main():
    for exp, imp, c, want in EXAMPLES:
        got = [cp for cp, _ in notes(imp, exp, c)]
        if got != want:
            sys.exit(f"reference disagrees with the written example {exp} -> {imp} ({c}): {got} != {want}")
    rows, groups = load(sys.argv[1])
    for exp, imp, c, share, wgt, ns in flows(rows, groups):
        text = "".join(f" [{cp}:{t}]" for cp, t in ns)
        print(f"flow {exp} {imp} {c} {share:.17g} {'-' if wgt is None else f'{wgt:.17g}'}{text}")
    for exp, imp, c, want in EXAMPLES:
        print(f"example {exp} {imp} {c}" + "".join(" " + cp for cp in want))


if __name__ == "__main__":
    main()
