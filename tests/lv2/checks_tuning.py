#!/usr/bin/env python3
"""Scala tunings in the LV2 plug-ins, through lv2render: the scale and the
keyboard map sent as patch:Set (event lines 'TIME scale PATH', 'TIME keymap
PATH'), loaded by the plug-in's worker.

  tuning INSTRUMENT CASE   every key of the tuning whose pitch lies in the
                           instrument's tuned range sounds within its
                           tolerance of the pitch the files give (computed
                           here on their own); keys the map leaves out are
                           silent. CASE: edo19 (19-tone equal temperament),
                           just (a 12-note just scale of ratios), subset (a
                           7-note just scale on the white keys, A4 = 432 Hz
                           from the .kbm)
  badfile                  a bad scale after a good one: the host's log says
                           which line and why, and the good tuning plays on
  state                    a tuning saved with --save-state comes back with
                           --restore-state alone, reported as patch:Set

Usage: checks_tuning.py CHECK LV2RENDER BUNDLE MAXHOST PLUGINS [ARGS...]
Prints each note's figures on standard error.

       checks_tuning.py write CASE FOLDER
writes a case's files (and bad.scl, the bad scale) into FOLDER for the other
builds' checks, and prints the event lines that load the case."""

import math
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from pitch import cents, estimate_pitch  # noqa: E402

from lv2host import URI, Failure, Host, check, parallel, read_float_wav, run_checks  # noqa: E402

RANGES = {'bowed': (40, 88), 'mandolin': (28, 96)}
TOLERANCE = {'bowed': 10.0, 'mandolin': 5.0}
RATE = 44100
SETTLE_S = 0.3
GAP_S = 0.1  # after a note's all-sound-off, before the next note

JUST_RATIOS = [(16, 15), (9, 8), (6, 5), (5, 4), (4, 3), (45, 32), (3, 2), (8, 5), (5, 3), (9, 5), (15, 8), (2, 1)]
MAJOR_RATIOS = [(9, 8), (5, 4), (4, 3), (3, 2), (5, 3), (15, 8), (2, 1)]
WHITE_KEYS = {0: 0, 2: 1, 4: 2, 5: 3, 7: 4, 9: 5, 11: 6}  # key above C: degree
# A ratio with a zero on its line 5.
BAD_SCL = '! bad.scl\nbroken\n3\n100.0\n3/0\n1200.0\n'
BAD_SCL_LOG = "bad.scl: line 5: '3/0' is a ratio with a zero"


def note_number(hz):
    return 69.0 + 12.0 * math.log2(hz / 440.0)


def tuning_case(case):
    """(files {name: text}, {key: Hz or None for a silent key})."""
    if case == 'edo19':
        scl = '! 19-EDO\n19 equal divisions of 2/1\n 19\n!\n' + ''.join(
            f' {1200.0 * k / 19:.6f}\n' for k in range(1, 20))
        return {'scale': ('19edo.scl', scl)}, {k: 440.0 * 2 ** ((k - 69) / 19) for k in range(128)}
    if case == 'just':
        scl = '! just.scl\nPtolemy intense diatonic, chromatic\n12\n' + ''.join(
            f'{n}/{d}\n' for n, d in JUST_RATIOS)
        c4 = 440.0 * 3 / 5  # key 69 (degree 9, 5/3) at 440 Hz
        table = {}
        for k in range(128):
            octave, degree = divmod(k - 60, 12)
            ratio = 1.0 if degree == 0 else JUST_RATIOS[degree - 1][0] / JUST_RATIOS[degree - 1][1]
            table[k] = c4 * 2.0 ** octave * ratio
        return {'scale': ('just.scl', scl)}, table
    if case == 'subset':
        scl = '! major.scl\nJust major\n7\n' + ''.join(f'{n}/{d} \n' for n, d in MAJOR_RATIOS)
        kbm = ('! white keys from C, A4 = 432 Hz\n12\n0\n127\n60\n69\n432.0\n7\n! mapping\n'
               + ''.join(f'{WHITE_KEYS[i]}\n' if i in WHITE_KEYS else 'x\n' for i in range(12)))
        c4 = 432.0 * 3 / 5
        table = {}
        for k in range(128):
            octave, step = divmod(k - 60, 12)
            if step not in WHITE_KEYS:
                table[k] = None
                continue
            degree = WHITE_KEYS[step]
            ratio = 1.0 if degree == 0 else MAJOR_RATIOS[degree - 1][0] / MAJOR_RATIOS[degree - 1][1]
            table[k] = c4 * 2.0 ** octave * ratio
        return {'scale': ('major.scl', scl), 'keymap': ('white.kbm', kbm)}, table
    raise Failure(f'no tuning case {case}')


def render(host, instrument, events, extra=(), length=None):
    """(samples of the first output, lv2render's standard error)."""
    ev = host._path('.events')
    with open(ev, 'w') as f:
        f.write(events)
    wav = host._path('.wav')
    cmd = [host.lv2render, URI + instrument, ev, '--bundle', host.bundle, '--sr', str(RATE), '-o', wav, '-q', *extra]
    if length is not None:
        cmd += ['--length', str(length)]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    check(out.returncode == 0, f'{" ".join(cmd)}: exit {out.returncode}\n{out.stderr[-3000:]}')
    samples, _ = read_float_wav(wav)
    os.remove(wav)
    return samples[:, 0], out.stderr


def write_files(host, files, folder=None):
    """The tuning files in the host's folder; the event lines that load them."""
    lines = ''
    for part, (name, text) in files.items():
        path = os.path.join(folder or host.tmp, name)
        with open(path, 'w') as f:
            f.write(text)
        lines += f'0 {part} {path}\n'
    return lines


def note_seconds(instrument, hz):
    return 1.6 if instrument == 'mandolin' and note_number(hz) < 48 else 1.0


def play_keys(host, instrument, load, keys, table):
    """Each key alone, one after another in one render, every voice silenced
    between them: [(key, target Hz or None, start_s, end_s)] and the signal."""
    events, judged = load, []
    t = 0.1  # the files load after the first run
    for k in keys:
        hz = table[k]
        dur = note_seconds(instrument, hz or 440.0)
        events += f'{t:.4f} on {k} 127\n{t + dur:.4f} off {k}\n{t + dur:.4f} cc 120 0\n'
        judged.append((k, hz, t, t + dur))
        t += dur + GAP_S
    x, _ = render(host, instrument, events, length=t)
    return judged, x


def tuning(host, instrument, case):
    files, table = tuning_case(case)
    lo, hi = RANGES[instrument]
    keys = [k for k, hz in table.items() if hz is None or lo <= note_number(hz) <= hi]
    # Silent keys: a few are enough to show a key left out takes no voice.
    # They come first, before any note whose tail could be heard.
    silent = [k for k in keys if table[k] is None][:12]
    sounding = [k for k in keys if table[k] is not None]
    load = write_files(host, files)
    chunks = [silent[i::4] + sounding[i::4] for i in range(4)]
    results = parallel(lambda chunk: play_keys(host, instrument, load, chunk, table), chunks)
    worst, misses, loud = 0.0, [], []
    rows = []
    for judged, x in results:
        for k, hz, start, end in judged:
            seg = x[int(start * RATE):int(end * RATE)]
            peak = float(np.max(np.abs(seg))) if len(seg) else 0.0
            if hz is None:
                if peak > 1e-6:
                    loud.append(k)
                continue
            c = cents(estimate_pitch(x, RATE, hz, start + SETTLE_S, end), hz)
            rows.append((note_number(hz), k, hz, c))
            worst = max(worst, abs(c))
            if abs(c) > TOLERANCE[instrument]:
                misses.append(f'key {k} ({c:+.1f} cents)')
    for n, k, hz, c in sorted(rows):
        print(f'{instrument} {case}: key {k} target {hz:.2f} Hz (note {n:.2f}) {c:+.2f} cents', file=sys.stderr)
    print(f'{instrument} {case}: {len(rows)} keys in tune range, worst {worst:.2f} cents'
          f' (tolerance {TOLERANCE[instrument]}); {len(silent)} unmapped keys played', file=sys.stderr)
    check(not loud, f'unmapped keys sounded: {loud}')
    check(not misses, f'{instrument} {case}: beyond {TOLERANCE[instrument]} cents: {", ".join(misses)}')


def badfile(host):
    files, table = tuning_case('edo19')
    load = write_files(host, files)
    bad = os.path.join(host.tmp, 'bad.scl')
    with open(bad, 'w') as f:
        f.write(BAD_SCL)
    missing = os.path.join(host.tmp, 'missing.kbm')
    events = load + f'0.05 scale {bad}\n0.05 keymap {missing}\n0.1 on 70 127\n1.1 off 70\n'
    x, log = render(host, 'mandolin', events, length=1.2)
    c = cents(estimate_pitch(x, RATE, table[70], 0.1 + SETTLE_S, 1.1), table[70])
    print(log, file=sys.stderr)
    print(f'after the bad files: key 70 {c:+.2f} cents from 19-EDO', file=sys.stderr)
    check(BAD_SCL_LOG in log, 'no log line names the bad line')
    check('missing.kbm: No such file' in log, 'no log line for the missing keyboard map')
    check(abs(c) <= TOLERANCE['mandolin'], f'the previous tuning did not stay: {c:+.1f} cents')


def state(host):
    files, table = tuning_case('subset')
    load = write_files(host, files)
    saved = os.path.join(host.tmp, 'state.ttl')
    render(host, 'mandolin', load + '0.1 on 60 100\n', extra=['--save-state', saved], length=0.3)
    x, log = render(host, 'mandolin', '0 on 69 127\n1 off 69\n', extra=['--restore-state', saved], length=1.1)
    c = cents(estimate_pitch(x, RATE, 432.0, SETTLE_S, 1.0), 432.0)
    print(f'restored: key 69 {c:+.2f} cents from 432 Hz', file=sys.stderr)
    check(abs(c) <= TOLERANCE['mandolin'], f'the restored tuning is not in use: {c:+.1f} cents')
    for part, (name, _) in files.items():
        check(f'#{part} to "{os.path.join(host.tmp, name)}"' in log, f'the restored {part} is not reported:\n{log}')


CHECKS = {'tuning': tuning, 'badfile': badfile, 'state': state}

if __name__ == '__main__':
    if len(sys.argv) == 4 and sys.argv[1] == 'write':
        with open(os.path.join(sys.argv[3], 'bad.scl'), 'w') as f:
            f.write(BAD_SCL)
        print(write_files(None, tuning_case(sys.argv[2])[0], sys.argv[3]), end='')
        sys.exit(0)
    if len(sys.argv) < 6 or sys.argv[1] not in CHECKS:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(run_checks(CHECKS, sys.argv))
