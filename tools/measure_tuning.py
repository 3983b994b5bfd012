#!/usr/bin/env python3
"""Measures how in tune the playing layer's notes are: renders each note
through maxhost with the inlet values the tuning gives it (printed by the
build's note_tuning_print), as the plug-in plays a note on a silent voice,
and prints note, target Hz, measured Hz, cents and the peak after the
note's gain.

  python3 tools/measure_tuning.py mandolin|bowed [--rate HZ] [--notes LO HI [STEP]]
        [--after SEMITONES] [--build build] [--tolerance CENTS]
  python3 tools/measure_tuning.py readme [--rate HZ] [--build build]
        (the README's table of both instruments)

mandolin~: a pluck at the default ports (pluck amplitude 1, position 0.4,
damping 0.99, detune 0.995, excitation rate 1, mic 0), measured from 0.3 s
to 2 s after it. bowed~: the bow set down at the note's frame (slope 0.5,
vibrato depth 0), measured from 0.3 s to 1.5 s after it.

With --after N each note is played on a voice that has just played the
note N semitones away (its own setting, half a second, then released: the
strings muted, or the bow lifted, and rung out for half a second).

With --tolerance it exits 1 if a note is further off than that many cents
(or its peak passes -1 dBFS). Needs numpy (python3-numpy).
"""

import argparse
import concurrent.futures
import math
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import maxrender  # noqa: E402
import pitch  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ONSET_S = 0.1
SETTLE_S = 0.3
LENGTH_S = {"mandolin": 2.0, "bowed": 1.5}
PEAK_LIMIT_DB = -1.0


def settings(build, instrument, rate, notes):
    out = subprocess.run(
        [os.path.join(build, "bin", "note_tuning_print"), instrument, str(rate)] + [str(n) for n in notes],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return {float(line.split()[0]): [float(v) for v in line.split()[1:]] for line in out.splitlines()}


PREVIOUS_S = 0.5  # a previous note sounds this long ...
RING_OUT_S = 0.5  # ... and rings out this long after its release


def note_lines(instrument, time, setting):
    if instrument == "mandolin":
        return [f"{time} 5: {setting[0]!r}", f"{time} 2: 0.99", f"{time} bang"]
    frequency, position, velocity, _ = setting
    return [f"{time} 5: {frequency!r}", f"{time} 1: {position!r}", f"{time} 2: {velocity!r}"]


def note_score(instrument, setting, previous=None):
    """The note at its onset; with `previous` (a setting), that note first."""
    if instrument == "mandolin":
        # Muted until a note, so the pluck starts from silence.
        lines = ["0 0: 1.0", "0 1: 0.4", "0 2: 0.0", "0 3: 0.995", "0 4: 1.0"]
    else:
        lines = ["0 0: 0.5", "0 2: 0.0", "0 3: 5.0", "0 4: 0.0"]
    # Inlet 2 releases either: damping 0 mutes the strings, bow velocity 0
    # lifts the bow.
    release = "2: 0.0"
    onset = ONSET_S
    if previous is not None:
        lines += note_lines(instrument, onset, previous)
        lines.append(f"{onset + PREVIOUS_S} {release}")
        onset += PREVIOUS_S + RING_OUT_S
    lines += note_lines(instrument, onset, setting)
    return "\n".join(lines) + "\n", onset


def measure(build, instrument, rate, note, setting, previous=None):
    text, onset = note_score(instrument, setting, previous)
    x = maxrender.render(
        os.path.join(build, "bin", "maxhost"), f"{instrument}~", text, rate, onset + LENGTH_S[instrument]
    )
    target = 440.0 * 2.0 ** ((note - 69.0) / 12.0)
    try:
        hz = pitch.estimate_pitch(x, rate, target, onset + SETTLE_S)
    except ValueError:
        hz = float("nan")
    peak = np.max(np.abs(x[int(round(onset * rate)) :])) * setting[-1]
    return target, hz, 20.0 * math.log10(peak) if peak > 0 else -math.inf


def measure_notes(build, instrument, rate, notes, after=None):
    """[(target Hz, measured Hz, cents, peak dBFS)] for each note."""
    step_before = after or 0
    table = settings(build, instrument, rate, sorted(set(notes + [n + step_before for n in notes])))
    with concurrent.futures.ThreadPoolExecutor(maxrender.PARALLEL) as pool:
        jobs = [
            pool.submit(
                measure, build, instrument, rate, n, table[float(n)], table[float(n + step_before)] if after else None
            )
            for n in notes
        ]
        results = [job.result() for job in jobs]
    return [(t, hz, pitch.cents(hz, t) if hz == hz else float("nan"), peak) for t, hz, peak in results]


def readme_table(build, rate):
    """Both instruments over mandolin~'s range, bowed~ from a silent voice
    and after the note a fourth below; bowed~ outside its calibrated notes
    in parentheses."""
    notes = list(range(28, 97))
    mandolin = measure_notes(build, "mandolin", rate, notes)
    bowed = measure_notes(build, "bowed", rate, notes)
    after = measure_notes(build, "bowed", rate, notes, -5)
    print("| note | target (Hz) | `mandolin~` (Hz) | cents | `bowed~` (Hz) | cents | `bowed~` after a fourth below: cents |")
    print("|---|---|---|---|---|---|---|")
    for note, m, b, a in zip(notes, mandolin, bowed, after):
        inside = 40 <= note <= 88
        bowed_hz = f"{b[1]:.2f}" if inside else f"({b[1]:.2f})"
        bowed_cents = f"{b[2]:+.1f}" if inside else f"({b[2]:+.1f})"
        after_cents = f"{a[2]:+.1f}" if inside else f"({a[2]:+.1f})"
        print(f"| {note} | {m[0]:.2f} | {m[1]:.2f} | {m[2]:+.1f} | {bowed_hz} | {bowed_cents} | {after_cents} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("instrument", choices=("mandolin", "bowed", "readme"))
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--notes", type=int, nargs="+", metavar="N", help="LO HI [STEP]")
    parser.add_argument("--after", type=int, metavar="SEMITONES", help="play each note after this one")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--tolerance", type=float)
    args = parser.parse_args()
    if args.instrument == "readme":
        readme_table(args.build, args.rate)
        return 0
    lo, hi, step = (28, 96, 1) if args.instrument == "mandolin" else (40, 88, 1)
    if args.notes:
        lo, hi = args.notes[0], args.notes[1]
        step = args.notes[2] if len(args.notes) > 2 else 1
    notes = list(range(lo, hi + 1, step))
    results = measure_notes(args.build, args.instrument, args.rate, notes, args.after)
    print(f"{args.instrument}~ at {args.rate} Hz: note, target Hz, measured Hz, cents, peak dBFS")
    failed = []
    for note, (target, hz, off, peak_db) in zip(notes, results):
        print(f"{note:4d} {target:9.2f} {hz:9.2f} {off:+7.2f} {peak_db:+6.2f}")
        if args.tolerance is not None and (not abs(off) <= args.tolerance or peak_db > PEAK_LIMIT_DB):
            failed.append(note)
    if failed:
        print(f"beyond {args.tolerance} cents or {PEAK_LIMIT_DB} dBFS: MIDI {failed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
