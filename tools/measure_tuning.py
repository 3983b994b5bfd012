#!/usr/bin/env python3
"""Measures how in tune the playing layer's notes are: renders each note
through maxhost with the inlet values the tuning gives it (printed by the
build's note_tuning_print), as the plug-in plays a note on a silent voice,
and prints note, target Hz, measured Hz, cents and the peak after the
note's gain.

  python3 tools/measure_tuning.py mandolin|bowed [--rate HZ] [--notes LO HI [STEP]]
        [--vibrato CENTS] [--bend SEMITONES [--ramp SECONDS]] [--build build] [--tolerance CENTS]
  python3 tools/measure_tuning.py readme [--rate HZ] [--build build]
        (the README's table of both instruments)
  python3 tools/measure_tuning.py bowed-summary [--rates HZ ...] [--build build]
        (bowed~ MIDI 40 to 88 at each rate: without vibrato, with 50 and 100
        cents of it, and bent by -2, -1, +1, +2 semitones at once and over
        50 ms; how many notes hold within 10 cents, and the worst)

Each note is played on a new instance from time 0, as the plug-in starts
every note on a voice in a fresh instance's state.

mandolin~: a pluck at the default ports (pluck amplitude 1, position 0.4,
damping 0.99, detune 0.995, excitation rate 1, mic 0), measured from 0.3 s
to 2 s after it. bowed~: the bow set down at the note's frame (slope 0.5,
vibrato at 5 Hz, depth 0), judged from 0.3 s to 2.1 s by its worst
stretch of 0.3 s (the estimate printed is that stretch's).

With --vibrato C (bowed~) the vibrato depth is C cents, sent as the
plug-in sends it (2^(C/1200) - 1), and a note is judged by the centre of
its worst vibrato cycle (the mean of short-frame pitches over the cycle).

With --bend B (bowed~) the note sounds half a second, then is bent by B
semitones as the plug-in bends it, through bowedBentSetting: at once, or
with --ramp S over S seconds in steps every 64 frames; the bent note is
judged from 0.3 s after the bend ends, against the bent pitch.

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
import make_bowed_tuning  # noqa: E402
import maxrender  # noqa: E402
import pitch  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ONSET_S = 0.1
SETTLE_S = 0.3
LENGTH_S = {"mandolin": 2.0, "bowed": 2.1}
BOWED_STRETCH_S = 0.3
VIBRATO_FREQUENCY = 5.0
BEND_AT_S = 0.5
GRID = 64  # frames between two of the plug-in's control updates
PEAK_LIMIT_DB = -1.0


def settings(build, instrument, rate, notes):
    """{note: setting} from note_tuning_print; a note may be PLAYED:BENT (bowed~)."""
    printer = os.path.join(build, "bin", "note_tuning_print")
    for needed in (printer, os.path.join(build, "bin", "maxhost")):
        if not os.access(needed, os.X_OK):
            sys.exit(f"measure_tuning: {needed} is missing: it comes with the tests, "
                     f"cmake -S . -B {build} -DINSTRUMENTS_TESTS=ON && cmake --build {build}")
    out = subprocess.run(
        [printer, instrument, str(rate)] + [str(n) for n in notes],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    return {line.split()[0]: [float(v) for v in line.split()[1:]] for line in out.splitlines()}


def key(note):
    return f"{float(note):.9g}"


def note_lines(instrument, time, setting):
    if instrument == "mandolin":
        return [f"{time} 5: {setting[0]!r}", f"{time} 2: 0.99", f"{time} bang"]
    frequency, position, velocity, _ = setting
    return [f"{time} 5: {frequency!r}", f"{time} 1: {position!r}", f"{time} 2: {velocity!r}"]


def note_score(instrument, setting, depth=0.0, bend_steps=()):
    """The note from time 0 on a new instance; bend_steps: (time, frequency)
    for the frequency inlet after it."""
    if instrument == "mandolin":
        lines = ["0 0: 1.0", "0 1: 0.4", "0 3: 0.995", "0 4: 1.0"]
    else:
        lines = ["0 0: 0.5", f"0 3: {VIBRATO_FREQUENCY!r}", f"0 4: {depth!r}"]
    lines += note_lines(instrument, 0, setting)
    lines += [f"{t}smp 5: {f!r}" for t, f in bend_steps]
    return "\n".join(lines) + "\n"


def worst_stretch(x, rate, target, start, end):
    """(Hz, cents) of the stretch furthest from target."""
    worst = None
    t = start
    while t + BOWED_STRETCH_S <= end + 1e-9:
        try:
            hz = pitch.estimate_pitch(x, rate, target, t, t + BOWED_STRETCH_S)
        except ValueError:
            hz = float("nan")
        off = pitch.cents(hz, target) if hz == hz else math.inf
        if worst is None or not abs(off) <= abs(worst[1]):
            worst = (hz, off)
        t += BOWED_STRETCH_S
    return worst


def bend_steps(build, rate, note, bend, ramp_s):
    """(sample, frequency) of the frequency inlet over a bend starting at
    BEND_AT_S: every GRID frames of the ramp (at once for 0), as the
    plug-in moves it."""
    start = int(round(BEND_AT_S * rate / GRID)) * GRID
    cells = max(1, int(math.ceil(ramp_s * rate / GRID)))
    notes = [f"{note}:{note + bend * (k + 1) / cells:.9g}" for k in range(cells)]
    table = settings(build, "bowed", rate, notes)
    return [(start + k * GRID, table[n][0]) for k, n in enumerate(notes)], (start + cells * GRID) / rate


def measure(build, instrument, rate, note, setting, vibrato=0.0, bend=0.0, ramp_s=0.0):
    """(target Hz, measured Hz, cents, peak dBFS)."""
    depth = float(np.float32(2.0 ** (vibrato / 1200.0) - 1.0))
    steps, judged_from = (), 0.0
    target = 440.0 * 2.0 ** ((note + bend - 69.0) / 12.0)
    if bend:
        steps, judged_from = bend_steps(build, rate, note, bend, ramp_s)
    length = judged_from + LENGTH_S[instrument]
    x = maxrender.render(
        os.path.join(build, "bin", "maxhost"), f"{instrument}~", note_score(instrument, setting, depth, steps), rate, length
    )
    if instrument == "mandolin":
        try:
            hz = pitch.estimate_pitch(x, rate, target, SETTLE_S)
        except ValueError:
            hz = float("nan")
        off = pitch.cents(hz, target) if hz == hz else float("nan")
    elif vibrato:
        centres = make_bowed_tuning.vibrato_centres(x, rate, target, judged_from + SETTLE_S, length)
        off = max(centres, key=abs)
        hz = target * 2.0 ** (off / 1200.0)
    else:
        hz, off = worst_stretch(x, rate, target, judged_from + SETTLE_S, length)
    peak = np.max(np.abs(x)) * setting[-1]
    return target, hz, off, 20.0 * math.log10(peak) if peak > 0 else -math.inf


def measure_notes(build, instrument, rate, notes, vibrato=0.0, bend=0.0, ramp_s=0.0):
    """[(target Hz, measured Hz, cents, peak dBFS)] for each note."""
    table = settings(build, instrument, rate, notes)
    with concurrent.futures.ThreadPoolExecutor(maxrender.PARALLEL) as pool:
        jobs = [
            pool.submit(measure, build, instrument, rate, n, table[key(n)], vibrato, bend, ramp_s) for n in notes
        ]
        return [job.result() for job in jobs]


def readme_table(build, rate):
    """Both instruments over mandolin~'s range, bowed~ without vibrato and
    with 100 cents of it; bowed~ outside its calibrated notes in
    parentheses."""
    notes = list(range(28, 97))
    mandolin = measure_notes(build, "mandolin", rate, notes)
    bowed = measure_notes(build, "bowed", rate, notes)
    after = measure_notes(build, "bowed", rate, notes, vibrato=100.0)
    print("| note | target (Hz) | `mandolin~` (Hz) | cents | `bowed~` (Hz) | cents | `bowed~` with 100 cents of vibrato: cents |")
    print("|---|---|---|---|---|---|---|")
    for note, m, b, a in zip(notes, mandolin, bowed, after):
        inside = 40 <= note <= 88
        bowed_hz = f"{b[1]:.2f}" if inside else f"({b[1]:.2f})"
        bowed_cents = f"{b[2]:+.1f}" if inside else f"({b[2]:+.1f})"
        after_cents = f"{a[2]:+.1f}" if inside else f"({a[2]:+.1f})"
        print(f"| {note} | {m[0]:.2f} | {m[1]:.2f} | {m[2]:+.1f} | {bowed_hz} | {bowed_cents} | {after_cents} |")


SUMMARY_TRIALS = (
    ("no vibrato", {}),
    ("vibrato 50 cents", {"vibrato": 50.0}),
    ("vibrato 100 cents", {"vibrato": 100.0}),
) + tuple(
    (f"bend {b:+d}{' over 50 ms' if r else ' at once'}", {"bend": float(b), "ramp_s": r})
    for r in (0.0, 0.05)
    for b in (-2, -1, 1, 2)
)


def bowed_summary(build, rates, tolerance=10.0):
    """A markdown table per trial and rate: notes within tolerance of 49,
    and the notes beyond it with their cents."""
    notes = list(range(40, 89))
    print("| trial | " + " | ".join(f"{r / 1000:g} kHz" for r in rates) + " |")
    print("|---|" + "---|" * len(rates))
    beyond = []
    for name, options in SUMMARY_TRIALS:
        cells = []
        for rate in rates:
            results = measure_notes(build, "bowed", rate, notes, **options)
            off = [(n, r[2]) for n, r in zip(notes, results) if not abs(r[2]) <= tolerance]
            worst = max((abs(r[2]) for r in results), default=0.0)
            cells.append(f"{len(notes) - len(off)}/{len(notes)} (worst {worst:.1f})" if worst < 1000 else f"{len(notes) - len(off)}/{len(notes)}")
            beyond += [f"{rate} Hz, {name}: MIDI {n} {c:+.1f}" for n, c in off]
        print(f"| {name} | " + " | ".join(cells) + " |")
    for line in beyond:
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("instrument", choices=("mandolin", "bowed", "readme", "bowed-summary"))
    parser.add_argument("--rates", type=int, nargs="+", default=[44100, 48000, 96000, 192000])
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--notes", type=int, nargs="+", metavar="N", help="LO HI [STEP]")
    parser.add_argument("--vibrato", type=float, default=0.0, metavar="CENTS", help="bowed~: vibrato depth")
    parser.add_argument("--bend", type=float, default=0.0, metavar="SEMITONES", help="bowed~: bend the sounding note")
    parser.add_argument("--ramp", type=float, default=0.0, metavar="SECONDS", help="bowed~: the bend's duration")
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--tolerance", type=float)
    args = parser.parse_args()
    if args.instrument == "readme":
        readme_table(args.build, args.rate)
        return 0
    if args.instrument == "bowed-summary":
        bowed_summary(args.build, args.rates)
        return 0
    lo, hi, step = (28, 96, 1) if args.instrument == "mandolin" else (40, 88, 1)
    if args.notes:
        lo, hi = args.notes[0], args.notes[1]
        step = args.notes[2] if len(args.notes) > 2 else 1
    notes = list(range(lo, hi + 1, step))
    results = measure_notes(args.build, args.instrument, args.rate, notes, args.vibrato, args.bend, args.ramp)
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
