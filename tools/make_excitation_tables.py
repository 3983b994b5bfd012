#!/usr/bin/env python3
"""Writes mandolin/ExcitationTables.cpp: the twelve pluck excitation tables.

Each table is a short decaying oscillating transient of 721 values on the
16-bit sample scale times 1,000,000/32768, whose first values, loudest value
and value 719 are pinned (PINNED below). Everything else is synthesised
here: a cosine whose envelope rises to the loudest value and then decays
into a faint tail, with its mean taken out. The script checks every property
the player relies on before it writes anything.

It writes the tables to mandolin/ExcitationTables.cpp and the pinned values
to tests/mandolin/ExcitationTablePins.h, which the table tests check against;
with --check it writes nothing and fails if either file differs from what it
would write (the test suite runs that).

Run by hand from the repository root:  python3 tools/make_excitation_tables.py
Plain Python 3, standard library only.
"""

import math
import os
import random
import struct
import sys

STEP = 1000000.0 / 32768.0  # one 16-bit step on the table scale
COUNT = 721
PLAYED = 720

# value 0, value 1, value 2, index of the largest magnitude, value there, value 719
PINNED = [
    (13458.252, -147277.828, -440795.906, 2, -440795.906, 6164.55078),
    (-1983.64294, -25787.3535, -59417.7266, 12, 227050.781, 2105.71289),
    (-5004.88281, -15747.0703, -12908.9355, 17, 375274.656, 6988.5249),
    (-4638.67188, -2410.88892, -33935.5469, 17, 315612.781, 1495.36096),
    (8453.36914, -57281.4922, -81817.625, 47, -317016.594, 7141.11279),
    (4302.979, -58746.3359, -142364.5, 18, 434570.312, 1464.84399),
    (-701.903992, -10406.4941, -22521.9727, 65, 72601.3203, 1129.15002),
    (-1098.63306, -7598.87695, -13092.041, 37, -44219.9688, 0.0),
    (1220.703, -18127.4414, -47515.8672, 41, -106231.688, 457.764008),
    (7049.56104, -2441.40601, -18768.3105, 66, 118499.758, 2441.40601),
    (-5523.68213, -16174.3164, -22003.1738, 43, -67932.125, 2349.854),
    (7019.04297, -25604.248, -55572.5078, 9, 116394.047, 1220.703),
]


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def steps(value):
    k = round(value / STEP)
    assert abs(value / STEP - k) < 2e-3, value
    return k


def sign_changes(values):
    signs = [1 if v > 0 else -1 for v in values if v != 0]
    return sum(1 for a, b in zip(signs, signs[1:]) if a != b)


def synthesise(number, pinned, rng):
    v0, v1, v2, peak_index, peak_value, v719 = pinned
    peak_k = steps(peak_value)
    polarity = 1 if peak_k > 0 else -1
    peak = abs(peak_k)
    period = 27.0 + 0.8 * number  # samples per cycle of the partial
    chirp = 1.0 + 0.004 * number  # the partial sags slightly as it decays
    fast, slow, tail = 55.0 + 6.0 * number, 420.0, 0.12
    values = []
    for n in range(COUNT):
        if n <= peak_index:
            rise = n / peak_index if peak_index else 1.0
            envelope = 0.15 + 0.85 * rise * rise
        else:
            d = n - peak_index
            envelope = (1.0 - tail) * math.exp(-d / fast) + tail * math.exp(-d / slow)
        d = n - peak_index
        phase = 2.0 * math.pi * d / (period * (chirp if d > 0 else 1.0))
        shimmer = 1.0 + 0.04 * (rng.random() - 0.5)
        values.append(polarity * peak * 0.97 * envelope * shimmer * math.cos(phase))
    fixed = {0: v0, 1: v1, 2: v2, peak_index: peak_value, 719: v719, 720: 0.0}
    free = [n for n in range(COUNT) if n not in fixed]
    # Take the mean out of the free values only.
    total = sum(steps(v) for v in fixed.values()) + sum(values[n] for n in free)
    offset = total / len(free)
    ks = [0] * COUNT
    for n in range(COUNT):
        if n in fixed:
            ks[n] = steps(fixed[n])
        else:
            x = values[n] - offset
            k = int(round(x))
            if k == 0:
                k = 1 if x >= 0 else -1  # no zeros inside the transient
            ks[n] = max(-(peak - 1), min(peak - 1, k))
    # Settle the rounding left-over on the free values nearest the middle.
    residue = sum(ks)
    for n in sorted(free, key=lambda m: abs(m - 360)):
        if residue == 0:
            break
        nudge = -1 if residue > 0 else 1
        k = ks[n] + nudge
        if k != 0 and abs(k) < peak and (k > 0) == (ks[n] > 0):
            ks[n] = k
            residue += nudge
    # The pinned values are kept exactly as given (each within a thousandth
    # of a step of the grid); the rest are whole steps.
    return [f32(fixed[n]) if n in fixed else f32(ks[n] * STEP) for n in range(COUNT)]


def check(number, table, pinned):
    v0, v1, v2, peak_index, peak_value, v719 = pinned
    peak = max(abs(v) for v in table)
    problems = []
    if len(table) != COUNT or table[720] != 0.0:
        problems.append("length or value 720")
    for index, want in ((0, v0), (1, v1), (2, v2), (peak_index, peak_value), (719, v719)):
        if table[index] != f32(want):
            problems.append("value %d" % index)
    for n, v in enumerate(table):
        if abs(v / STEP - round(v / STEP)) > 1e-3:
            problems.append("value %d off the grid" % n)
    loudest = [n for n, v in enumerate(table) if abs(v) == peak]
    if loudest != [peak_index] or peak_index >= 70:
        problems.append("largest magnitude at %s" % loudest)
    for window in (table[-180:], table[PLAYED - 180:PLAYED]):
        rms = math.sqrt(sum(v * v for v in window) / 180.0)
        if not 0.01 * peak < rms < 0.05 * peak:
            problems.append("tail rms %.4f" % (rms / peak))
    for values in (table, table[:PLAYED]):
        if abs(sum(values) / len(values)) > 0.003 * peak:
            problems.append("mean")
    changes = sign_changes(table)
    if not 32 <= changes <= 65:
        problems.append("%d sign changes" % changes)
    if problems:
        sys.exit("table %d: %s" % (number, ", ".join(problems)))
    return changes


GENERATED = """// Generated by tools/make_excitation_tables.py; do not edit.
// Regenerate from the repository root with:
//   python3 tools/make_excitation_tables.py
"""


def tables_source(tables):
    lines = [GENERATED,
             "// Twelve pluck transients, 721 values each, value 720 = 0.\n",
             '#include "mandolin/ExcitationTables.h"\n\n',
             "const float kExcitationTables[kExcitationTableCount * kExcitationTableLength] = {\n"]
    for number, table in enumerate(tables):
        lines.append("    // table %d\n" % number)
        literals = ["%.9gf" % v for v in table]
        literals = [s if ("." in s or "e" in s) else s[:-1] + ".0f" for s in literals]
        for start in range(0, COUNT, 6):
            lines.append("    " + ", ".join(literals[start:start + 6]) + ",\n")
    lines.append("};\n")
    return "".join(lines)


def pins_source():
    lines = [GENERATED,
             "// The values each table is pinned to (PINNED in the script), for the\n",
             "// tests of the committed tables.\n",
             "#pragma once\n\n",
             '#include "mandolin/ExcitationTables.h"\n\n',
             "struct ExcitationTablePin {\n",
             "  float v0, v1, v2;\n",
             "  int peakIndex;  // of the largest magnitude\n",
             "  float peak, v719;\n",
             "};\n\n",
             "inline constexpr ExcitationTablePin kExcitationTablePins[kExcitationTableCount] = {\n"]
    for v0, v1, v2, peak_index, peak_value, v719 in PINNED:
        floats = ["%rf" % float(v) for v in (v0, v1, v2)]
        lines.append("    {%s, %s, %s, %d, %rf, %rf},\n" % (*floats, peak_index, float(peak_value), float(v719)))
    lines.append("};\n")
    return "".join(lines)


def main():
    # --check: compare with the committed files instead of writing them.
    checking = sys.argv[1:] == ["--check"]
    rng = random.Random(20240611)
    tables = []
    for number, pinned in enumerate(PINNED):
        table = synthesise(number, pinned, rng)
        changes = check(number, table, pinned)
        tables.append(table)
        if not checking:
            print("table %2d: %d sign changes" % (number, changes))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    outputs = [(os.path.join(root, "mandolin", "ExcitationTables.cpp"), tables_source(tables)),
               (os.path.join(root, "tests", "mandolin", "ExcitationTablePins.h"), pins_source())]
    stale = []
    for path, text in outputs:
        if checking:
            with open(path) as committed:
                if committed.read() != text:
                    stale.append(path)
        else:
            with open(path, "w") as out:
                out.write(text)
            print("wrote", path)
    if stale:
        sys.exit("not what tools/make_excitation_tables.py writes: " + ", ".join(stale))


if __name__ == "__main__":
    main()
