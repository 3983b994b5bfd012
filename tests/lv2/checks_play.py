#!/usr/bin/env python3
"""The LV2 plug-ins played as a demanding musician plays them, through
lv2render, each check printing the figures it judges by:

  melody INSTRUMENT RATE STYLE  a seeded 100-note melody (detached, legato or
                                repeated: fast strikes of one key or its
                                neighbours) in tune note by note
  bends INSTRUMENT RATE         every note bent a whole bend up and down,
                                at once and over 0.2 s, in tune when settled
  vibrato                       bowed at full wheel: the centre of the
                                vibrato on the note, at every depth
  samekey INSTRUMENT            a key struck again while it sounds keeps
                                sounding after the first note-off; strikes
                                under the pedal do not pile up
  chords INSTRUMENT             6 and 16 notes at velocity 127 within full scale
  steal INSTRUMENT              a 17th note into 16: no click, the new note a
                                fresh voice's, a middle note taken
  activate INSTRUMENT           after deactivate + activate, the same samples
                                as a fresh instance
  ports INSTRUMENT              mic, clean, tuning and every port moved while
                                notes sound: no re-pluck, no step, no click;
                                bowed's bow ports heard with tuning on
  width INSTRUMENT              the width moved under a held chord: no step on
                                either output, left plus right the mono mix's
                                twice throughout
  rates                         mandolin's brightness and decay the same at
                                every rate; its decay port a T60 in seconds

Usage: checks_play.py CHECK LV2RENDER BUNDLE MAXHOST PLUGINS [ARGS...]
       checks_play.py cases                      every case, one a line (CMake)
       checks_play.py report LV2RENDER BUNDLE MAXHOST PLUGINS [--jobs N] [WORD...]
                                                 runs the cases (those naming
                                                 every WORD) and prints their
                                                 figures in one table

A case prints its figures on standard error as it goes, and one line
'FIGURES {json}' on standard output at the end (what the report collects).
Every case is seeded: the same build gives the same figures."""

import concurrent.futures
import json
import math
import os
import random
import shutil
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from pitch import cents, estimate_pitch  # noqa: E402

from lv2host import Failure, Host, check, db, note_hz, parallel  # noqa: E402

RATES = (44100, 48000, 96000, 192000)
# The notes each instrument promises in tune, and how close.
RANGES = {'bowed': (40, 88), 'mandolin': (28, 96)}
# At 96 and 192 kHz the voices play at 48 kHz, so mandolin~'s string line
# (at most 2047 samples) reaches its lowest notes at every rate checked.
def note_range(instrument, rate):
    return RANGES[instrument]
TOLERANCE = {'bowed': 10.0, 'mandolin': 5.0}
STYLES = ('detached', 'legato', 'repeated')
NOTE_S = 0.9    # a melody note, onset to note-off
SETTLE_S = 0.3  # a note is measured from this long after its onset
BEND_SEMITONES = 2.0


class Figures:
    """What a case measured (printed as it comes) and what it found wrong."""

    def __init__(self):
        self.values = {}
        self.faults = []

    def show(self, text):
        print(text, file=sys.stderr)

    def add(self, key, value):
        self.values[key] = value
        print(f'  {key}: {value}', file=sys.stderr)

    def expect(self, condition, what):
        if not condition:
            self.faults.append(what)
        return condition

    def verdict(self, name):
        check(not self.faults, f'{len(self.faults)} faults in {name}:\n  ' + '\n  '.join(self.faults[:30]))


def rms_db(x):
    x = np.asarray(x, dtype=np.float64)
    return db(math.sqrt(float(np.mean(x * x)))) if len(x) else -600.0


def span(x, rate, start_s, end_s):
    return x[int(round(start_s * rate)):int(round(end_s * rate))]


def max_step(x):
    return float(np.max(np.abs(np.diff(np.asarray(x, dtype=np.float64))))) if len(x) > 1 else 0.0


def pitch_cents(x, rate, target_hz, start_s, end_s):
    """Cents from target_hz of x[start_s .. end_s]; None where there is too little signal."""
    try:
        return cents(estimate_pitch(x, rate, target_hz, start_s, end_s), target_hz)
    except ValueError:
        return None


def case_seed(*parts):
    """A fixed seed per case, the same on every run and machine (no hash())."""
    return sum((i + 1) * 7919 * sum(ord(c) for c in str(p)) for i, p in enumerate(parts)) % 1000003


# --- melody ---------------------------------------------------------------


def melody_score(instrument, rate, style):
    """(event text, judged stretches [(key, start_s, end_s, label)], length_s)."""
    rng = random.Random(case_seed('melody', instrument, rate, style))
    lo, hi = note_range(instrument, rate)
    events, judged = [], []
    key = rng.randint(lo, hi)

    def next_key(previous):
        while True:
            # Mostly steps and small leaps, now and then anywhere in the range.
            k = previous + rng.randint(-7, 7) if rng.random() < 0.7 else rng.randint(lo, hi)
            if lo <= k <= hi and k != previous:
                return k

    t = 0.05
    for i in range(100):
        velocity = rng.randint(70, 127)
        if style == 'detached':
            events += [(t, f'on {key} {velocity}'), (t + NOTE_S, f'off {key}')]
            judged.append((key, t + SETTLE_S, t + NOTE_S, 'note'))
            t += NOTE_S + rng.uniform(0.05, 0.25)
        elif style == 'legato':
            # The next note-on comes a few ms before this note-off.
            following = t + NOTE_S - rng.uniform(0.003, 0.02)
            events += [(t, f'on {key} {velocity}'), (t + NOTE_S, f'off {key}')]
            judged.append((key, t + SETTLE_S, following if i < 99 else t + NOTE_S, 'note'))
            t = following
        else:
            # A run of fast strikes (8 to 12 a second) of this key or its
            # neighbours, ending on this key held for a whole note.
            rate_hz = rng.uniform(8.0, 12.0)
            strikes = rng.randint(3, 10)
            same = rng.random() < 0.5
            for _ in range(strikes):
                k = key if same else min(hi, max(lo, key + rng.choice((-2, -1, 0, 1, 2))))
                events += [(t, f'on {k} {rng.randint(70, 127)}'), (t + 0.8 / rate_hz, f'off {k}')]
                t += 1.0 / rate_hz
            events += [(t, f'on {key} {velocity}'), (t + NOTE_S, f'off {key}')]
            # A note is judged once settled, from SETTLE_S on: the strikes of
            # a run are shorter than that (each starts a bow stroke on a
            # fresh string, whose attack is not yet at pitch), the note that
            # ends the run is not.
            judged.append((key, t + SETTLE_S, t + NOTE_S, 'last of a run'))
            t += NOTE_S + rng.uniform(0.05, 0.25)
        key = next_key(key)
    text = ''.join(f'{when:.5f} {what}\n' for when, what in events)
    return text, judged, t + 0.3


def melody(host, fig, instrument, rate, style):
    rate = int(rate)
    check(style in STYLES, f'style {style!r} is none of {STYLES}')
    events, judged, length = melody_score(instrument, rate, style)
    x = host.render(instrument, events, rate=rate, length=length)[:, 0].astype(np.float64)
    check(np.all(np.isfinite(x)), 'non-finite samples')
    measured = parallel(lambda j: pitch_cents(x, rate, note_hz(j[0]), j[1], j[2]), judged)
    tolerance = TOLERANCE[instrument]
    misses = [(j, c) for j, c in zip(judged, measured) if c is None or abs(c) > tolerance]
    in_tune = 100.0 * (len(judged) - len(misses)) / len(judged)
    worst = sorted(zip(judged, measured), key=lambda p: -1e9 if p[1] is None else -abs(p[1]))[:5]
    fig.add('notes judged', len(judged))
    fig.add('in tune %', round(in_tune, 1))
    fig.add('worst', ', '.join(f'{j[0]}@{j[1] - SETTLE_S:.2f}s {"silent" if c is None else f"{c:+.1f}"}'
                               for j, c in worst))
    for j, c in misses[:20]:
        fig.show(f'  out of tune: note {j[0]} ({j[3]}) at {j[1] - SETTLE_S:.3f} s: '
                 f'{"too little signal" if c is None else f"{c:+.1f} cents"}')
    needed = 99.5 if instrument == 'bowed' else 100.0
    fig.expect(in_tune >= needed, f'{in_tune:.1f} % of the notes within {tolerance} cents, not {needed} %')


# --- bends ----------------------------------------------------------------


def bend_cents(value):
    return 100.0 * BEND_SEMITONES * value / 8192.0


def bends(host, fig, instrument, rate):
    rate = int(rate)
    lo, hi = note_range(instrument, rate)
    # A note bent down stays within reach.
    notes = list(range(lo + 2 if lo > RANGES[instrument][0] else lo, hi + 1, 1 if instrument == 'bowed' else 3))
    ramp = lambda t0, a, b, d=0.2: ''.join(f'{t0 + d * i / 40:.5f} bend {round(a + (b - a) * i / 40)}\n'
                                           for i in range(1, 41))
    # (what, events after the note-on, [(bend value, start_s, end_s)], length_s)
    forms = [
        ('instant', '0.5 bend 8191\n1.0 bend -8192\n', [(8191, 0.65, 0.98), (-8192, 1.15, 1.5)], 1.5),
        ('ramp', ramp(0.3, 0, 8191) + ramp(1.0, 8191, -8192), [(8191, 0.65, 0.98), (-8192, 1.35, 1.6)], 1.6),
    ]
    # A high plucked note has all but died away by then: bent sooner.
    quick = [
        ('instant', '0.2 bend 8191\n0.6 bend -8192\n', [(8191, 0.35, 0.58), (-8192, 0.75, 1.0)], 1.0),
        ('ramp', ramp(0.1, 0, 8191) + ramp(0.6, 8191, -8192), [(8191, 0.45, 0.58), (-8192, 0.95, 1.1)], 1.1),
    ]
    # The top plucked notes fall 60 dB within a few tenths of a second.
    quickest = [
        ('instant', '0.05 bend 8191\n0.25 bend -8192\n', [(8191, 0.1, 0.22), (-8192, 0.3, 0.42)], 0.5),
        ('ramp', ramp(0.0, 0, 8191, 0.08) + ramp(0.2, 8191, -8192, 0.08), [(8191, 0.1, 0.19), (-8192, 0.3, 0.42)],
         0.5),
    ]

    def forms_for(n):
        if instrument != 'mandolin' or n < 60:
            return forms
        return quick if n < 88 else quickest

    cases = [(n, f) for n in notes for f in forms_for(n)]

    def measure(case):
        note, (_, events, windows, length) = case
        # A bent plucked string rings long (high notes die within half a
        # second at the default decay).
        sets = {'decay': 20.0} if instrument == 'mandolin' else {}
        x = host.render(instrument, f'0 on {note} 110\n' + events, sets=sets, rate=rate, length=length)[:, 0]
        return [pitch_cents(x, rate, note_hz(note) * 2 ** (bend_cents(v) / 1200), a, b) for v, a, b in windows]

    results = parallel(measure, cases)
    fig.show('  note  instant +2   instant -2   ramp +2      ramp -2   (cents from the bent target)')
    table = {}
    for (note, _), r in zip(cases, results):
        table.setdefault(note, []).extend(r)
    worst = (0.0, None)
    bad = []
    for note, values in table.items():
        fig.show(f'  {note:4d}  ' + '  '.join('   silent  ' if c is None else f'{c:+9.2f}  ' for c in values))
        for label, c in zip(('instant +2', 'instant -2', 'ramp +2', 'ramp -2'), values):
            if c is None or abs(c) > 10.0:
                bad.append(f'{note} {label} {"silent" if c is None else f"{c:+.1f}"}')
            if c is not None and abs(c) > abs(worst[0]):
                worst = (c, f'{note} {label}')
    fig.add('bends within 10 cents', f'{4 * len(table) - len(bad)}/{4 * len(table)}')
    fig.add('worst bend', f'{worst[1]} {worst[0]:+.1f} cents')
    fig.expect(not bad, 'bent notes off their target: ' + ', '.join(bad[:25]))


# --- vibrato --------------------------------------------------------------


def pitch_track(x, rate, target_hz, start_s, end_s, frame_s=0.06, hop_s=0.02):
    """Cents from target_hz in frames centred uniformly over [start_s, end_s)."""
    count = int(round((end_s - start_s) / hop_s))
    out = []
    for k in range(count):
        centre = start_s + (k + 0.5) * hop_s
        out.append(pitch_cents(x, rate, target_hz, centre - frame_s / 2, centre + frame_s / 2))
    return out


def vibrato(host, fig):
    rate, frequency = 44100, 5.0
    controls = host.controls('bowed')
    lo, _, hi = controls['vibrato_depth'][3:6]
    fig.add('vibrato_depth range', f'{lo:g}..{hi:g}')
    fig.expect(hi >= 100.0, f'vibrato_depth reaches {hi:g}, not 100 (cents)')
    depths, notes = (0, 25, 50, 100), list(range(40, 89, 4))
    cases = [(d, n) for d in depths for n in notes]

    def measure(case):
        depth, note = case
        x = host.render('bowed', f'0 cc 1 127\n0 on {note} 110\n', rate=rate, length=2.6,
                        sets={'vibrato_depth': depth, 'vibrato_frequency': frequency})[:, 0]
        # Ten whole cycles from 0.5 s on, in frames short enough that the
        # pitch moves little within one (20 ms, or six periods of a low note).
        frame = max(0.02, 6.0 / note_hz(note))
        track = pitch_track(x, rate, note_hz(note), 0.5, 0.5 + 10 / frequency, frame_s=frame, hop_s=frame)
        if any(c is None for c in track):
            return None, None
        return float(np.mean(track)), float(np.max(track) - np.min(track))

    results = dict(zip(cases, parallel(measure, cases)))
    for depth in depths:
        centres = [results[(depth, n)][0] for n in notes]
        swings = [results[(depth, n)][1] for n in notes]
        off = [f'{n} ({"silent" if c is None else f"{c:+.1f}"})' for n, c in zip(notes, centres)
               if c is None or abs(c) > 10.0]
        known = [abs(c) for c in centres if c is not None]
        fig.add(f'depth {depth}: worst centre', f'{max(known):.1f} cents' if known else 'silent')
        fig.add(f'depth {depth}: swing', 'n/a' if None in swings else
                f'{min(swings):.0f}..{max(swings):.0f} cents peak to peak')
        fig.show(f'  depth {depth}: centres ' + ' '.join('--' if c is None else f'{n}:{c:+.1f}'
                                                         for n, c in zip(notes, centres)))
        fig.expect(not off, f'depth {depth}: centre beyond 10 cents on ' + ', '.join(off))


# --- samekey --------------------------------------------------------------


def samekey(host, fig, instrument):
    rate = 44100
    for key in (48, 60, 72):
        # Struck, struck again while it sounds, then the first note-off.
        twice = host.render(instrument, f'0 on {key} 100\n0.5 on {key} 100\n1.0 off {key}\n', rate=rate,
                            length=1.6)[:, 0]
        alone = host.render(instrument, f'0.5 on {key} 100\n', rate=rate, length=1.6)[:, 0]
        a, b = rms_db(span(twice, rate, 1.1, 1.5)), rms_db(span(alone, rate, 1.1, 1.5))
        fig.add(f'key {key}: after the first note-off', f'{a - b:+.1f} dB from the note alone')
        fig.expect(abs(a - b) <= 3.0, f'key {key}: the second note is {a - b:+.1f} dB from the same note alone '
                   'after the first note-off')
        # Eight strikes with the pedal down.
        strikes = '0 cc 64 127\n' + ''.join(f'{0.125 * i:.3f} on {key} 127\n' for i in range(8))
        eight = host.render(instrument, strikes, rate=rate, length=2.0)[:, 0]
        one = host.render(instrument, f'0 on {key} 127\n', rate=rate, length=2.0)[:, 0]
        rise = db(np.max(np.abs(eight))) - db(np.max(np.abs(one)))
        fig.add(f'key {key}: 8 strikes under the pedal', f'{rise:+.1f} dB peak over one')
        fig.expect(abs(rise) <= 1.0, f'key {key}: 8 strikes under the pedal peak {rise:+.1f} dB over one strike')


# --- chords ---------------------------------------------------------------


def chords(host, fig, instrument):
    rate = 44100
    rng = random.Random(case_seed('chords', instrument))
    lo, hi = RANGES[instrument]
    voicings = []
    for size in (6, 16):
        for _ in range(4):
            voicings.append(sorted(rng.sample(range(lo, hi + 1), size)))
        # Close voicings, low in the middle of the range and at its top.
        voicings.append(list(range(lo + 12, lo + 12 + size)))
        voicings.append(list(range(hi - size + 1, hi + 1)))
    peaks = parallel(lambda v: db(np.max(np.abs(
        host.render(instrument, ''.join(f'0 on {n} 127\n' for n in v), rate=rate, length=2.5)))), voicings)
    for size, limit in ((6, -1.0), (16, 0.0)):
        these = [(v, p) for v, p in zip(voicings, peaks) if len(v) == size]
        fig.add(f'{size} notes: peaks dBFS', ' '.join(f'{p:.1f}' for _, p in these))
        for v, p in these:
            fig.expect(p <= limit, f'{size} notes {v[0]}..{v[-1]} ({",".join(map(str, v))}) peak {p:.2f} dBFS, '
                       f'above {limit:g}')


# --- steal ----------------------------------------------------------------


def steal(host, fig, instrument):
    rate = 44100
    rng = random.Random(case_seed('steal', instrument))
    lowest, highest = (45, 84)
    middle = rng.sample([n for n in range(lowest + 1, highest) if n != 64], 14)
    # The oldest note is the lowest, the next the highest: taking the
    # oldest would take an outer note.
    held = [lowest, highest] + middle
    step, t17, seventeenth = 0.03, 0.6, 64
    onsets = {n: step * i for i, n in enumerate(held)}
    sixteen = ''.join(f'{onsets[n]:.3f} on {n} 110\n' for n in held)
    new = f'{t17:.3f} on {seventeenth} 110\n'
    length = t17 + 0.6
    # The voices themselves, without the clean output's filter and limiter,
    # which act on the mix as a whole (a stolen note's fade leaves its own
    # tail in the DC filter, and the limiter is not linear).
    render = lambda events: host.render(instrument, events, sets={'clean': 0}, rate=rate,
                                        length=length)[:, 0].astype(np.float64)
    both, without, fresh = parallel(render, [sixteen + new, sixteen, new])
    singles = dict(zip(held, parallel(lambda n: render(f'{onsets[n]:.3f} on {n} 110\n'), held)))
    # After the stolen note's fade, the 16 + the 17th less the 17th alone is
    # the 16 without the stolen note: find which one that is.
    after = slice(int((t17 + 0.03) * rate), int((t17 + 0.5) * rate))
    reference = rms_db(fresh[after])
    residuals = {n: rms_db((both - fresh - (without - singles[n]))[after]) - reference for n in held}
    residuals[None] = rms_db((both - fresh - without)[after]) - reference
    stolen = min(residuals, key=residuals.get)
    fig.add('note taken', 'none' if stolen is None else f'{stolen} (held {lowest}..{highest}, oldest {lowest})')
    fig.add('new note vs a fresh voice', f'{residuals[stolen]:.1f} dB after the fade')
    fig.expect(stolen not in (lowest, highest, None), f'the note taken is {stolen}, not a middle one')
    fig.expect(residuals[stolen] <= -60.0, f'after the fade the new note differs from a fresh voice\'s by '
               f'{residuals[stolen]:.1f} dB (of its level)')
    # Around the steal, what changes against the 16 going on and the 17th
    # alone is the stolen note fading: no steeper than that note itself.
    if stolen is not None:
        change = (both - without - fresh)[int((t17 - 0.002) * rate):int((t17 + 0.03) * rate)]
        own = max_step(span(singles[stolen], rate, t17 - 0.05, t17 + 0.05))
        ratio = max_step(change) / max(own, 1e-12)
        fig.add('step at the steal', f'{ratio:.2f} x the stolen note\'s own largest step')
        fig.expect(ratio <= 2.0, f'a click at the steal: a step {ratio:.2f} times the stolen note\'s own')
        # A plucked string's own steps are steep, so a cut at a quiet point of
        # its wave hides among them; a cut shows as the whole note changing in
        # the first millisecond, where a fade has hardly begun.
        first = slice(int(t17 * rate), int((t17 + 0.001) * rate))
        onset = rms_db((both - without - fresh)[first]) - rms_db(singles[stolen][first])
        fig.add('change in the first ms', f'{onset:+.1f} dB of the stolen note')
        fig.expect(onset <= -6.0, f'the stolen note changes by {onset:+.1f} dB of itself in the first ms: cut, '
                   'not faded')


# --- activate -------------------------------------------------------------


def activate(host, fig, instrument):
    rate = 44100
    if instrument == 'dripple':
        cases = [('default ports', {}), ('seed 7, density 40', {'seed': 7, 'drop_density': 40})]
        for what, sets in cases:
            restarted = host.render(instrument, '1.3 activate\n', sets=sets, rate=rate, length=2.5)
            fresh = host.render(instrument, '', sets=sets, rate=rate, length=1.2)
            compare(fig, what, restarted[int(round(1.3 * rate)):], fresh)
        return
    # Notes held, sustained and released, a bend, the wheel and the pedal
    # before the restart: none of it may reach the note after it.
    before = '0 on 60 127\n0.2 on 67 100\n0.3 cc 64 127\n0.4 bend 3000\n0.45 cc 1 100\n0.6 off 60\n'
    # The fresh instance plays the note as long after its start as the
    # restarted one after its restart (a note's samples depend on where it
    # falls on the layer's 64-frame grid, which a restart begins again).
    for what, delay in (('a note at activate', 0.0), ('a note 0.2 s after activate', 0.2)):
        restarted = host.render(instrument, before + f'0.9 activate\n{0.9 + delay:.3f} on 64 127\n', rate=rate,
                                length=2.2)
        fresh = host.render(instrument, f'{delay:.3f} on 64 127\n', rate=rate, length=1.3)
        compare(fig, what, restarted[int(round(0.9 * rate)):], fresh)


def compare(fig, what, ours, fresh):
    n = min(len(ours), len(fresh))
    differ = np.nonzero(np.any(ours[:n] != fresh[:n], axis=1))[0]
    fig.add(what, 'equal to a fresh instance' if len(differ) == 0 else
            f'{len(differ)} of {n} frames differ from frame {differ[0]}, largest by '
            f'{db(np.max(np.abs(ours[:n] - fresh[:n]))):.1f} dBFS')
    fig.expect(np.max(np.abs(fresh[:n])) > 1e-4, f'{what}: the fresh instance is silent')
    fig.expect(len(differ) == 0, f'{what}: differs from a fresh instance')


# --- ports ----------------------------------------------------------------


def harmonic_profile(x, rate, hz, partials=8):
    """Levels (dB) of the first partials of hz in x, from a Hann-windowed spectrum."""
    x = np.asarray(x, dtype=np.float64)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    bin_hz = rate / len(x)
    levels = []
    for k in range(1, partials + 1):
        centre = k * hz / bin_hz
        if centre * bin_hz > rate / 2.2:
            break
        lo, hi = int(centre * 2 ** (-0.5 / 12)), int(centre * 2 ** (0.5 / 12)) + 1
        levels.append(db(np.max(spectrum[lo:hi + 1])))
    return np.array(levels)


def ports(host, fig, instrument):
    rate = 44100
    controls = host.controls(instrument)
    render = lambda events, length, sets=None: host.render(instrument, events, sets=sets, rate=rate,
                                                           length=length)[:, 0].astype(np.float64)
    if 'mic' in controls:
        held = '0 on 48 127\n0 on 55 127\n0 on 64 127\n'
        moved = render(held + '0.5 port mic 5\n', 1.6)
        rise = db(np.max(np.abs(span(moved, rate, 0.5, 0.9)))) - db(np.max(np.abs(span(moved, rate, 0.4, 0.5))))
        fig.add('mic moved under 3 held notes', f'peak {rise:+.1f} dB over the level before')
        fig.expect(rise <= 1.0, f'moving mic re-plucks the held notes (peak {rise:+.1f} dB over before)')
        with_note = render(held + '0.5 port mic 5\n1.0 on 72 127\n', 1.6)
        table0 = render('1.0 on 72 127\n', 1.6)
        table5 = render('1.0 on 72 127\n', 1.6, {'mic': 5})
        note = (with_note - moved)[int(rate):]
        distance = lambda a, b: rms_db(a - b[int(rate):]) - rms_db(b[int(rate):])
        fig.add('next note after mic 5', f'{distance(note, table0):.1f} dB from table 0\'s, '
                f'{distance(note, table5):.1f} dB from table 5\'s')
        fig.expect(distance(table5[int(rate):], table0) > -20.0, 'tables 0 and 5 sound alike: the check is vacuous')
        fig.expect(distance(note, table0) > -20.0, 'the note after the mic move sounds table 0')
    # Toggling clean and tuning while a note sounds: no step.
    worst = {}
    for port in ('clean', 'tuning'):
        for note in (45, 60, 76):
            x = render(f'0 on {note} 127\n0.5 port {port} 0\n1.0 port {port} 1\n', 1.3)
            for t, what in ((0.5, 'off'), (1.0, 'on')):
                ratio = max_step(span(x, rate, t, t + 0.05)) / max(max_step(span(x, rate, t - 0.05, t)), 1e-12)
                key = f'{port} {what}'
                worst[key] = max(worst.get(key, 0.0), ratio)
                fig.expect(ratio <= 1.5, f'{port} turned {what} under note {note}: a step {ratio:.2f} x the '
                           'largest before')
    fig.add('toggles: largest step after / before', ', '.join(f'{k} {v:.2f}' for k, v in worst.items()))
    # Every port moved at random while notes sound.
    rng = random.Random(case_seed('ports', instrument))
    note_times = [0.05 + 0.9 * j for j in range(5)]
    events, chord = [], []
    for t in note_times:
        events += [(t, f'off {n}') for n in chord]
        chord = rng.sample(range(*RANGES[instrument]), 3)
        events += [(t, f'on {n} {rng.randint(80, 127)}') for n in chord]
    symbols = list(controls) * 2
    rng.shuffle(symbols)
    moves = []
    for k, symbol in enumerate(symbols):
        # Away from the note-ons: a pluck or a bow's attack is no click.
        t = 0.3 + 0.15 * k
        t = next((n + 0.1 for n in note_times if t - 0.06 <= n <= t + 0.1), t)
        lo, _, hi, props = controls[symbol][3:7]
        value = rng.uniform(lo, hi)
        if 'toggled' in props:
            value = rng.choice((0, 1))
        elif 'integer' in props:
            value = rng.randint(int(lo), int(hi))
        moves.append((t, f'port {symbol} {value:.6g}'))
    events += moves
    length = max(moves)[0] + 0.3
    x = render(''.join(f'{t:.4f} {what}\n' for t, what in sorted(events)), length)
    fig.expect(np.all(np.isfinite(x)), 'random port moves: non-finite samples')
    x = np.nan_to_num(x)
    clicks = []
    for t, what in moves:
        around = max_step(span(x, rate, t, t + 0.005))
        steady = max(max_step(span(x, rate, t - 0.04, t)), max_step(span(x, rate, t + 0.005, t + 0.045)))
        if around > 2.0 * steady + 1e-4:
            clicks.append(f'{what} at {t:.2f} s ({around / max(steady, 1e-12):.1f} x)')
    fig.add('random port moves', f'{len(moves)} moves, {len(clicks)} clicks')
    fig.expect(not clicks, 'clicks at port moves: ' + ', '.join(clicks[:10]))
    if instrument == 'bowed':
        bow_ports(host, fig, render)


def bow_ports(host, fig, render):
    rate = 44100
    plain = {n: render(f'0 on {n} 110\n', 1.6) for n in (52, 64, 76)}
    # With tuning on the two act within what keeps every note in its regime,
    # a few per cent of each note's own setting at the knob's ends: the
    # change is small but there.
    for port, values in (('bow_position', (0.0, 1.0)), ('bow_velocity', (0.0, 1.0))):
        summary = []
        for value in values:
            for note, x0 in plain.items():
                x = render(f'0 on {note} 110\n', 1.6, {port: value})
                a, b = span(x, rate, 0.5, 1.5), span(x0, rate, 0.5, 1.5)
                level = rms_db(a) - rms_db(b)
                profile = harmonic_profile(a, rate, note_hz(note)) - harmonic_profile(b, rate, note_hz(note))
                colour = float(np.sqrt(np.mean((profile - level) ** 2)))
                c = pitch_cents(x, rate, note_hz(note), 0.5, 1.5)
                summary.append(f'{note}@{value:g}: {level:+.1f} dB, partials {colour:.1f} dB, '
                               f'{"silent" if c is None else f"{c:+.1f} c"}')
                fig.expect(abs(level) >= 0.2 or colour >= 0.25, f'{port} = {value:g} does not change note {note} '
                           f'(level {level:+.2f} dB, partials {colour:.2f} dB)')
                fig.expect(c is not None and abs(c) <= 10.0, f'{port} = {value:g}: note {note} at '
                           f'{"silence" if c is None else f"{c:+.1f} cents"}')
        fig.add(f'{port} with tuning on', '; '.join(summary))


def width(host, fig, instrument):
    rate = 44100
    # Soft enough that neither output reaches the limiter's knee (-6 dBFS),
    # where the louder side would be held down and the sum with it.
    chord = ''.join(f'0 on {n} 60\n' for n in (48, 60, 67, 84))
    moves = ((0.5, 1.0), (0.9, 0.3), (1.3, 0.0))
    both = host.render(instrument, chord + ''.join(f'{t} port width {w}\n' for t, w in moves), rate=rate,
                       length=1.6).astype(np.float64)
    mono = host.render(instrument, chord, rate=rate, length=1.6)[:, 0].astype(np.float64)
    worst = 0.0
    for t, w in moves:
        for c, side in enumerate(('left', 'right')):
            x = both[:, c]
            # The glide takes 10 ms; the signal's own steps before it and after.
            around = max_step(span(x, rate, t, t + 0.015))
            steady = max(max_step(span(x, rate, t - 0.04, t)), max_step(span(x, rate, t + 0.015, t + 0.055)))
            ratio = around / max(steady, 1e-12)
            worst = max(worst, ratio)
            fig.expect(ratio <= 1.5, f'width to {w} at {t} s: a step {ratio:.2f} x the largest around it on the {side}')
    fig.add('width moves: largest step during / around', f'{worst:.2f}')
    # The width itself, heard: the side (right - left) / 2 is the width times
    # the side at width 1, so a least-squares fit over 32 frames reads it.
    # Gliding over 441 frames (10 ms) it moves by at most 32 / 441 a window;
    # a jump moves it by half the move or more in one.
    full = host.render(instrument, chord, sets={'width': 1}, rate=rate, length=1.6).astype(np.float64)
    frames = len(mono) // 32 * 32
    side = ((both[:frames, 1] - both[:frames, 0]) / 2).reshape(-1, 32)
    unit = ((full[:frames, 1] - full[:frames, 0]) / 2).reshape(-1, 32)
    energy = np.sum(unit * unit, axis=1)
    heard = energy > 1e-4 * np.max(energy)
    w = np.sum(side * unit, axis=1) / np.maximum(energy, 1e-30)
    jump = float(np.max(np.abs(np.diff(w))[heard[1:] & heard[:-1]]))
    fig.add('the width read from the sides: largest move in 32 frames', f'{jump:.3f} (a glide: {32 / 441:.3f})')
    fig.expect(jump <= 2 * 32 / 441, f'the width moves by {jump:.3f} in 32 frames: it does not glide')
    for t, w_set in moves:
        got = float(np.median(w[int((t + 0.05) * rate) // 32:int((t + 0.3) * rate) // 32]))
        fig.expect(abs(got - w_set) <= 0.01, f'after the move to {w_set} at {t} s the sides read width {got:.3f}')
    top = np.max(np.abs(mono))
    fig.add('peaks: mono, left, right', ', '.join(f'{db(p):.1f} dBFS' for p in (top, *np.max(np.abs(both), axis=0))))
    mismatch = np.max(np.abs(both[:, 0] + both[:, 1] - 2.0 * mono)) / top
    fig.add('left + right against twice the mono mix', f'{mismatch:.2e} of its peak')
    fig.expect(mismatch <= 1e-6, f'left plus right is {mismatch:.2e} of the peak away from twice the mono mix')
    spread = rms_db(span(both[:, 0] - both[:, 1], rate, 0.6, 0.9)) - rms_db(span(mono, rate, 0.6, 0.9))
    fig.add('left - right at width 1 against the mono mix', f'{spread:+.1f} dB')
    fig.expect(spread > -12.0, f'the chord is hardly spread at width 1 ({spread:+.1f} dB)')


# --- rates ----------------------------------------------------------------


def t60(x, rate, start_s=0.1, fall_db=40.0):
    """The decay time to -60 dB of x from start_s on, from a line fitted to
    its level in 20 ms frames until it has fallen fall_db (or the end)."""
    frame = int(0.02 * rate)
    x = np.asarray(x, dtype=np.float64)[int(start_s * rate):]
    count = len(x) // frame
    levels = np.array([rms_db(x[i * frame:(i + 1) * frame]) for i in range(count)])
    end = count
    below = np.nonzero(levels < levels[0] - fall_db)[0]
    if len(below):
        end = max(int(below[0]), 5)
    times = np.arange(end) * 0.02
    slope = np.polyfit(times, levels[:end], 1)[0]
    return -60.0 / slope if slope < 0 else float('inf')


def fundamental_t60(x, rate, hz, start_s=0.1, fall_db=40.0):
    """The decay time to -60 dB of x's component at hz (both detuned strings
    of a mandolin note), from its level in 50 ms frames of x heterodyned
    down by hz, fitted as in t60."""
    frame = int(0.05 * rate)
    x = np.asarray(x, dtype=np.float64)[int(start_s * rate):]
    count = len(x) // frame
    t = np.arange(count * frame) / rate
    base = (x[:count * frame] * np.exp(-2j * np.pi * hz * t)).reshape(count, frame).mean(axis=1)
    levels = 20.0 * np.log10(np.maximum(np.abs(base), 1e-30))
    end = count
    below = np.nonzero(levels < levels[0] - fall_db)[0]
    if len(below):
        end = max(int(below[0]), 5)
    slope = np.polyfit(np.arange(end) * 0.05, levels[:end], 1)[0]
    return -60.0 / slope if slope < 0 else float('inf')


def centroid(x, rate, start_s=0.02, end_s=0.5, top_hz=20000.0):
    seg = span(np.asarray(x, dtype=np.float64), rate, start_s, end_s)
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))
    hz = np.fft.rfftfreq(len(seg), 1.0 / rate)
    keep = hz <= top_hz
    return float(np.sum(hz[keep] * spectrum[keep]) / np.sum(spectrum[keep]))


def rates(host, fig):
    notes = (40, 57, 69, 84)
    cases = [(n, r) for n in notes for r in RATES]
    outs = dict(zip(cases, parallel(lambda c: host.render('mandolin', f'0 on {c[0]} 127\n', rate=c[1],
                                                          length=3.0)[:, 0], cases)))
    for note in notes:
        ref_c, ref_t = centroid(outs[(note, 44100)], 44100), t60(outs[(note, 44100)], 44100)
        row = [f'44.1k {ref_c:.0f} Hz {ref_t:.2f} s']
        for r in RATES[1:]:
            c, t = centroid(outs[(note, r)], r), t60(outs[(note, r)], r)
            row.append(f'{r / 1000:g}k {100 * (c / ref_c - 1):+.0f}% {100 * (t / ref_t - 1):+.0f}%')
            fig.expect(abs(c / ref_c - 1) <= 0.1, f'note {note} at {r} Hz: centroid {c:.0f} Hz, {ref_c:.0f} at 44.1')
            fig.expect(abs(t / ref_t - 1) <= 0.1, f'note {note} at {r} Hz: T60 {t:.2f} s, {ref_t:.2f} at 44.1')
        fig.add(f'note {note}: centroid, T60', '; '.join(row))
    controls = host.controls('mandolin')
    if not fig.expect('decay' in controls, 'mandolin has no decay port (seconds, T60)'):
        fig.add('decay port', 'missing')
        return
    # The port is the T60 of the note's fundamental (its partials above fall
    # faster: the string's loss filter takes more from them); the strings in
    # unison, so that their beating does not move the fit.
    row = []
    for seconds in (0.5, 2.0, 8.0):
        x = host.render('mandolin', '0 on 62 127\n', sets={'decay': seconds, 'detune': 1.0},
                        length=min(seconds, 4.0) + 0.5)[:, 0]
        measured = fundamental_t60(x, 44100, note_hz(62))
        row.append(f'{seconds:g} s -> {measured:.2f} s')
        fig.expect(abs(measured / seconds - 1) <= 0.2, f'decay {seconds:g} s: note 62 decays in {measured:.2f} s')
    fig.add('decay port, note 62 T60', ', '.join(row))


# --- running --------------------------------------------------------------

CHECKS = {
    'melody': melody,
    'bends': bends,
    'vibrato': vibrato,
    'samekey': samekey,
    'chords': chords,
    'steal': steal,
    'width': width,
    'activate': activate,
    'ports': ports,
    'rates': rates,
}


def cases():
    """Every case, as its arguments: what CMake registers and the report runs."""
    out = []
    for instrument in ('bowed', 'mandolin'):
        for rate in RATES:
            out += [['melody', instrument, str(rate), style] for style in STYLES]
    for instrument in ('bowed', 'mandolin'):
        out += [['bends', instrument, str(rate)] for rate in RATES]
    out.append(['vibrato'])
    for check_name in ('samekey', 'chords', 'steal', 'ports', 'width'):
        out += [[check_name, instrument] for instrument in ('bowed', 'mandolin')]
    out += [['activate', instrument] for instrument in ('bowed', 'mandolin', 'dripple')]
    out.append(['rates'])
    return out


def run_case(paths, args):
    host = Host(*paths)
    fig = Figures()
    name = ' '.join(args)
    started = time.monotonic()
    status = 'passed'
    try:
        CHECKS[args[0]](host, fig, *args[1:])
        fig.verdict(name)
    except Failure as f:
        status = 'FAILED'
        print(f'FAIL {name}: {f} (files in {host.tmp})', file=sys.stderr)
    else:
        shutil.rmtree(host.tmp, ignore_errors=True)
        print(f'{name}: passed', file=sys.stderr)
    seconds = time.monotonic() - started
    print('FIGURES ' + json.dumps({'case': name, 'status': status, 'seconds': round(seconds, 1),
                                   'figures': fig.values, 'faults': len(fig.faults)}))
    return status == 'passed'


def report(paths, rest):
    jobs = 2
    if '--jobs' in rest:
        i = rest.index('--jobs')
        jobs = int(rest[i + 1])
        rest = rest[:i] + rest[i + 2:]
    chosen = [c for c in cases() if all(w in c for w in rest)]

    def run(args):
        out = subprocess.run([sys.executable, os.path.abspath(__file__), *args[:1], *paths, *args[1:]],
                             capture_output=True, text=True)
        lines = [l for l in out.stdout.splitlines() if l.startswith('FIGURES ')]
        if not lines:
            return {'case': ' '.join(args), 'status': 'ERROR', 'seconds': 0, 'figures': {},
                    'faults': out.stderr.strip().splitlines()[-1:]}
        return json.loads(lines[-1][len('FIGURES '):])

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(run, chosen))
    width = max(len(r['case']) for r in results)
    print(f'{"case":<{width}}  result  time   figures')
    for r in results:
        figures = '; '.join(f'{k}: {v}' for k, v in r['figures'].items()) or str(r['faults'])
        print(f'{r["case"]:<{width}}  {r["status"]:<6}  {r["seconds"]:4.0f}s  {figures}')
    return 0 if all(r['status'] == 'passed' for r in results) else 1


def main(argv):
    if len(argv) >= 2 and argv[1] == 'cases':
        for c in cases():
            print(' '.join(c))
        return 0
    if len(argv) < 6 or (argv[1] not in CHECKS and argv[1] != 'report'):
        print(__doc__, file=sys.stderr)
        return 2
    paths = argv[2:6]
    if argv[1] == 'report':
        return report(paths, argv[6:])
    return 0 if run_case(paths, [argv[1]] + argv[6:]) else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
