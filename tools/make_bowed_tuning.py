#!/usr/bin/env python3
"""Writes play/BowedTuningTable.cpp: per note and calibrated rate, the
frequency inlet (as a multiple of the note's frequency), bow position and
bow velocity that make bowed~ sound the note, the inlet multiples that
sound the note bent by -2, -1, +1 and +2 semitones with the same bow, and
the note's gain, measured from maxhost renders.

bowed~ does not sound at its inlet frequency: the string settles into one
of a few regimes, each sounding a near-constant multiple of the inlet
(about 0.5, 0.8, 1.2 to 1.3, 2.5 or 4 times it), which one depending on the
register and the bow. Every note the plug-in plays starts on a voice in a
fresh instance's state, so each render here is one note from time 0 on a
new instance (slope 0.5, vibrato at VIBRATO_FREQUENCY Hz), just as the
plug-in starts it.

For each note the search tries the bows of BOWS in order; for each, it
starts from each regime's multiple, renders, measures the multiple the
string actually sounds and moves the inlet by it, up to a few times. A
setting is a candidate when, without vibrato, every stretch of STRETCHES
has a clear period within TOLERANCE_CENTS of the note. A candidate is then
played with vibrato (VIBRATO_CENTS, as the plug-in sends it: depth =
2^(cents/1200) - 1), where the centre of every vibrato cycle from SETTLE_S
on must stay within the tolerance, and bent on the sounding note (the
inlet moving at BEND_AT_S to the bent target times the multiple, at once
and in a short ramp, the multiple corrected from what the string sounds, a
few times) to each of BENDS. The candidate that holds in the most of these
wins, then the one whose furthest trial is nearest; the search stops at
the first bow whose candidate holds in all within MARGIN_CENTS (or a few
bows after the first that holds in all).
The gain brings the note's peak over all of its renders to -3 dBFS.

Where no bow finds a candidate, the note keeps the setting nearest in pitch
that was seen, and the table says so on its line ("NO STABLE SETTING") and
in the summary the script prints.

With --check it writes nothing: it renders every committed setting (and
its bends) once more and fails if the measured cents differ from the
table's, and runs the search again for a few notes (CHECK_NOTES) and fails
if it finds another setting. --rates limits both to those rates.

Run by hand from the repository root, after a build (six processes):
  python3 tools/make_bowed_tuning.py [--maxhost build/bin/maxhost] [--rates HZ ...]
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
RATES = (44100, 48000, 96000, 192000)
LOWEST_NOTE = 40
HIGHEST_NOTE = 88
TOLERANCE_CENTS = 10.0
CLARITY = 0.8  # the normalised square difference at the period, 1 = an exact repeat
# The clarity is judged below this (and an octave of roll-off above it): above
# it, at the high rates, the string carries an aperiodic hiss that the ear
# does not take for pitch.
LOWPASS_HZ = 5000.0
PEAK_DB = -3.0
SLOPE = 0.5
VIBRATO_FREQUENCY = 5.0
VIBRATO_CENTS = (50.0, 100.0)
# (bow position, bow velocity), in the order they are tried: the default
# bow first, then the other positions, then lighter and heavier bows; the
# positions beyond 0.2 last (at 192 kHz the low notes' neck line is too
# short for a bow nearer the bridge).
BOWS = [(p, v) for v in (0.5, 0.3, 0.7, 0.2, 0.9) for p in (0.15, 0.1, 0.08, 0.12, 0.05, 0.2, 0.06)] + [
    (p, v) for v in (0.5, 0.3, 0.2, 0.7) for p in (0.25, 0.3, 0.35)
]
# The multiples of the note the string sounds in its regimes, as inlet / note.
REGIMES = (1.99, 1.0 / 1.27, 1.0 / 1.22, 1.0 / 1.18, 0.4, 2.5, 4.0)
STEPS = 4  # renders per regime: the start and three corrections
SETTLE_S = 0.3
LENGTH_S = 2.1
STRETCHES = ((0.3, 0.6), (0.6, 0.9), (0.9, 1.2), (1.2, 1.5), (1.5, 1.8), (1.8, 2.1))
# Bends: the note sounds from 0 and is bent from BEND_AT_S, at once and over
# BEND_RAMP_S in the plug-in's steps of GRID frames; the bent note is judged
# from the end of the bend on, as a note from its start. The string's regime
# remembers the way it came: after a ramp some notes settle a few cents from
# where a single step leaves them, and the multiple is set between the two.
BENDS = (-2, -1, 1, 2)
BEND_AT_S = 0.5
BEND_RAMP_S = 0.05
GRID = 64
BEND_STEPS = 3
# The search stops at the first bow whose candidate holds in every trial,
# the furthest of them within MARGIN_CENTS; failing that, EXTRA_BOWS bows
# after the first that held in every trial.
MARGIN_CENTS = 6.0
EXTRA_BOWS = 7
CHECK_NOTES = ((44100, 57), (48000, 76))  # (rate, note) searched again by --check


def target_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def f32(x):
    return float(np.float32(x))


def inlet_for(ratio, note):
    # As the tuning computes it: the float ratio times the note's frequency,
    # rounded to a float.
    return f32(f32(ratio) * target_hz(note))


def depth_for(cents):
    return f32(2.0 ** (cents / 1200.0) - 1.0)


def render(maxhost, rate, frequency, position, velocity, depth=0.0, steps=(), length=LENGTH_S):
    """One note on a new instance from time 0; `steps`, (sample, frequency)
    for the frequency inlet after that."""
    lines = [
        f"0 0: {SLOPE!r}",
        f"0 1: {position!r}",
        f"0 2: {velocity!r}",
        f"0 3: {VIBRATO_FREQUENCY!r}",
        f"0 4: {depth!r}",
        f"0 5: {frequency!r}",
    ]
    lines += [f"{t}smp 5: {f!r}" for t, f in steps]
    return maxrender.render(maxhost, "bowed~", "\n".join(lines) + "\n", rate, length)


def bend_steps(rate, note, ratio, bend, bent_ratio, ramp):
    """(sample, frequency) of the frequency inlet bending the sounding note by
    `bend` semitones from BEND_AT_S as the plug-in moves it, on its GRID: at
    once, or with `ramp` over BEND_RAMP_S, the multiple moving from `ratio`
    to `bent_ratio` along with the bend; and the time the bend ends."""
    start = int(round(BEND_AT_S * rate / GRID)) * GRID
    cells = int(math.ceil(BEND_RAMP_S * rate / GRID)) if ramp else 1
    steps = []
    for k in range(1, cells + 1):
        t = k / cells
        steps.append((start + (k - 1) * GRID, f32(f32(ratio + t * (bent_ratio - ratio)) * target_hz(note + t * bend))))
    return steps, (start + (cells - 1) * GRID) / rate


def clarity_at(x, rate, start, end, hz):
    """The normalised square difference of x[start .. end] at the period of
    hz (its best whole lag within one of it)."""
    seg = x[int(round(start * rate)) : int(round(end * rate))]
    seg = seg - np.mean(seg)
    lag = int(round(rate / hz))
    values = pitch._Nsdf(seg, lag + 2).values
    return float(np.max(values[max(lag - 1, 1) : lag + 2]))


def judge(x, rate, target, start=0.0):
    """(worst cents over the stretches from `start` on, lowest clarity,
    sounding Hz over the whole, peak). Each stretch is measured near the
    target (within a semitone and a half, so a regime that moves away shows
    as far off) and its clarity taken at that period: a string that only
    repeats every other period, or not at all, is not clear there. Where the
    shortest clear period is ambiguous (a hint of the period's double some
    50 dB down) the note still counts as sounding its pitch."""
    x = pitch._lowpassed(x, rate, LOWPASS_HZ)
    worst = 0.0
    lowest = 1.0
    for a, b in STRETCHES:
        try:
            hz = pitch.estimate_pitch(x, rate, target, start + a, start + b)
            clarity = clarity_at(x, rate, start + a, start + b, hz)
        except ValueError:
            return math.inf, 0.0, float("nan"), 0.0
        off = pitch.cents(hz, target)
        if abs(off) > abs(worst):
            worst = off
        lowest = min(lowest, clarity)
    first, last = start + STRETCHES[0][0], start + STRETCHES[-1][1]
    try:
        near = pitch.estimate_pitch(x, rate, target, first, last)
        if abs(pitch.cents(near, target)) < 50.0:
            whole = near
        else:
            whole, _ = pitch.free_pitch(x, rate, 20.0, 8000.0, first, last)
    except ValueError:
        whole = float("nan")
    return worst, lowest, whole, float(np.max(np.abs(x)))


def good(worst, clarity):
    return abs(worst) <= TOLERANCE_CENTS and clarity >= CLARITY


def vibrato_centres(x, rate, target, start, end):
    """The centre, in cents from target, of each vibrato cycle between
    start and end: the mean of short-frame pitches over the cycle."""
    cycle = 1.0 / VIBRATO_FREQUENCY
    frame = max(0.02, 6.0 / target)
    hop = cycle / math.ceil(cycle / (frame / 2.0))
    centres = []
    t = start
    while t + cycle <= end - frame + 1e-9:
        values = []
        for k in range(int(round(cycle / hop))):
            s = t + k * hop
            try:
                values.append(pitch.cents(pitch.estimate_pitch(x, rate, target, s, s + frame), target))
            except ValueError:
                values.append(math.inf)
        centres.append(float(np.mean(values)))
        t += cycle
    return centres


def worst_of(values):
    return max(values, key=abs) if values else math.inf


def vibrato_trials(maxhost, rate, note, c):
    """[(cents, worst cycle centre, peak)] of a setting with each vibrato depth."""
    out = []
    for cents in VIBRATO_CENTS:
        x = render(maxhost, rate, inlet_for(c["ratio"], note), c["position"], c["velocity"], depth_for(cents))
        out.append((cents, worst_of(vibrato_centres(x, rate, target_hz(note), SETTLE_S, LENGTH_S)), float(np.max(np.abs(x)))))
    return out


def bend_trials(maxhost, rate, note, c):
    """[(semitones, inlet multiple, worst cents of the two forms, held, peak)]
    for each bend of BENDS on the sounding note, at once and ramped, the
    multiple corrected from the mean of what the two bent strings sound."""
    out = []
    frequency = inlet_for(c["ratio"], note)
    for bend in BENDS:
        target = target_hz(note + bend)
        ratio = f32(c["ratio"])
        best = None
        for _ in range(BEND_STEPS):
            offs = []
            held = True
            peak = 0.0
            for ramp in (False, True):
                steps, end = bend_steps(rate, note, c["ratio"], bend, ratio, ramp)
                x = render(maxhost, rate, frequency, c["position"], c["velocity"], steps=steps, length=end + LENGTH_S)
                worst, clarity, sounding, x_peak = judge(x, rate, target, end)
                held = held and good(worst, clarity)
                peak = max(peak, x_peak)
                offs.append((worst, sounding))
            worst = max((w for w, _ in offs), key=abs)
            trial = (bend, ratio, worst, held, peak)
            if best is None or (held, -abs(worst)) > (best[3], -abs(best[2])):
                best = trial
            if (held and abs(worst) < 1.0) or not all(h == h and h > 0.0 for _, h in offs):
                break
            sounding = math.sqrt(offs[0][1] * offs[1][1])
            moved = f32(ratio * target / sounding)
            if abs(math.log2(moved / ratio)) > 0.1:
                break  # another regime: correcting the inlet would not keep this one
            ratio = moved
        out.append(best)
    return out


def evaluate(maxhost, rate, note, c):
    c["vibrato"] = vibrato_trials(maxhost, rate, note, c)
    c["bends"] = bend_trials(maxhost, rate, note, c)
    c["held"] = sum(abs(w) <= TOLERANCE_CENTS for _, w, _ in c["vibrato"]) + sum(b[3] for b in c["bends"])
    c["worst"] = max([abs(c["cents"])] + [abs(w) for _, w, _ in c["vibrato"]] + [abs(b[2]) for b in c["bends"]])
    c["peak"] = max([c["peak"]] + [p for _, _, p in c["vibrato"]] + [b[4] for b in c["bends"]])
    return c


def rank(c):
    return (c["held"], -c["worst"])


def search(maxhost, rate, note):
    """The chosen entry for one note: a dict with ratio, position, velocity,
    cents, vibrato, bends, held, peak, gain, stable."""
    target = target_hz(note)
    best = None
    nearest = None  # the setting nearest in pitch, should nothing hold
    everything = len(VIBRATO_CENTS) + len(BENDS)
    since_held = None  # bows tried since the first that held in every trial
    for position, velocity in BOWS:
        found = []
        for regime in REGIMES:
            ratio = f32(regime)
            kept = None
            for step in range(STEPS):
                x = render(maxhost, rate, inlet_for(ratio, note), position, velocity)
                worst, clarity, sounding, peak = judge(x, rate, target)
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
            evaluate(maxhost, rate, note, candidate)
            if best is None or rank(candidate) > rank(best):
                best = candidate
        if best is not None and best["held"] == everything:
            since_held = 0 if since_held is None else since_held + 1
            if best["worst"] <= MARGIN_CENTS or since_held >= EXTRA_BOWS:
                break
    if best is None:
        best = evaluate(maxhost, rate, note, dict(nearest))
        best["stable"] = False
    else:
        best["stable"] = True
    best["gain"] = float(f"{10.0 ** (PEAK_DB / 20.0) / best['peak']:.4g}")
    return best


def remeasure(maxhost, rate, note, e):
    """The committed entry's cents from a new instance, and with each bend
    at its committed multiple (the worse of the two forms)."""
    x = render(maxhost, rate, inlet_for(e["ratio"], note), e["position"], e["velocity"])
    cents = [judge(x, rate, target_hz(note))[0]]
    for bend, ratio in zip(BENDS, e["bend_ratios"]):
        offs = []
        for ramp in (False, True):
            steps, end = bend_steps(rate, note, e["ratio"], bend, ratio, ramp)
            x = render(maxhost, rate, inlet_for(e["ratio"], note), e["position"], e["velocity"], steps=steps, length=end + LENGTH_S)
            offs.append(judge(x, rate, target_hz(note + bend), end)[0])
        cents.append(max(offs, key=abs))
    return cents


def number(x):
    return np.format_float_positional(np.float32(x), trim="0")


def line_for(note, e):
    status = "" if e["stable"] else " NO STABLE SETTING:"
    bends = ", ".join(number(b[1]) + "f" for b in e["bends"])
    vibrato = " ".join(f"{w:+.1f}" for _, w, _ in e["vibrato"])
    bent = " ".join(f"{b[2]:+.1f}" for b in e["bends"])
    return (
        f"        {{{number(e['ratio'])}f, {e['position']!r}f, {e['velocity']!r}f, {e['gain']!r}f, {{{bends}}}}},"
        f"  // MIDI {note}:{status} {e['cents']:+.2f} cents; vibrato {vibrato}; bent {bent}; held {e['held']}/6"
    )


def write_source(entries, rates):
    out = [
        "// Generated by tools/make_bowed_tuning.py from maxhost renders; do not edit.",
        "// Regenerate (after a build): python3 tools/make_bowed_tuning.py",
        "// bowed~ per note: inlet / note frequency, bow position, bow velocity, gain,",
        "// and inlet / bent note frequency for bends of -2, -1, +1, +2 semitones;",
        "// the comment gives the worst cents from a new instance, the worst vibrato",
        "// cycle's centre at 50 and 100 cents of vibrato, the worst cents of each",
        "// bend, and in how many of those six trials the note held within 10 cents",
        "// (see play/TuningTables.h).",
        '#include "play/TuningTables.h"',
        "",
        "namespace play::tables {",
        "",
        "const BowedRate kBowedRates[] = {",
    ]
    for rate in rates:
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


F = r"([-0-9.e]+)f"
ENTRY = re.compile(
    rf"\s*\{{{F}, {F}, {F}, {F}, \{{{F}, {F}, {F}, {F}\}}\}},"
    r"  // MIDI (\d+):( NO STABLE SETTING:)? ([-+0-9.]+) cents; vibrato ([-+0-9. inf]+); bent ([-+0-9. inf]+); held (\d)/6"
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
                g = m.groups()
                bent = [float(v) for v in g[12].split()]
                ratios = [f32(float(v)) for v in g[4:8]]
                entries[(rate, int(g[8]))] = dict(
                    ratio=f32(float(g[0])),
                    position=float(g[1]),
                    velocity=float(g[2]),
                    gain=float(g[3]),
                    bend_ratios=ratios,
                    stable=not g[9],
                    cents=float(g[10]),
                    vibrato=[(c, float(v), 0.0) for c, v in zip(VIBRATO_CENTS, g[11].split())],
                    bends=[(b, r, w, None, 0.0) for b, r, w in zip(BENDS, ratios, bent)],
                    held=int(g[13]),
                )
    return entries


def check(maxhost, rates):
    committed = read_committed()
    problems = []
    with concurrent.futures.ProcessPoolExecutor(maxrender.PARALLEL) as pool:
        measured = {key: pool.submit(remeasure, maxhost, key[0], key[1], e) for key, e in committed.items() if key[0] in rates}
        searched = {(r, n): pool.submit(search, maxhost, r, n) for r, n in CHECK_NOTES if r in rates}
        for (rate, note), job in sorted(measured.items()):
            e = committed[(rate, note)]
            expected = [e["cents"]] + [b[2] for b in e["bends"]]
            got = job.result()
            # The table keeps two decimals of the unbent note's cents, one of
            # the bends': the measurement must round to them (a last-bit
            # difference in the spectra aside).
            if not all(abs(g - c) <= 0.5 * q + 1e-6 for g, c, q in zip(got, expected, [0.01] + [0.1] * len(BENDS))):
                problems.append(f"{rate} Hz, MIDI {note}: committed {expected}, measured {[round(g, 2) for g in got]}")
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
    print(f"bowed tuning table: {len(measured)} settings measure as committed, {len(searched)} searched again alike")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--maxhost", default=os.path.join(ROOT, "build", "bin", "maxhost"))
    parser.add_argument("--check", action="store_true", help="compare with the committed table, write nothing")
    parser.add_argument("--rates", type=int, nargs="+", default=list(RATES), help="check or search these rates only")
    parser.add_argument("--notes", type=int, nargs=2, metavar=("LO", "HI"), help="search these notes only, print, write nothing")
    parser.add_argument("--keep", action="store_true", help="keep the committed entries of the rates not searched")
    args = parser.parse_args()
    if args.check:
        return check(args.maxhost, args.rates)
    lo, hi = args.notes if args.notes else (LOWEST_NOTE, HIGHEST_NOTE)
    keys = [(r, n) for r in args.rates for n in range(lo, hi + 1)]
    entries = {}
    with concurrent.futures.ProcessPoolExecutor(maxrender.PARALLEL) as pool:
        # The slow rates first, so the pool stays busy to the end.
        jobs = {key: pool.submit(search, args.maxhost, key[0], key[1]) for key in sorted(keys, key=lambda k: -k[0])}
        for key, job in jobs.items():
            entries[key] = job.result()
            print(f"{key[0]} {line_for(key[1], entries[key]).strip()}", flush=True)
    for (rate, note), e in sorted(entries.items()):
        if not e["stable"] or e["held"] < len(VIBRATO_CENTS) + len(BENDS):
            print(f"{rate} Hz MIDI {note}: {'no stable setting, ' if not e['stable'] else ''}held {e['held']}/6: {line_for(note, e).split('//')[1]}")
    if args.notes:
        return 0
    if args.keep:
        committed = read_committed()
        for key, e in committed.items():
            entries.setdefault(key, e)
    with open(TABLE, "w") as f:
        f.write(write_source(entries, sorted({r for r, _ in entries})))
    print(f"wrote {TABLE}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
