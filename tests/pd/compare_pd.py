#!/usr/bin/env python3
"""Plays the same events into the instruments in Pd and in maxhost and
requires the same samples, bit for bit, on every outlet; and that the lines
the objects print reach Pd's console.

Each case is a patch with one or more instances, each sent its own events:
numbers to every inlet, bang and named messages, constant signals from
sig~ into several inlets, events at block boundaries through [delay N 1 samp].
Pd records every outlet with tabwrite~ and writes the arrays with
soundfiler;
maxhost renders a score of the same events.

usage: compare_pd.py PD MAXHOST PLUGIN_DIR PD_DIR INSTRUMENT
PD may be a command with arguments ("wine64 .../pd.com", Pd for Windows
with the Windows externals in PD_DIR).
"""
import os, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdpatch import Timeline, read_f32, read_recording, run_pd

BLOCK = 64
OUTLETS = {'mandolin': 1, 'dripple': 2, 'bowed': 1}

# (name, rate, length in samples, instances); an instance is
# (signals {inlet: value}, events [(sample, inlet, message)]).
MANDOLIN_PHRASE = [
    (0, 2, '0.99'), (0, 4, '1'), (0, 5, '220'), (0, 0, 'bang'),
    (1280, 5, '277.18'), (1280, 0, 'bang'),
    (2560, 0, 'mic 3'), (2560, 1, '0.1'), (2560, 5, '329.63'), (2560, 0, 'bang'),
    # several numbers for one inlet within a block: the last one stands
    (3840, 2, '0.5'), (3840, 2, '0.95'), (3840, 5, '440'), (3840, 5, '440'),
    (3840, 0, 'mic 7'), (3840, 0, '0.7'), (3840, 0, 'bang'),
    (5120, 3, '1.02'), (5120, 0, 'mic -1 5.9'), (5120, 0, 'bang'),
]
CASES = {
    'mandolin': [
        ('phrase', 44100, 6400, [({}, MANDOLIN_PHRASE)]),
        ('phrase at 48 kHz', 48000, 6400, [({}, MANDOLIN_PHRASE)]),
        # signals into damping, excitation rate and detune; a number sent to a
        # connected inlet is stored and has no effect
        ('signals', 44100, 6400, [({2: 0.995, 4: 1.0, 3: 0.99}, [
            (0, 5, '196'), (0, 0, 'bang'), (1920, 2, '0.1'), (1920, 1, '0.3'), (1920, 0, 'bang'),
            (3200, 0, 'mic 11'), (3200, 0, 'bang')])]),
    ],
    'dripple': [
        ('defaults', 44100, 8192, [({}, [])]),
        ('controls', 44100, 8192, [({}, [
            (0, 0, '40'), (0, 1, '400'), (0, 2, '0.5'), (0, 3, '0.3'),
            (2048, 0, 'bang'), (2048, 1, '900'), (2048, 1, '700'),
            (4096, 2, '0.9'), (4096, 3, '0.9'), (6144, 0, '7.9')])]),
        ('signal base', 48000, 8192, [({1: 600.0}, [(0, 0, '25'), (3072, 1, '300'), (3072, 0, 'bang')])]),
        # two instances in one patch each own their generator; a reseeded one
        # makes another rain
        ('instances and seeds', 44100, 8192, [
            ({}, [(0, 0, '30')]),
            ({}, [(0, 0, '30')]),
            ({}, [(0, 0, '30'), (0, 0, 'seed 7'), (4096, 0, 'seed 12345')]),
        ]),
    ],
    'bowed': [
        ('phrase', 44100, 8192, [({}, [
            (0, 5, '440'), (0, 2, '0.5'), (0, 4, '0.02'),
            (2048, 5, '523'), (2048, 1, '0.2'), (4096, 0, '0.6'), (4096, 3, '6'),
            (6144, 2, '0'), (6144, 5, '392')])]),
        ('signals', 48000, 8192, [({2: 0.4, 4: 0.01, 0: 0.55}, [
            (0, 5, '330'), (2048, 2, '0.9'), (4096, 5, '262'), (4096, 0, '0.3')])]),
    ],
}


def score_text(signals, events):
    lines = ['0 %d: ~const %r' % (inlet, value) for inlet, value in sorted(signals.items())]
    lines += ['%dsmp %d: %s' % (t, inlet, message) for t, inlet, message in events]
    return '\n'.join(lines) + '\n'


def build_patch(obj, outlets, instances, length, wav_paths):
    """One patch playing every instance's events and recording its outlets
    to its WAV file; it ends after `length` samples."""
    tl = Timeline(length)
    for k, (signals, events) in enumerate(instances):
        box = tl.p.obj(obj)
        for inlet, value in sorted(signals.items()):
            tl.p.connect(tl.p.obj('sig~ %r' % value), 0, box, inlet)
        for t, inlet, message in events:
            if t % BLOCK:
                raise ValueError('event at %d is not at a block boundary' % t)
            tl.send(t, message, box, inlet)
        rec = tl.recorder(wav_paths[k])
        for j in range(outlets):
            rec.add(box, j)
    return tl


def printed_lines(console):
    return [line for line in console.splitlines() if line and not line.startswith('maxhost:')]


def main():
    pd, maxhost, plugins, pd_dir = (os.path.abspath(a) if os.sep in a and ' ' not in a else a
                                    for a in sys.argv[1:5])
    instrument = sys.argv[5]
    obj = instrument + '~'
    outlets = OUTLETS[instrument]
    failures = 0
    # Every case at Pd's own block of 64, the first also in a subpatch with
    # blocks of 16 and of 1 (maxhost's vector size follows).
    runs = [(case, BLOCK) for case in CASES[instrument]] + [(CASES[instrument][0], b) for b in (16, 1)]
    for (name, rate, length, instances), block in runs:
        if block != BLOCK:
            name = '%s in blocks of %d' % (name, block)
        with tempfile.TemporaryDirectory() as tmp:
            wavs = [os.path.join(tmp, 'pd%d.wav' % k) for k in range(len(instances))]
            patch = os.path.join(tmp, 'case.pd')
            build_patch(obj, outlets, instances, length, wavs).write(patch, None if block == BLOCK else block)
            status, console = run_pd(pd, patch, [pd_dir], rate)
            if status != 0:
                print('%s: pd exited with %d:\n%s' % (name, status, console))
                failures += 1
                continue
            expected_lines = []
            recordings = []
            for k, (signals, events) in enumerate(instances):
                score = os.path.join(tmp, 'case%d.score' % k)
                with open(score, 'w') as f:
                    f.write(score_text(signals, events))
                out = os.path.join(tmp, 'maxhost%d.f32' % k)
                cmd = [maxhost, 'render', obj, score, '--path', plugins, '--sr', str(rate), '--vs', str(block),
                       '--length', '%dsmp' % length, '-o', out, '--quiet']
                done = subprocess.run(cmd, capture_output=True, text=True)
                if done.returncode != 0:
                    print('%s: maxhost failed (%d): %s' % (name, done.returncode, done.stderr))
                    failures += 1
                    continue
                expected_lines += printed_lines(done.stderr)
                want = read_f32(out, outlets)
                try:
                    got = read_recording(wavs[k])
                except (OSError, ValueError) as e:
                    print('%s, instance %d: no recording from Pd: %s\n%s' % (name, k, e, console))
                    failures += 1
                    continue
                recordings.append((events, got))
                label = '%s, instance %d, at %d Hz' % (name, k, rate)
                if len(got) != len(want):
                    print('%s: %d frames from Pd, %d from maxhost' % (label, len(got), len(want)))
                    failures += 1
                    continue
                bad = [i for i in range(len(got)) if got[i] != want[i]]
                if bad:
                    print('%s: %d frames differ, the first at %d' % (label, len(bad), bad[0]))
                    failures += 1
                else:
                    print('%s: %d frames equal' % (label, len(got)))
            # Instances in one patch are independent: alike only when played alike.
            for a in range(len(recordings)):
                for b in range(a + 1, len(recordings)):
                    if (recordings[a][0] == recordings[b][0]) != (recordings[a][1] == recordings[b][1]):
                        print('%s: instances %d and %d %s' % (name, a, b, 'differ' if recordings[a][0] ==
                              recordings[b][0] else 'render alike though played differently'))
                        failures += 1
            # Every line an instance printed in maxhost reaches Pd's console.
            pd_lines = console.splitlines()
            for line in expected_lines:
                if line in pd_lines:
                    pd_lines.remove(line)
                else:
                    print('%s: Pd\'s console lacks the line "%s":\n%s' % (name, line, console))
                    failures += 1
                    break
            for line in console.splitlines():
                if 'error' in line or "couldn't create" in line:
                    print('%s: Pd printed "%s"' % (name, line))
                    failures += 1
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
