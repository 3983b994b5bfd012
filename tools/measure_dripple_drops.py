#!/usr/bin/python3
"""The largest level drop from one sample to the next in dripple~'s outlets,
over a grid of its inlets: 5 densities from 1 to 32767, 4 base frequencies
from 20 to 20000 Hz, 8 spacings and 8 spreads from 0 to 1, each at 8, 44.1
and 192 kHz (3840 renders of SECONDS each, 3 by default).

The level at a sample is the peak magnitude of the 32 samples around it; the
drop at sample n is the level of the 32 samples before n over that of the 32
from n on, in dB. A resonator that ends abruptly drops by far more than its
own decay (0.013 dB a sample) or a zero crossing could.

usage: measure_dripple_drops.py MAXHOST PLUGIN_DIR [SECONDS [CSV]]
CSV, when given, gets one line per render: rate, density, base, spacing,
spread, largest drop, peak and a digest of the samples (to tell two builds'
renders apart). Needs numpy (Debian's python3-numpy).
"""
import concurrent.futures, hashlib, itertools, os, subprocess, sys

import numpy as np

DENSITIES = [1, 30, 1100, 20000, 32767]
BASES = [20, 200, 2000, 20000]
SHARES = [i / 7 for i in range(8)]
RATES = [8000, 44100, 192000]
WINDOW = 32
FLOOR = 1e-30  # a level below it counts as this (silence)


def largest_drop(maxhost, plugins, seconds, rate, density, base, spacing, spread):
    score = '0 0: %d\n0 1: %r\n0 2: %r\n0 3: %r\n' % (density, float(base), spacing, spread)
    done = subprocess.run([*maxhost.split(), 'render', 'dripple~', '-', '--path', plugins, '--sr', str(rate),
                           '--length', '%gs' % seconds, '-o', '-', '--quiet'],
                          input=score.encode(), capture_output=True, check=True)
    x = np.abs(np.frombuffer(done.stdout, dtype='<f4').astype(np.float64).reshape(-1, 2))
    level = np.lib.stride_tricks.sliding_window_view(x, WINDOW, axis=0).max(axis=2)  # level[i]: samples i .. i+W-1
    before, after = np.maximum(level[:-WINDOW], FLOOR), np.maximum(level[WINDOW:], FLOOR)
    drop = 20 * np.log10(before / after)
    return float(drop.max()), float(x.max()), hashlib.sha1(done.stdout).hexdigest()[:16]


def main():
    maxhost, plugins = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
    grid = list(itertools.product(RATES, DENSITIES, BASES, SHARES, SHARES))
    with concurrent.futures.ThreadPoolExecutor(int(os.environ.get('JOBS', '6'))) as pool:
        results = list(pool.map(lambda p: largest_drop(maxhost, plugins, seconds, *p), grid))
    if len(sys.argv) > 4:
        with open(sys.argv[4], 'w') as csv:
            for p, r in zip(grid, results):
                csv.write('%d,%d,%g,%.6g,%.6g,%.3f,%.6g,%s\n' % (*p, *r))
    print('rate (Hz) | points | largest drop (dB) | points beyond 60 dB | largest peak')
    print('---|---|---|---|---')
    for rate in RATES + [None]:
        rows = [(p, r) for p, r in zip(grid, results) if rate is None or p[0] == rate]
        worst = max(rows, key=lambda pr: pr[1][0])
        print('%s | %d | %.1f (%s) | %d | %.3g' % (
            'all' if rate is None else rate, len(rows), worst[1][0],
            'density %d, base %g, spacing %.3g, spread %.3g' % worst[0][1:], sum(r[0] > 60 for _, r in rows),
            max(r[1] for _, r in rows)))


if __name__ == '__main__':
    main()
