#!/usr/bin/env python3
"""Expression through lv2render: velocity, pressure, CC 74, MPE and the
mandolin's tremolo, each check printing the figures it judges by.

  velocity            mandolin: the spectral centroid rises with velocity,
                      every velocity in tune
  bowvelocity RATE    bowed, a few notes across its range: the centroid
                      of the sustained note rises with velocity, every
                      velocity in tune, detached and bent a whole bend
                      up and down (tools/measure_bowed_velocity.py plays
                      every note at every rate)
  mpe INSTRUMENT      a lower zone of 15: pressure and CC 74 on one member
                      note leave the other notes' samples as they were; the
                      note itself changes
  mpebend INSTRUMENT  per-note bends (48-semitone members, and 12 set by
                      RPN 0) on one note while its neighbour holds: as a
                      channel bend plays them (mandolin: in tune)
  tremolo             mandolin at 8 Hz: the first stroke a period after the
                      pluck, the note sustained, in tune, no
                      step beyond 1.5 x the first pluck's; the same events
                      give the same samples

Usage: checks_expression.py CHECK LV2RENDER BUNDLE MAXHOST PLUGINS [ARGS...]"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from checks_play import centroid, max_step, pitch_cents, rms_db, span  # noqa: E402
from lv2host import check, db, note_hz, parallel, run_checks  # noqa: E402

RATE = 44100
TOLERANCE = {'bowed': 10.0, 'mandolin': 5.0}
# The MPE Configuration Message on channel 1: a lower zone of 15 members.
MPE_ON = ''.join(f'0 cc {c} {v} 1\n' for c, v in ((101, 0), (100, 6), (6, 15), (38, 0)))


def velocity(host):
    notes, velocities = (40, 52, 64, 76), (30, 50, 70, 90, 110, 127)
    cases = [(n, v) for n in notes for v in velocities]
    renders = dict(zip(cases, parallel(lambda c: host.render('mandolin', f'0 on {c[0]} {c[1]}\n', rate=RATE,
                                                             length=0.8)[:, 0].astype(np.float64), cases)))
    faults = []
    print('  note  velocity: centroid Hz / peak dBFS / cents', file=sys.stderr)
    for n in notes:
        row, last = [], 0.0
        for v in velocities:
            x = renders[(n, v)]
            c, peak = centroid(x, RATE), db(np.max(np.abs(x)))
            cents = pitch_cents(x, RATE, note_hz(n), 0.1, 0.6)
            row.append(f'{v}: {c:.0f} / {peak:.1f} / {"--" if cents is None else f"{cents:+.1f}"}')
            if c <= last:
                faults.append(f'note {n}: centroid {c:.0f} Hz at velocity {v}, not above {last:.0f}')
            if cents is None or abs(cents) > TOLERANCE['mandolin']:
                faults.append(f'note {n} at velocity {v}: {cents} cents')
            last = c
        print(f'  {n:4d}  ' + '; '.join(row), file=sys.stderr)
    check(not faults, '; '.join(faults))


# A bowed note bent as checks_play.py's bends bend it: (events, [(semitones, start_s, end_s)]).
BOWED_BENDS = ('0.5 bend 8191\n1.0 bend -8192\n', ((2.0, 0.65, 0.98), (-2.0, 1.15, 1.5)))


def bowed_velocity_figures(host, note, velocity, rate):
    """A bowed note at a velocity: (centroid Hz and peak dBFS of its
    sustained part, from 0.3 s to 1 s; its cents there; its cents bent
    up and down, as BOWED_BENDS bends it)."""
    x = host.render('bowed', f'0 on {note} {velocity}\n', rate=rate, length=1.0)[:, 0].astype(np.float64)
    c, peak = centroid(x, rate, 0.3, 1.0), db(np.max(np.abs(span(x, rate, 0.3, 1.0))))
    events, windows = BOWED_BENDS
    y = host.render('bowed', f'0 on {note} {velocity}\n' + events, rate=rate, length=1.5)[:, 0]
    bent = [pitch_cents(y, rate, note_hz(note + s), a, b) for s, a, b in windows]
    return c, peak, pitch_cents(x, rate, note_hz(note), 0.3, 1.0), bent


def bowvelocity(host, rate):
    rate = int(rate)
    notes, velocities = (40, 50, 61, 69, 78, 88), (30, 60, 90, 127)
    cases = [(n, v) for n in notes for v in velocities]
    figures = dict(zip(cases, parallel(lambda c: bowed_velocity_figures(host, *c, rate), cases)))
    faults = []
    print('  note  velocity: centroid Hz / peak dBFS / cents, bent +2, -2', file=sys.stderr)
    for n in notes:
        row, last = [], 0.0
        for v in velocities:
            c, peak, cents, bent = figures[(n, v)]
            shown = ', '.join('--' if x is None else f'{x:+.1f}' for x in [cents] + bent)
            row.append(f'{v}: {c:.0f} / {peak:.1f} / {shown}')
            if c <= last:
                faults.append(f'note {n}: centroid {c:.0f} Hz at velocity {v}, not above {last:.0f}')
            if any(x is None or abs(x) > TOLERANCE['bowed'] for x in [cents] + bent):
                faults.append(f'note {n} at velocity {v}: {shown} cents')
            last = c
        print(f'  {n:4d}  ' + '; '.join(row), file=sys.stderr)
    check(not faults, '; '.join(faults))


def mpe(host, instrument):
    # Three notes on members 2, 3 and 4; pressure and CC 74 on channel 3's.
    notes = ((2, 52), (3, 60), (4, 67))
    chord = MPE_ON + ''.join(f'0.01 on {n} 100 {ch}\n' for ch, n in notes)
    moves = ('0.5 midi 0xD2 127\n0.8 cc 74 127 3\n1.1 midi 0xD2 40\n1.2 midi 0xA2 60 100\n'
             '1.3 cc 74 0 3\n')
    sets = {'decay': 20.0} if instrument == 'mandolin' else {}
    render = lambda events: host.render(instrument, events, sets=sets, rate=RATE, length=1.8).astype(np.float64)
    alone = parallel(lambda e: render(e), [MPE_ON + f'0.01 on {n} 100 {ch}\n' + (moves if ch == 3 else '')
                                           for ch, n in notes])
    plain, moved = parallel(render, [chord, chord + moves])
    # The others' samples: the chord with the moves less the moved note alone.
    others = moved - alone[1]
    untouched = plain - render(MPE_ON + '0.01 on 60 100 3\n')
    difference = np.max(np.abs(others - untouched))
    print(f'  the other notes under the moves: largest difference {db(difference):.1f} dBFS', file=sys.stderr)
    change = rms_db(span(alone[1] - render(MPE_ON + '0.01 on 60 100 3\n'), RATE, 0.5, 1.8))
    print(f'  the moved note: changed by {change:.1f} dBFS rms', file=sys.stderr)
    check(difference <= 1e-6, f'the other notes differ by {db(difference):.1f} dBFS under one note\'s pressure')
    check(change > -60.0, 'pressure and CC 74 do not change their note')
    # Each move glides: around it no step steeper than the note's own
    # before and after it.
    x = alone[1][:, 0]
    for t in (0.5, 0.8, 1.1, 1.2, 1.3):
        around = max_step(span(x, RATE, t, t + 0.005))
        steady = max(max_step(span(x, RATE, t - 0.04, t)), max_step(span(x, RATE, t + 0.005, t + 0.045)))
        print(f'  move at {t} s: step {around / max(steady, 1e-12):.2f} x the note\'s own', file=sys.stderr)
        check(around <= 2.0 * steady + 1e-4, f'a click at {t} s: {around / max(steady, 1e-12):.2f} x')


def mpebend(host, instrument):
    """Channel 2's note bent, channel 3's held: 48-semitone members, then 12
    set by RPN 0. The bent note is judged alone (the chord less the held
    note): mandolin~ in tune within 10 cents (as a channel bend is); for
    bowed~ its samples equal those of the same bend on a channel without
    MPE (the bend mapping is the channel bend's), and its cents are shown."""
    cases = [(n, b, r) for n in (48, 60, 72) for b, r in ((4096, 48), (-2048, 48), (8191, 12), (-8192, 12))]
    sets = {'decay': 20.0} if instrument == 'mandolin' else {}
    rpn = lambda rng, ch: ''.join(f'0.001 cc {c} {v} {ch}\n' for c, v in ((101, 0), (100, 0), (6, rng), (38, 0)))
    render = lambda events: host.render(instrument, events, sets=sets, rate=RATE, length=1.0)[:, 0]

    def measure(case):
        note, bend, rng = case
        other = note + 7
        held = render(MPE_ON + f'0.01 on {other} 100 3\n')
        both = render(MPE_ON + (rpn(rng, 2) if rng != 48 else '') + f'0.01 on {note} 100 2\n'
                      f'0.01 on {other} 100 3\n0.3 bend {bend} 2\n')
        channel = render(rpn(rng, 1) + f'0.01 on {note} 100\n0.3 bend {bend}\n')
        bent = both - held
        cents = pitch_cents(bent, RATE, note_hz(note + rng * bend / 8192.0), 0.45, 0.95)
        return cents, float(np.max(np.abs(bent - channel)))

    faults = []
    for (note, bend, rng), (c, diff) in zip(cases, parallel(measure, cases)):
        semis = rng * bend / 8192.0
        print(f'  note {note} bent {semis:+.1f} semitones: {"silent" if c is None else f"{c:+.1f} cents"}, '
              f'{db(diff):.1f} dBFS from the channel bend', file=sys.stderr)
        if instrument == 'mandolin' and (c is None or abs(c) > 10.0):
            faults.append(f'{note} {semis:+.1f}: {c} cents')
        if diff > 1e-5:
            faults.append(f'{note} {semis:+.1f}: {db(diff):.1f} dBFS from the same channel bend')
    check(not faults, 'per-note bends: ' + ', '.join(faults))


def tremolo(host):
    faults = []
    for note in (48, 62, 76):
        events = f'0 on {note} 110\n1.5 off {note}\n'
        x = host.render('mandolin', events, sets={'tremolo': 8.0}, rate=RATE, length=1.6)[:, 0].astype(np.float64)
        again = host.render('mandolin', events, sets={'tremolo': 8.0}, rate=RATE, length=1.6)[:, 0]
        still = host.render('mandolin', events, rate=RATE, length=1.6)[:, 0].astype(np.float64)
        # The first stroke: where the note first differs from itself
        # without tremolo, a period after its pluck (give or take its
        # variation and a 64-frame grid cell).
        differ = np.nonzero(x != still)[0]
        stroke = differ[0] / RATE if len(differ) else float('inf')
        sustained = rms_db(span(x, RATE, 1.2, 1.45)) - rms_db(span(x, RATE, 0.2, 0.45))
        cents = pitch_cents(x, RATE, note_hz(note), 0.3, 1.4)
        first = max_step(span(x, RATE, 0.0, 0.05))
        later = max_step(span(x, RATE, 0.1, 1.45))
        print(f'  note {note}: first stroke at {1000 * stroke:.1f} ms, '
              f'{"silent" if cents is None else f"{cents:+.1f} cents"}, largest step after the first pluck '
              f'{later / first:.2f} x its own, level at 1.2 s {sustained:+.1f} dB from 0.2 s '
              f'({rms_db(span(still, RATE, 1.2, 1.45)) - rms_db(span(still, RATE, 0.2, 0.45)):+.1f} without)',
              file=sys.stderr)
        if not 0.125 * 0.92 <= stroke <= 0.125 * 1.08 + 64 / RATE:
            faults.append(f'note {note}: first stroke at {stroke:.4f} s')
        if sustained < -6.0:
            faults.append(f'note {note}: the tremolo does not sustain it ({sustained:+.1f} dB)')
        if cents is None or abs(cents) > TOLERANCE['mandolin']:
            faults.append(f'note {note}: {cents} cents')
        # A stroke adds its transient to the ringing string.
        if later > 1.5 * first:
            faults.append(f'note {note}: a step {later / first:.2f} x the first pluck\'s')
        if not np.array_equal(x, again):
            faults.append(f'note {note}: two renders differ')
    check(not faults, '; '.join(faults))


CHECKS = {'velocity': velocity, 'bowvelocity': bowvelocity, 'mpe': mpe, 'mpebend': mpebend, 'tremolo': tremolo}

if __name__ == '__main__':
    if len(sys.argv) < 6 or sys.argv[1] not in CHECKS:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(run_checks(CHECKS, sys.argv))
