#!/usr/bin/env python3
"""Writes play/BowedTuningTable.cpp: per note and calibrated rate, the
frequency inlet (as a multiple of the note's frequency), bow position and
bow velocity that make bowed~ sound the note, and the note's gain,
measured from maxhost renders.

bowed~ does not sound at its inlet frequency: the string settles into one
of a few regimes, each sounding a near-constant multiple of the inlet
(about 1.2 to 1.3, 2.5, 0.5 or 0.25 of it), which one depending on the
register, the bow and the notes before. For each note the search tries the
bows of BOWS in order; for each, it starts from each regime's multiple,
renders, measures the multiple the string actually sounds and moves the
inlet by it, up to a few times. A setting is kept when, from a silent
voice with the bow set down at the note's frame (slope 0.5, vibrato depth
0), the note sounds within TOLERANCE_CENTS of its pitch in every stretch of
STRETCHES with a clear period. It is then tried after other notes played
and rung out: four of fixed settings (PREVIOUS) and, in a second search,
the first search's settings of the notes a fourth below and a fifth above
(NEIGHBOURS); and with the inlet a quarter semitone either way (in the
middle of a regime, the note moves by as much). The setting that holds
after the most notes wins, then the one in the middle of its regime, then
the nearer in pitch; the search stops at the first bow whose setting holds
in all of these. The gain brings the note's peak over all of these renders
to -3 dBFS.

Where no bow finds a setting that holds (in tune, with a clear period),
the note keeps the one nearest in pitch that was seen, and the table says
so on its line ("NO STABLE SETTING") and in the summary the script prints.

With --check it writes nothing: it renders every committed setting once
more and fails if its measured cents differ from the table's, and runs both
searches again for a few notes (CHECK_NOTES) and fails if they find another
setting.

Run by hand from the repository root, after a build (about a quarter of an hour
with six processes):  python3 tools/make_bowed_tuning.py [--maxhost build/bin/maxhost]
Needs numpy (python3-numpy).
"""

import argparse
import concurrent.futures
import math
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import maxrender  # noqa: E402
import pitch  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "play", "BowedTuningTable.cpp")
RATES = (44100, 48000, 96000)
LOWEST_NOTE = 40
HIGHEST_NOTE = 88
TOLERANCE_CENTS = 10.0
CLARITY = 0.9  # the normalised square difference at the period, 1 = an exact repeat
PEAK_DB = -3.0
SLOPE = 0.5
VIBRATO_FREQUENCY = 5.0
# (bow position, bow velocity), in the order they are tried: the default
# bow first, then the other positions, then lighter and heavier bows.
BOWS = [(p, v) for v in (0.5, 0.3, 0.7, 0.2, 0.9) for p in (0.15, 0.1, 0.08, 0.12, 0.05, 0.2, 0.06)]
# The multiples of the inlet the string sounds in its regimes.
REGIMES = (1.27, 1.25, 1.22, 1.18, 2.5, 0.5, 0.25)
STEPS = 4  # renders per regime: the start and three corrections
ONSET_S = 0.1
STRETCHES = ((0.3, 0.8), (0.8, 1.3), (1.3, 2.0))  # seconds after the onset
NEIGHBOUR = 2.0 ** (1.0 / 48.0)  # a quarter semitone
# The notes played before it, each a (semitones from the note, multiple
# the inlet sounds, bow position, bow velocity): the two kinds of setting
# the table holds most, the default bow with the inlet below the note and a
# bow near the bridge with the inlet near twice the note; the settings of
# the table itself would make each note's choice depend on the others'.
PREVIOUS = ((-5, 1.27, 0.15, 0.5), (7, 1.27, 0.15, 0.5), (-5, 0.505, 0.08, 0.3), (7, 0.505, 0.08, 0.3))
PREVIOUS_LENGTH_S = 0.5  # each is bowed this long ...
RING_OUT_S = 0.5  # ... and rings out this long with the bow lifted
CHECK_NOTES = (57, 76)
# The second search also plays, before each note, the first search's
# settings of the notes a fourth below and a fifth above.
NEIGHBOURS = (-5, 7)


def target_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def f32(x):
    return float(np.float32(x))


def inlet_for(ratio, note):
    # As the tuning computes it: the float ratio times the note's frequency,
    # rounded to a float.
    return f32(f32(ratio) * target_hz(note))


def note_lines(time, frequency, position, velocity):
    return [f"{time} 5: {frequency!r}", f"{time} 1: {position!r}", f"{time} 2: {velocity!r}"]


def render(maxhost, rate, frequency, position, velocity, previous=None):
    """Samples from the note's onset on: on a silent voice, or after
    `previous` (frequency, bow position, bow velocity), bowed and lifted."""
    lines = ["0 0: 0.5", "0 2: 0.0", f"0 3: {VIBRATO_FREQUENCY!r}", "0 4: 0.0"]
    onset = ONSET_S
    if previous is not None:
        lines += note_lines(ONSET_S, *previous)
        lines.append(f"{ONSET_S + PREVIOUS_LENGTH_S} 2: 0.0")
        onset = ONSET_S + PREVIOUS_LENGTH_S + RING_OUT_S
    lines += note_lines(onset, frequency, position, velocity)
    x = maxrender.render(maxhost, "bowed~", "\n".join(lines) + "\n", rate, onset + STRETCHES[-1][1])
    return x[int(round(onset * rate)) :]


def judge(x, rate, note):
    """(worst cents over the stretches, lowest clarity, sounding Hz of the
    first stretch, peak)."""
    target = target_hz(note)
    worst = 0.0
    lowest = 1.0
    first = float("nan")
    for start, end in STRETCHES:
        try:
            hz, clarity = pitch.free_pitch(x, rate, 20.0, 8000.0, start, end)
        except ValueError:
            hz, clarity = float("nan"), 0.0
        if not hz == hz:
            return math.inf, 0.0, first, 0.0
        if first != first:
            first = hz
        off = pitch.cents(hz, target)
        if abs(off) > abs(worst):
            worst = off
        lowest = min(lowest, clarity)
    return worst, lowest, first, float(np.max(np.abs(x)))


def good(worst, clarity):
    return abs(worst) <= TOLERANCE_CENTS and clarity >= CLARITY


def previous_notes(note):
    """The notes played before `note` in the first search's robustness
    trials, as (frequency, bow position, bow velocity): those of PREVIOUS."""
    return [
        (f32(target_hz(note + step) / regime), position, velocity) for step, regime, position, velocity in PREVIOUS
    ]


def neighbours(note):
    """The notes whose first-search settings are played before `note` in the
    second search: NEIGHBOURS semitones away, the other way where that
    leaves the table."""
    return [note + step if LOWEST_NOTE <= note + step <= HIGHEST_NOTE else note - step for step in NEIGHBOURS]


def as_previous(entry, note):
    return (inlet_for(entry["ratio"], note), entry["position"], entry["velocity"])


def second_search(maxhost, rate, note, first):
    """The table's entry for `note`, given first-search entries (a dict by
    note) that hold its neighbours."""
    before = previous_notes(note) + [as_previous(first[n], n) for n in neighbours(note)]
    return search(maxhost, rate, note, before)


def search(maxhost, rate, note, previous=None):
    """The chosen entry for one note, tried after the `previous` notes (by
    default those of previous_notes): a dict with ratio, position,
    velocity, gain, cents (silent voice), after and off (see robustness),
    peak."""
    if previous is None:
        previous = previous_notes(note)
    target = target_hz(note)
    best = None
    nearest = None  # the setting nearest in pitch, should nothing hold
    for position, velocity in BOWS:
        found = []
        for regime in REGIMES:
            ratio = f32(1.0 / regime)
            kept = None  # the best setting in tune this regime gave, as measured
            for step in range(STEPS):
                frequency = inlet_for(ratio, note)
                x = render(maxhost, rate, frequency, position, velocity)
                worst, clarity, sounding, peak = judge(x, rate, note)
                measured = dict(ratio=ratio, position=position, velocity=velocity, cents=worst, peak=peak)
                if worst != math.inf and (nearest is None or abs(worst) < abs(nearest["cents"])):
                    nearest = measured
                if good(worst, clarity) and (kept is None or abs(worst) < abs(kept["cents"])):
                    kept = measured
                if good(worst, clarity) and abs(worst) < 1.0:
                    break
                if step == STEPS - 1 or not sounding == sounding or sounding <= 0.0:
                    break
                # Within a regime the string sounds a near-constant multiple
                # of the inlet: move the inlet by what is left.
                moved = f32(ratio * target / sounding)
                if not 0.1 < moved < 10.0 or abs(math.log2(moved / ratio)) > 0.25:
                    break
                ratio = moved
            if kept is not None and all(abs(kept["ratio"] / f["ratio"] - 1.0) > 1e-3 for f in found):
                found.append(kept)
        for candidate in found:
            after, off, peak = robustness(maxhost, rate, note, candidate, previous)
            candidate.update(after=after, off=off, peak=max(candidate["peak"], peak))
            if best is None or rank(candidate) > rank(best):
                best = candidate
        if best is not None and best["after"] == len(previous) and best["off"] == 2:
            break
    if best is None:
        # No setting holds: the nearest in pitch, its gain from the trials'
        # peaks as well, since without a stable regime the level wanders too.
        _, _, peak = robustness(maxhost, rate, note, nearest, previous)
        best = dict(nearest, after=-1, off=-1, peak=max(nearest["peak"], peak))
    best["gain"] = float(f"{10.0 ** (PEAK_DB / 20.0) / best['peak']:.4g}")
    return best


def rank(candidate):
    """Holding after other notes first, then a quarter semitone off, then the
    nearer pitch."""
    return (candidate["after"], candidate["off"], -abs(candidate["cents"]))


def robustness(maxhost, rate, note, candidate, previous_list):
    """(of the previous notes, after how many the candidate still sounds its
    note; of the inlets a quarter semitone either way, how many stay in its
    regime; the highest peak after a previous note)."""
    after = 0
    off = 0
    peak = 0.0
    frequency = inlet_for(candidate["ratio"], note)
    for scale in (1.0 / NEIGHBOUR, NEIGHBOUR):
        x = render(maxhost, rate, f32(frequency * scale), candidate["position"], candidate["velocity"])
        worst, clarity, _, _ = judge(x, rate, note)
        # A quarter semitone off the inlet: the same regime moves the note by
        # as much, within the tolerance.
        if abs(abs(worst) - 25.0) <= TOLERANCE_CENTS and clarity >= CLARITY:
            off += 1
    for previous in previous_list:
        x = render(maxhost, rate, frequency, candidate["position"], candidate["velocity"], previous)
        worst, clarity, _, x_peak = judge(x, rate, note)
        peak = max(peak, x_peak)
        if good(worst, clarity):
            after += 1
    return after, off, peak


def measure_entry(maxhost, rate, note, entry):
    """(cents, peak) of a committed entry from a silent voice."""
    x = render(maxhost, rate, inlet_for(entry["ratio"], note), entry["position"], entry["velocity"])
    worst, _, _, peak = judge(x, rate, note)
    return worst, peak


def line_for(note, e):
    status = "" if e["after"] >= 0 else " NO STABLE SETTING:"
    ratio = np.format_float_positional(np.float32(e["ratio"]), trim="0")
    return (
        f"        {{{ratio}f, {e['position']!r}f, {e['velocity']!r}f, {e['gain']!r}f}},"
        f"  // MIDI {note}:{status} {e['cents']:+.2f} cents; after {max(e['after'], 0)}/{len(PREVIOUS) + len(NEIGHBOURS)},"
        f" off {max(e['off'], 0)}/2"
    )


def write_source(entries):
    out = [
        "// Generated by tools/make_bowed_tuning.py from maxhost renders; do not edit.",
        "// Regenerate (after a build): python3 tools/make_bowed_tuning.py",
        "// bowed~ per note: inlet / note frequency, bow position, bow velocity, gain;",
        "// the comment gives the cents measured from a silent voice, after how many",
        "// of six other notes (bowed, lifted, rung out) the note still sounds within",
        "// 10 cents, and how many of the inlets a quarter semitone either way stay in",
        "// the same regime (see play/TuningTables.h).",
        '#include "play/TuningTables.h"',
        "",
        "namespace play::tables {",
        "",
        "const BowedRate kBowedRates[] = {",
    ]
    for rate in RATES:
        out.append(f"    {{{rate}.0,")
        out.append("     {")
        for note in range(LOWEST_NOTE, HIGHEST_NOTE + 1):
            out.append(line_for(note, entries[(rate, note)]))
        out.append("     }},")
    out += [
        "};",
        "const int kBowedRateCount = sizeof(kBowedRates) / sizeof(kBowedRates[0]);",
        "",
        "}  // namespace play::tables",
        "",
    ]
    return "\n".join(out)


ENTRY = re.compile(
    r"\s*\{([-0-9.e]+)f, ([-0-9.e]+)f, ([-0-9.e]+)f, ([-0-9.e]+)f\},"
    r"  // MIDI (\d+):( NO STABLE SETTING:)? ([-+0-9.]+) cents; after (\d)/\d, off (\d)/2"
)


def read_committed():
    entries = {}
    rate = None
    with open(TABLE) as f:
        for line in f:
            m = re.match(r"\s*\{(\d+)\.0,", line)
            if m:
                rate = int(m.group(1))
            m = ENTRY.match(line)
            if m:
                entries[(rate, int(m.group(5)))] = dict(
                    ratio=float(m.group(1)),
                    position=float(m.group(2)),
                    velocity=float(m.group(3)),
                    gain=float(m.group(4)),
                    cents=float(m.group(7)),
                    after=-1 if m.group(6) else int(m.group(8)),
                    off=-1 if m.group(6) else int(m.group(9)),
                )
    return entries


def check(maxhost):
    committed = read_committed()
    problems = []
    with concurrent.futures.ProcessPoolExecutor(maxrender.PARALLEL) as pool:
        measured = {key: pool.submit(measure_entry, maxhost, key[0], key[1], e) for key, e in committed.items()}
        needed = {(r, m) for r in RATES for n in CHECK_NOTES for m in neighbours(n)}
        first = {key: pool.submit(search, maxhost, key[0], key[1]) for key in needed}
        first = {key: job.result() for key, job in first.items()}
        searched = {
            (r, n): pool.submit(second_search, maxhost, r, n, {m: first[(r, m)] for m in neighbours(n)})
            for r in RATES
            for n in CHECK_NOTES
        }
        for (rate, note), job in sorted(measured.items()):
            cents, _ = job.result()
            if f"{cents:+.2f}" != f"{committed[(rate, note)]['cents']:+.2f}":
                problems.append(f"{rate} Hz, MIDI {note}: committed {committed[(rate, note)]['cents']:+.2f} cents, measured {cents:+.2f}")
        for (rate, note), job in sorted(searched.items()):
            found = line_for(note, job.result())
            if found != line_for(note, committed[(rate, note)]):
                problems.append(f"{rate} Hz, MIDI {note}: the search finds\n{found}\n  not\n{line_for(note, committed[(rate, note)])}")
    if len(committed) != len(RATES) * (HIGHEST_NOTE - LOWEST_NOTE + 1):
        problems.append(f"{len(committed)} entries in the table")
    for p in problems:
        print(f"{TABLE}: {p}", file=sys.stderr)
    if problems:
        print("regenerate with: python3 tools/make_bowed_tuning.py", file=sys.stderr)
        return 1
    print(f"bowed tuning table: {len(committed)} settings measure as committed, {len(searched)} searched again alike")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--maxhost", default=os.path.join(ROOT, "build", "bin", "maxhost"))
    parser.add_argument("--check", action="store_true", help="compare with the committed table, write nothing")
    parser.add_argument("--notes", type=int, nargs=2, metavar=("LO", "HI"), help="search these notes only, print, write nothing")
    args = parser.parse_args()
    if args.check:
        return check(args.maxhost)
    lo, hi = args.notes if args.notes else (LOWEST_NOTE, HIGHEST_NOTE)
    keys = [(r, n) for r in RATES for n in range(lo, hi + 1)]
    with concurrent.futures.ProcessPoolExecutor(maxrender.PARALLEL) as pool:
        wanted = sorted(set(keys) | {(r, m) for r, n in keys for m in neighbours(n)})
        jobs = {key: pool.submit(search, args.maxhost, key[0], key[1]) for key in wanted}
        first = {key: job.result() for key, job in jobs.items()}
        jobs = {
            (r, n): pool.submit(second_search, args.maxhost, r, n, {m: first[(r, m)] for m in neighbours(n)})
            for r, n in keys
        }
        entries = {}
        for key, job in jobs.items():
            entries[key] = job.result()
            print(f"{key[0]} {line_for(key[1], entries[key]).strip()}", flush=True)
    missing = [key for key, e in entries.items() if e["after"] < 0]
    for rate, note in missing:
        print(
            f"no setting sounds MIDI {note} at {rate} Hz stably within {TOLERANCE_CENTS} cents:"
            f" nearest {entries[(rate, note)]['cents']:+.1f}"
        )
    if args.notes:
        return 0
    with open(TABLE, "w") as f:
        f.write(write_source(entries))
    print(f"wrote {TABLE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
