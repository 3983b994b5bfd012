#!/usr/bin/env python3
"""Measures what velocity does to the bowed plug-in's notes, through
lv2render: every note of its tuned range at each velocity and rate, played
detached and bent a whole bend (2 semitones) up and down at once. Prints a
line per note (centroid Hz at each velocity, its worst cents), then per
rate a table of velocity, the centroid's geometric mean over the notes,
the loudest peak, the worst cents detached and bent, and how many notes
grow brighter with every step of velocity.

  python3 tools/measure_bowed_velocity.py [--build build] [--rates HZ ...]
        [--velocities V ...] [--notes LO HI] [--jobs N] [--tolerance CENTS]

Each note is measured as tests/lv2/checks_expression.py's bowvelocity
measures it: detached, judged from 0.3 s to 1.0 s (its bow settled), its
spectral centroid (up to 20 kHz) and its pitch by tools/pitch.py; bent as
checks_play.py's bends bend it (+2 at 0.5 s, -2 at 1.0 s), judged from
0.65 to 0.98 s and from 1.15 to 1.5 s against the bent pitch. With --tolerance it exits 1 if any note is further off than
that many cents or a note's centroid does not rise with its velocity.
Needs numpy (python3-numpy)."""

import argparse
import concurrent.futures
import math
import os
import sys

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'lv2'))
sys.path.insert(0, os.path.join(ROOT, 'tools'))
from checks_expression import bowed_velocity_figures  # noqa: E402
from lv2host import Host  # noqa: E402


def worst(values):
    """The largest |cents|, infinity for a silent note."""
    return max(float('inf') if v is None else abs(v) for v in values)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--rates', type=int, nargs='+', default=[44100, 48000, 96000, 192000])
    ap.add_argument('--velocities', type=int, nargs='+', default=[30, 60, 90, 100, 127])
    ap.add_argument('--notes', type=int, nargs=2, default=[40, 88])
    ap.add_argument('--jobs', type=int, default=6)
    ap.add_argument('--tolerance', type=float)
    a = ap.parse_args()
    b = a.build
    host = Host(os.path.join(b, 'bin', 'lv2render'), os.path.join(b, 'lv2', 'physical-instruments.lv2'))
    notes = list(range(a.notes[0], a.notes[1] + 1))
    cases = [(n, v, r) for r in a.rates for n in notes for v in a.velocities]
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        results = dict(zip(cases, pool.map(lambda c: bowed_velocity_figures(host, *c), cases)))
    failed = False
    for r in a.rates:
        print(f'{r} Hz: note, centroid Hz at velocity {" ".join(map(str, a.velocities))}; worst cents')
        rising = 0
        for n in notes:
            row = [results[(n, v, r)] for v in a.velocities]
            cs = [x[0] for x in row]
            up = all(q > p for p, q in zip(cs, cs[1:]))
            rising += up
            off = max(worst([x[2]] + x[3]) for x in row)
            print(f'  {n:3d}  ' + ' '.join(f'{c:6.0f}' for c in cs) + f';  {off:5.1f}' + ('' if up else '  not rising'))
            if a.tolerance is not None and (not up or off > a.tolerance):
                failed = True
        print(f'{r} Hz: velocity, centroid (geometric mean), loudest peak dBFS, worst cents detached, bent')
        for v in a.velocities:
            row = [results[(n, v, r)] for n in notes]
            mean = math.exp(np.mean([math.log(x[0]) for x in row]))
            print(f'  {v:3d}  {mean:6.0f} Hz  {max(x[1] for x in row):6.1f}  {worst([x[2] for x in row]):5.1f}'
                  f'  {worst([c for x in row for c in x[3]]):5.1f}')
        print(f'{r} Hz: {rising}/{len(notes)} notes brighter at every step of velocity')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
