#!/usr/bin/env python3
"""The LV2 plug-ins played through lv2render as a DAW plays them, checked by
what a listener would hear:

  pitch INSTRUMENT RATE  every note of the range in tune
  chord                  eight notes at once sound their eight pitches
  stealing               a 17th note into 16 voices takes the voice specified
  level                  peaks, DC before and after the first note, velocity
  blocks                 the same samples whatever the block pattern
  maxhost                with the layer neutral, one voice is the object itself
  input                  bad ports, bad MIDI, floods, 0-frame runs
  host                   lv2render itself: a note sounds from its frame,
                         numbers read as decimal, a re-activation at its
                         frame, bad command lines, event files and outputs
                         refused
  output                 lv2render's file: a header other readers take, no
                         part file left and the old file kept after a signal
                         or a full disk, however long the render

Usage: checks_lv2.py CHECK LV2RENDER BUNDLE MAXHOST PLUGINS [ARGS...]"""

import math
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tools'))
from pitch import cents, estimate_pitch  # noqa: E402

from lv2host import NOTE_INSTRUMENTS, URI, check, db, note_hz, parallel, read_float_wav, run_checks  # noqa: E402

# The ranges each instrument plays in tune (MIDI notes), and how close.
PITCH_RANGES = {
    ('mandolin', 44100): (28, 96),
    ('mandolin', 48000): (28, 96),
    ('mandolin', 96000): (31, 96),
    ('bowed', 44100): (40, 88),
    ('bowed', 48000): (40, 88),
}
PITCH_TOLERANCE_CENTS = {'mandolin': 5.0, 'bowed': 10.0}
# Notes the README's "Notes in tune" lists as out of reach at a rate; only
# these may miss the tolerance.
KNOWN_OUT_OF_TUNE = {}

# A settled note is measured from here on; a low plucked string needs more
# signal (its fundamental is weak), so low notes render longer.
SETTLE_S = 0.3


def note_length(note):
    return 1.6 if note < 48 else 1.0


def pitch(host, instrument, rate):
    rate = int(rate)
    lo, hi = PITCH_RANGES[(instrument, rate)]
    tolerance = PITCH_TOLERANCE_CENTS[instrument]
    allowed = KNOWN_OUT_OF_TUNE.get((instrument, rate), set())

    def measure(note):
        out = host.render(instrument, '0 on %d 127\n' % note, rate=rate, length=note_length(note))
        return estimate_pitch(out[:, 0], rate, note_hz(note), start_s=SETTLE_S)

    notes = list(range(lo, hi + 1))
    measured = parallel(measure, notes)
    misses = []
    for note, hz in zip(notes, measured):
        c = cents(hz, note_hz(note))
        print(f'{instrument} {rate} Hz: note {note} target {note_hz(note):.2f} Hz measured {hz:.2f} Hz '
              f'{c:+.2f} cents', file=sys.stderr)
        if abs(c) > tolerance and note not in allowed:
            misses.append(f'{note} ({c:+.1f} cents)')
    check(not misses, f'{instrument} at {rate} Hz: out of tune beyond {tolerance} cents: {", ".join(misses)}')


def chord_pitch(x, rate, notes, note):
    """Pitch (Hz) of `note` within the chord `notes`, from the spectrum: the
    strongest of its first six partials that no other note's partial comes
    within 60 cents of, as the centre of its power within 25 cents either
    side (between mandolin~'s two detuned strings). A time-domain estimator
    would see the other notes' periods near this one's."""
    seg = x[int(SETTLE_S * rate):].astype(np.float64)
    pad = 1 << int(math.ceil(math.log2(len(seg) * 4)))
    spectrum = np.abs(np.fft.rfft(seg * np.hanning(len(seg)), pad))
    bin_hz = rate / pad
    best = None
    for k in range(1, 7):
        target = k * note_hz(note)
        if target > rate / 2.5:
            break
        if any(abs(cents(j * note_hz(m), target)) < 60 for m in notes if m != note for j in range(1, 13)):
            continue
        lo, hi = int(target * 2 ** (-25 / 1200) / bin_hz), int(target * 2 ** (25 / 1200) / bin_hz) + 1
        power = spectrum[lo:hi + 1] ** 2
        centre = np.sum(power * np.arange(lo, hi + 1)) / np.sum(power)
        if best is None or np.sum(power) > best[0]:
            best = (np.sum(power), centre * bin_hz / k)
    check(best is not None, f'chord: every partial of note {note} meets another note\'s')
    return best[1]


def chord(host):
    notes = [48, 51, 55, 58, 62, 65, 69, 71]
    events = ''.join('0 on %d 127\n' % n for n in notes)
    for instrument in NOTE_INSTRUMENTS:
        together = host.render(instrument, events, length=2.3)[:, 0]
        tolerance = PITCH_TOLERANCE_CENTS[instrument]
        for n in notes:
            c = cents(chord_pitch(together, 44100, notes, n), note_hz(n))
            print(f'{instrument} chord: note {n} {c:+.2f} cents', file=sys.stderr)
            check(abs(c) <= tolerance, f'{instrument} chord: note {n} is {c:+.1f} cents off')
        # Below the limiter's knee the output stage is linear: eight quiet
        # voices are the sum of the eight notes played alone (to the rounding
        # of a float sum). At velocity 127 the chord passes the knee.
        quiet = ''.join('0 on %d 40\n' % n for n in notes)
        together = host.render(instrument, quiet, length=2.3)[:, 0]
        singles = parallel(lambda n: host.render(instrument, '0 on %d 40\n' % n, length=2.3)[:, 0], notes)
        total = np.sum(singles, axis=0)
        error = np.max(np.abs(together - total))
        check(error <= 1e-5 * max(1.0, np.max(np.abs(total))),
              f'{instrument} chord: differs from the sum of its notes by {error:.3g}')


def partials_level(x, rate, hz, partials, start_s, end_s):
    """Level (dB) of the first `partials` harmonics of hz together in
    x[start_s .. end_s], through a Blackman window (far sidelobes below -58 dB)."""
    seg = x[int(start_s * rate):int(end_s * rate)].astype(np.float64)
    w = np.blackman(len(seg))
    k = np.arange(len(seg))
    power = sum(abs(np.sum(seg * w * np.exp(-2j * np.pi * m * hz * k / rate))) ** 2 for m in range(1, partials + 1))
    return db(2.0 * math.sqrt(power) / np.sum(w))


def stealing(host):
    # The first note is the lowest; the other sixteen start above its third
    # harmonic, so its first three partials are heard apart from all of them
    # (a plucked string's fundamental alone is weak).
    rate, first, others = 44100, 40, list(range(60, 76))
    step = 0.05
    t17 = step * 17
    cases = [
        # (what, events after the first 16 notes, does the first note survive)
        # The oldest note is also the lowest, the bass, which stealing spares.
        ('17 held notes: the lowest is kept, though the oldest', '', True),
        ('a released note is taken before the oldest held one', '%.3f off %d\n' % (t17 - 0.2, others[4]), True),
        ('of two released notes one is taken, not a held one',
         '%.3f off %d\n%.3f off %d\n' % (t17 - 0.3, others[9], t17 - 0.2, others[2]), True),
    ]
    start = '0 on %d 127\n' % first + ''.join('%.3f on %d 127\n' % (step * (i + 1), n) for i, n in enumerate(others[:15]))
    seventeenth = '%.3f on %d 127\n' % (t17, others[15])
    for what, extra, survives in cases:
        out = host.render('mandolin', start + extra + seventeenth, sets={'decay': 20.0}, rate=rate,
                          length=t17 + 0.6)[:, 0]
        before = partials_level(out, rate, note_hz(first), 3, t17 - 0.45, t17 - 0.05)
        after = partials_level(out, rate, note_hz(first), 3, t17 + 0.1, t17 + 0.5)
        print(f'stealing, {what}: first note {before:.1f} dB before, {after:.1f} dB after', file=sys.stderr)
        check(before > -60, f'{what}: the first note does not sound before the 17th ({before:.1f} dB)')
        if survives:
            check(after > before - 6, f'{what}: the first note was cut ({before:.1f} -> {after:.1f} dB)')
        else:
            check(after < before - 20, f'{what}: the first note still sounds ({before:.1f} -> {after:.1f} dB)')


def dc_db(x):
    return db(abs(float(np.mean(x.astype(np.float64)))))


def level(host):
    rate = 44100
    faults = []

    def expect(condition, what):
        if not condition:
            faults.append(what)

    for instrument in NOTE_INSTRUMENTS:
        lo, hi = PITCH_RANGES[(instrument, rate)]
        notes = list(range(lo, hi + 1, 3))
        # A note at 0.5 s: silence before it, then the note, then released.
        events = lambda n, v=127: '0.5 on %d %d\n1.5 off %d\n' % (n, v, n)
        outs = parallel(lambda n: host.render(instrument, events(n), rate=rate, length=2.5)[:, 0], notes)
        worst_peak, worst_dc = -999.0, -999.0
        for n, x in zip(notes, outs):
            check(np.all(np.isfinite(x)), f'{instrument} note {n}: non-finite samples')
            silent = np.max(np.abs(x[:int(0.5 * rate)]))
            expect(silent == 0.0, f'{instrument} note {n}: {db(silent):.1f} dBFS before the first note')
            peak = db(np.max(np.abs(x)))
            dc = dc_db(x[int(0.5 * rate):])
            worst_peak, worst_dc = max(worst_peak, peak), max(worst_dc, dc)
            expect(peak <= -1.0, f'{instrument} note {n}: peak {peak:.2f} dBFS at velocity 127')
            expect(dc < -60.0, f'{instrument} note {n}: DC {dc:.1f} dBFS')
            expect(peak > -40.0, f'{instrument} note {n}: only {peak:.1f} dBFS at velocity 127')
        print(f'{instrument}: velocity 127 over notes {lo}..{hi}: highest peak {worst_peak:.2f} dBFS, '
              f'highest DC {worst_dc:.1f} dBFS', file=sys.stderr)
        # Velocity: louder with every step up, velocity 1 quiet but heard.
        velocities = [1, 32, 64, 96, 127]
        peaks = [db(np.max(np.abs(host.render(instrument, events(60, v), rate=rate, length=2.0))))
                 for v in velocities]
        print(f'{instrument}: note 60 peaks by velocity ' +
              ', '.join(f'{v}: {p:.1f} dBFS' for v, p in zip(velocities, peaks)), file=sys.stderr)
        expect(all(a < b for a, b in zip(peaks, peaks[1:])), f'{instrument}: peaks do not rise with velocity')
        expect(-60.0 < peaks[0] - peaks[-1] < -20.0,
              f'{instrument}: velocity 1 is {peaks[0] - peaks[-1]:.1f} dB from velocity 127 (quiet, not silent)')
    out = host.render('dripple', '', rate=rate, length=6.0)
    peak = db(np.max(np.abs(out)))
    dc = max(dc_db(out[:, 0]), dc_db(out[:, 1]))
    print(f'dripple at its default ports: peak {peak:.2f} dBFS, DC {dc:.1f} dBFS', file=sys.stderr)
    expect(-9.0 <= peak <= -3.0, f'dripple at its default ports peaks at {peak:.2f} dBFS, not near -6')
    expect(dc < -60.0, f'dripple: DC {dc:.1f} dBFS')
    check(not faults, f'{len(faults)} level faults:\n  ' + '\n  '.join(faults))


# Notes, bends, controllers and port changes at frames that fall inside
# blocks, for the block-pattern check.
BLOCK_EVENTS = {
    'mandolin': '1001smp on 60 100\n5000smp on 67 127\n9000smp bend 4000\n12345smp port pluck_position 0.2\n'
                '12346smp on 72 80\n20000smp off 60\n20001smp cc 64 127\n21000smp off 67\n30000smp cc 64 0\n'
                '31111smp port gain -6\n33333smp on 48 127\n',
    'bowed': '1001smp on 60 100\n5000smp on 67 127\n9000smp bend -3000\n12000smp cc 1 90\n'
             '12345smp port bow_position 0.2\n20000smp off 60\n25000smp cc 64 127\n26000smp off 67\n'
             '31111smp cc 64 0\n33333smp on 48 127\n',
    'dripple': '7777smp port drop_density 40\n15000smp port base_frequency 900\n23456smp port seed 5\n'
               '30001smp port gain -20\n',
}
BLOCK_PATTERNS = ['1', '37', '4096', '1,37,4096,0,64,5,1000']


def blocks(host):
    for instrument, events in BLOCK_EVENTS.items():
        reference = host.render(instrument, events, length='44100smp')
        check(np.max(np.abs(reference)) > 1e-3, f'{instrument}: the block check renders silence')
        outs = parallel(lambda b: host.render(instrument, events, blocks=b, length='44100smp'), BLOCK_PATTERNS)
        for pattern, out in zip(BLOCK_PATTERNS, outs):
            differ = np.nonzero(np.any(out != reference, axis=1))[0]
            check(len(differ) == 0, f'{instrument}, blocks {pattern}: differs from blocks of 64 from frame '
                  f'{differ[0] if len(differ) else 0} on ({len(differ)} frames)')


# Inlet values played in the maxhost comparison (the rest at the ports'
# defaults), and the notes (frame, note): note-ons on multiples of 64.
ARITHMETIC = {
    'mandolin': ({'pluck_position': 0.3, 'decay': 3.5, 'mic': 4}, [(0, 69)]),
    'mandolin-60': ({}, [(0, 60)]),
    'bowed': ({'bow_position': 0.12, 'vibrato_frequency': 5.0, 'vibrato_depth': 17.0}, [(0, 57)]),
    'dripple': ({'drop_density': 20, 'seed': 3}, []),
}
# Ports of the playing layer that are no inlet of the object.
LAYER_PORTS = {'tuning', 'clean', 'gain', 'mic', 'seed', 'tremolo', 'width'}


def inlet_value(symbol, value, inlet_hz, rate):
    """The inlet value a port asks for with tuning off (play/NoteMapping.cpp,
    in the same double arithmetic, then rounded to a float): mandolin~'s decay
    in seconds becomes the damping whose loop gain per trip (the period plus
    one sample) falls 60 dB in that time over the loop filter's cos(pi f / sr);
    its excitation rate plays the table at its own speed (x 44100 / sr);
    bowed~'s vibrato depth in cents (the wheel full) becomes 2^(cents/1200) - 1."""
    value = float(np.float32(value))
    if symbol == 'decay':
        loop = rate / inlet_hz + 1.0
        gain = 10.0 ** (-3.0 * loop / (value * rate)) / math.cos(math.pi / loop)
        value = min(max(gain - inlet_hz * 0.000005, 0.0), 1.0)
    elif symbol == 'excitation_rate':
        value = value * 44100.0 / rate
    elif symbol == 'vibrato_depth':
        value = 2.0 ** (value / 1200.0) - 1.0
    return float(np.float32(value))


def maxhost(host):
    rate, length = 44100, 65536
    for case, (values, notes) in ARITHMETIC.items():
        instrument = case.split('-')[0]
        controls = host.controls(instrument)
        inlets = [s for s in controls if s not in LAYER_PORTS]
        sets = {'gain': 0, 'clean': 0}
        if instrument in NOTE_INSTRUMENTS:
            sets.update(tuning=0)
        sets.update(values)
        score = []
        # One note per case: the decay's damping is the note's.
        inlet_hz = float(np.float32(note_hz(notes[0][1]))) if notes else 440.0
        for i, symbol in enumerate(inlets):
            value = inlet_value(symbol, sets.get(symbol, controls[symbol][4]), inlet_hz, rate)
            score.append(f'0 {i}: {value!r}')
        for message in ('mic', 'seed'):
            if message in sets:
                score.append(f'0 {message} {int(sets[message])}')
        # The modulation wheel all the way up plays the vibrato ports as set.
        events = '0 cc 1 127\n' if instrument == 'bowed' else ''
        for frame, note in notes:
            check(frame % 64 == 0, 'note-ons of the maxhost comparison fall on multiples of 64')
            events += f'{frame}smp on {note} 127\n'
            freq = inlets.index('frequency')
            score.append(f'{frame}smp {freq}: {float(np.float32(note_hz(note)))!r}')
            if instrument == 'mandolin':
                score.append(f'{frame}smp bang')
        ours = host.render(instrument, events, sets=sets, rate=rate, length=f'{length}smp')
        theirs = host.maxhost_render(instrument, '\n'.join(score) + '\n', rate, f'{length}smp')
        # A one-outlet object plays on both outputs at width 0.
        if theirs.shape[1] == 1:
            theirs = np.repeat(theirs, ours.shape[1], axis=1)
        check(ours.shape == theirs.shape, f'{case}: {ours.shape} samples, maxhost {theirs.shape}')
        check(np.max(np.abs(theirs)) > 1e-3, f'{case}: maxhost renders silence')
        differ = np.nonzero(np.any(ours != theirs, axis=1))[0]
        check(len(differ) == 0, f'{case}: differs from maxhost from frame {differ[0] if len(differ) else 0} on '
              f'({len(differ)} frames; largest difference {np.max(np.abs(ours - theirs)):.3g})')
        print(f'{case}: {length} frames equal to maxhost\'s', file=sys.stderr)


def bad_values(lo, hi):
    span = hi - lo
    return [lo, hi, lo - span, hi + 10 * span, -1e30, 1e30, 'nan', 'inf', '-inf']


def input_checks(host):
    rate = 44100

    def sound_after(instrument, events, what, blocks='64', recover_at=1.0):
        """Renders `events`, then a plain note (or, for dripple, nothing more)
        after every port is set back: finite throughout, heard at the end."""
        controls = host.controls(instrument)
        reset = ''.join(f'{recover_at:.3f} port {s} {p[4]!r}\n' for s, p in controls.items())
        note = f'{recover_at + 0.05:.3f} on 64 127\n' if instrument in NOTE_INSTRUMENTS else ''
        out = host.render(instrument, events + reset + note, rate=rate, blocks=blocks, length=recover_at + 1.0)
        bad = np.count_nonzero(~np.isfinite(out))
        check(bad == 0, f'{instrument}, {what}: {bad} non-finite samples')
        tail = db(np.max(np.abs(out[int((recover_at + 0.1) * rate):])))
        check(tail > -60.0, f'{instrument}, {what}: silent afterwards ({tail:.1f} dBFS)')

    cases = []
    for instrument in ('mandolin', 'dripple', 'bowed'):
        notes = '0.01 on 60 127\n0.3 on 40 127\n0.5 on 90 100\n' if instrument in NOTE_INSTRUMENTS else ''
        for symbol, p in host.controls(instrument).items():
            for value in bad_values(p[3], p[5]):
                cases.append((instrument, f'0 port {symbol} {value}\n' + notes, f'{symbol} = {value}'))
        every = ''.join(f'0 port {s} {v}\n' for s, v in zip(host.controls(instrument), ['nan', 'inf', '-inf'] * 9))
        cases.append((instrument, every + notes, 'every port non-finite at once'))
    rng = random.Random(17)
    for instrument in NOTE_INSTRUMENTS:
        flood = ''
        for _ in range(3000):
            t = rng.randrange(0, 40000)
            kind = rng.random()
            ch = rng.randrange(1, 17)
            if kind < 0.5:
                flood += f'{t}smp on {rng.randrange(128)} {rng.randrange(128)} {ch}\n'
            elif kind < 0.8:
                flood += f'{t}smp off {rng.randrange(128)} {rng.randrange(128)} {ch}\n'
            elif kind < 0.9:
                flood += f'{t}smp cc {rng.randrange(128)} {rng.randrange(128)} {ch}\n'
            else:
                flood += f'{t}smp bend {rng.randrange(-8192, 8192)} {ch}\n'
        flood += '40000smp cc 64 0\n40001smp cc 123 0\n'  # let go of the pedal, all notes off
        cases.append((instrument, flood, 'a flood of 3000 MIDI messages on every channel'))
        cases.append((instrument, ''.join(f'0 on {n} 127\n' for n in range(128)), 'all 128 notes at one frame'))
        cases.append((instrument, '0 on 60 127 16\n0.2 bend 8191 16\n0.3 bend -8192 16\n0.4 off 60 0 16\n',
                      'a note on channel 16, bent to both ends'))
        cases.append((instrument, '0 on 0 127\n0 on 127 127\n0.1 on 64 0\n0.2 off 64\n0.2 off 64\n',
                      'notes 0 and 127, velocity 0, note-off twice'))
        cases.append((instrument, '0 midi 0x90 60\n0 midi 0xF8\n0 midi 0xFF\n0 midi 0xF0 0x7E 0x7F\n'
                      '0 midi 0x80\n0 midi 0xB0 7\n0.1 on 60 127\n', 'short, system and stray MIDI messages'))
    failures = []

    def run(case):
        instrument, events, what = case
        try:
            sound_after(instrument, events, what)
        except Exception as e:  # noqa: BLE001 (reported with the case)
            failures.append(str(e))

    parallel(run, cases)
    check(not failures, f'{len(failures)} of {len(cases)} bad-input cases failed:\n  ' + '\n  '.join(failures[:20]))
    print(f'bad input: {len(cases)} cases finite and sounding afterwards', file=sys.stderr)

    # Runs of 0 frames change nothing: the same samples as without them.
    for instrument, events in BLOCK_EVENTS.items():
        plain = host.render(instrument, events, length='44100smp')
        zeros = host.render(instrument, events, blocks='0,64,0,0', length='44100smp')
        check(np.array_equal(plain, zeros), f'{instrument}: runs of 0 frames change the samples')


def host_checks(host):
    # A note-on inside a block starts its sound 1001 frames later than one
    # at frame 0 (the string's own delay before the first sample comes out
    # is the same for both).
    def onset(instrument, frame, blocks):
        out = host.render(instrument, f'{frame}smp on 69 127\n', blocks=blocks, length='4096smp')[:, 0]
        return int(np.argmax(out != 0)) if np.any(out) else None

    for instrument in NOTE_INSTRUMENTS:
        at_zero = onset(instrument, 0, '64')
        check(at_zero is not None, f'{instrument}: a note at frame 0 is silent')
        for blocks in ('64', '4096', '1,37'):
            first = onset(instrument, 1001, blocks)
            check(first == at_zero + 1001, f'{instrument}, blocks {blocks}: a note at frame 1001 sounds from frame '
                  f'{first}, one at frame 0 from {at_zero}')
    refused = [
        ('1.0 on 60\n', [], 'events:1: wrong number of arguments'),
        ('0 on 60 127\n0.5 on 128 1\n', [], 'events:2: \'128\' is outside 0..127'),
        ('0 pluck 60\n', [], 'unknown message'),
        ('-1 on 60 127\n', [], 'time out of range'),
        ('0 port no_such_port 1\n', [], "no control input called 'no_such_port'"),
        ('', ['--blocks', '0'], 'at least one size above 0'),
        ('', ['--blocks', '64,x'], "'x' is not a block size"),
        ('', ['--set', 'decay'], '--set SYMBOL=VALUE'),
        ('0 on 60 127 0x1\n', [], "not an integer: '0x1'"),
        ('0x10 on 60 127\n', [], "not a number: '0x10'"),
        ('0 activate 1\n', [], "wrong number of arguments for 'activate'"),
    ]
    for events, extra, message in refused:
        path = host._path('.events')
        with open(path, 'w') as f:
            f.write(events)
        out = subprocess.run([host.lv2render, URI + 'mandolin', path, '--bundle', host.bundle, '-o',
                              host._path('.wav')] + extra, capture_output=True, text=True, timeout=60)
        check(out.returncode == 2 and message in out.stderr.replace(path, 'events'),
              f'{events!r} {extra}: exit {out.returncode}, {out.stderr.strip()!r} (wanted 2 and {message!r})')

    # Numbers are decimal whatever their leading zeros (not octal), 0x hex
    # is a midi byte's only, and an editor's byte-order mark is no part of
    # the first time: each of these plays what the plain line plays.
    plain = host.render('mandolin', '0 on 60 100 10\n0.5 on 8 90\n', length='1s')
    check(np.max(np.abs(plain)) > 1e-3, 'mandolin: the decimal check renders silence')
    for events in ('0 on 060 100 010\n0.5 on 08 090\n', '\ufeff0 on 60 100 10\n0.5 on 8 90\n',
                   '0 midi 0x99 0x3C 100\n0.5 midi 144 08 0x5a\n'):
        check(np.array_equal(host.render('mandolin', events, length='1s'), plain),
              f'{events!r} does not play as the decimal lines do')

    # `activate`: deactivate() then activate() at its frame, the run cut
    # there whatever the block pattern. The note instruments fall silent at
    # that frame (every voice let go) and play the next note.
    for instrument in NOTE_INSTRUMENTS:
        events = '0 on 60 127\n13001smp activate\n20000smp on 64 127\n'
        outs = [host.render(instrument, events, blocks=b, length='30000smp')[:, 0] for b in ('64', '4096', '1,37')]
        without = host.render(instrument, events.replace('13001smp activate\n', ''), length='30000smp')[:, 0]
        check(all(np.array_equal(outs[0], o) for o in outs[1:]), f'{instrument}: activate depends on the blocks')
        x = outs[0]
        check(np.max(np.abs(x[12900:13001])) > 1e-3 and np.max(np.abs(without[13001:20000])) > 1e-3,
              f'{instrument}: the activate check renders silence')
        check(not np.any(x[13001:20000]), f'{instrument}: still sounding after activate at frame 13001')
        check(np.max(np.abs(x[20000:])) > 1e-3, f'{instrument}: silent after activate and a new note')

    # Inputs that are no event file, and outputs that are an input, are
    # refused (status 2) before anything is written: the inputs stay whole.
    def digest(path):
        with open(path, 'rb') as f:
            return hash(f.read())
    events = host._path('.events')
    with open(events, 'w') as f:
        f.write('0 on 60 127\n')
    big = host._path('.events')
    with open(big, 'w') as f:
        f.write('#' * (16 << 20) + '\n0 on 60 127\n')
    library = os.path.join(host.bundle, 'mandolin.so')
    description = os.path.join(host.bundle, 'mandolin.ttl')
    link = host._path('.wav')
    os.symlink(events, link)
    inputs = [events, library, description]
    before = [digest(p) for p in inputs]
    wav = host._path('.wav')
    bad_paths = [
        (host.tmp, wav, f'cannot read event file {host.tmp}: Is a directory'),
        ('/dev/zero', wav, 'cannot read event file /dev/zero: more than 16 MiB (an event file is text)'),
        (big, wav, f'cannot read event file {big}: more than 16 MiB'),
        (events, events, f"-o: '{events}' is the event file"),
        (events, link, f"-o: '{link}' is the event file"),
        (events, library, f"-o: '{library}' is the plug-in's library"),
        (events, description, f"-o: '{description}' is the plug-in's description"),
    ]
    for path, out_path, message in bad_paths:
        out = subprocess.run([host.lv2render, URI + 'mandolin', path, '--bundle', host.bundle, '-o', out_path],
                             capture_output=True, text=True, timeout=60)
        check(out.returncode == 2 and message in out.stderr,
              f'{path} -o {out_path}: exit {out.returncode}, {out.stderr.strip()!r} (wanted 2 and {message!r})')
        check(not os.path.exists(wav), f'{path} -o {out_path}: a file is written')
    check([digest(p) for p in inputs] == before, 'an input changed')
    os.remove(big)


def lv2render_command(host, events, out, extra=()):
    path = host._path('.events')
    with open(path, 'w') as f:
        f.write(events)
    return [host.lv2render, URI + 'mandolin', path, '--bundle', host.bundle, '-o', out, '--quiet'] + list(extra)


def part_files(out):
    folder, name = os.path.split(out)
    return [f for f in os.listdir(folder) if f.startswith(name + '.') and f.endswith('.part')]


def output_checks(host):
    # The header other readers take without a word: IEEE float with an
    # 18-byte fmt chunk and a fact chunk counting the frames.
    wav = host._path('.wav')
    out = subprocess.run(lv2render_command(host, '0 on 60 127\n', wav, ['--length', '1000smp']),
                         capture_output=True, text=True, timeout=60)
    check(out.returncode == 0, f'lv2render: exit {out.returncode}: {out.stderr}')
    with open(wav, 'rb') as f:
        data = f.read()
    fmt_size, tag, channels = struct.unpack('<IHH', data[16:24])
    check(data[12:16] == b'fmt ' and fmt_size == 18 and tag == 3,
          f'fmt chunk of {fmt_size} bytes, format {tag} (wanted 18 and 3)')
    check(data[38:42] == b'fact' and struct.unpack('<I', data[46:50])[0] == 1000, 'no fact chunk of 1000 frames')
    check(len(read_float_wav(wav)[0]) == 1000, 'not 1000 frames')
    for reader in (['sox', '--i', wav], ['soxi', wav]):
        if shutil.which(reader[0]):
            r = subprocess.run(reader, capture_output=True, text=True, timeout=60)
            check(r.returncode == 0 and r.stderr.strip() == '', f'{" ".join(reader)}: {r.stderr.strip()}')

    # A signal mid-render, however long the render asked for (1e10 frames,
    # or an event 200000 s away: never held in memory), ends it with 128+N:
    # the part file goes and the finished file under the name stays.
    good = data
    for sig, events, extra in ((signal.SIGINT, '0 on 60 127\n', ['--length', '1e10smp']),
                               (signal.SIGTERM, '0 on 60 127\n200000 on 64 127\n', [])):
        proc = subprocess.Popen(lv2render_command(host, events, wav, extra), stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            parts = part_files(wav)
            if parts and os.path.getsize(os.path.join(host.tmp, parts[0])) > (8 << 20):
                break
            time.sleep(0.01)
        proc.send_signal(sig)
        err = proc.communicate(timeout=60)[1]
        check(proc.returncode == 128 + sig, f'{sig.name}: exit {proc.returncode}: {err}')
        check(f'interrupted by {sig.name} after ' in err and 'left as it was' in err, f'{sig.name}: {err.strip()!r}')
        with open(wav, 'rb') as f:
            check(f.read() == good, f'{sig.name}: the finished file under the name changed')
        check(not part_files(wav), f'{sig.name}: a part file is left: {part_files(wav)}')

    # A full disk (here the file size limit): the system's reason, status
    # 1, no part file, and the old file kept.
    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
    out = subprocess.run(lv2render_command(host, '0 on 60 127\n', wav, ['--length', '60s']), capture_output=True,
                         text=True, timeout=60, preexec_fn=limited)
    check(out.returncode == 1 and f'cannot write {wav}: File too large (the partial file is removed)' in out.stderr,
          f'a full disk: exit {out.returncode}: {out.stderr.strip()!r}')
    with open(wav, 'rb') as f:
        check(f.read() == good, 'a full disk: the finished file under the name changed')
    check(not part_files(wav), f'a full disk: a part file is left: {part_files(wav)}')
    out = subprocess.run(lv2render_command(host, '0 on 60 127\n', '/dev/full'), capture_output=True, text=True,
                         timeout=60)
    check(out.returncode == 1 and 'cannot write /dev/full: No space left on device' in out.stderr,
          f'/dev/full: exit {out.returncode}: {out.stderr.strip()!r}')



CHECKS = {
    'pitch': pitch,
    'chord': chord,
    'stealing': stealing,
    'level': level,
    'blocks': blocks,
    'maxhost': maxhost,
    'input': input_checks,
    'host': host_checks,
    'output': output_checks,
}

if __name__ == '__main__':
    sys.exit(run_checks(CHECKS, sys.argv))
