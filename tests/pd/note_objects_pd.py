#!/usr/bin/env python3
"""[mandolin.mtof] and [bowed.mtof] in Pd (pd -nogui -batch -nosound): for
notes at 44.1 and 48 kHz their outlets give, to the bit, the values of the
C++ mapping that the build's note_tuning_print prints, except that no
frequency goes beyond a quarter of the sample rate (the top notes' mapping
asks for more, up to and past Nyquist); [bowed.mtof] sends its outlets
right to left.

usage: note_objects_pd.py PD PD_DIR NOTE_TUNING_PRINT
"""
import os, struct, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdpatch import Timeline, read_recording, run_pd

# Notes a 32-bit float holds exactly (Pd's numbers are floats): whole notes
# across both ranges and beyond, bends, and the top notes, whose mapping goes
# past a quarter of the rate (bowed 127 at 44.1 kHz: 25 kHz).
NOTES = [0, 28, 40, 45.75, 60.5, 69, 81.25, 88, 96, 110, 127, 129]
SPACING = 128  # samples between notes; each is read back in the middle

failures = []


def check(condition, what, console=''):
    if not condition:
        failures.append(what)
        print('FAIL: %s' % what + ('\n' + console if console else ''))


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def expected(printer, instrument, rate):
    out = subprocess.run([printer, instrument, str(rate)] + ['%r' % n for n in NOTES],
                         capture_output=True, text=True, check=True).stdout
    return [[f32(float(v)) for v in line.split()[1:]] for line in out.splitlines()]


def run(pd, pd_dir, printer, rate):
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, 'notes.wav')
        tl = Timeline(SPACING * (len(NOTES) + 1), wav)
        mandolin = tl.p.obj('mandolin.mtof')
        bowed = tl.p.obj('bowed.mtof')
        outlets = [(mandolin, 0), (bowed, 0), (bowed, 1), (bowed, 2)]
        for box, outlet in outlets:
            signal = tl.p.obj('sig~')
            tl.p.connect(box, outlet, signal, 0)
            tl.record(signal, 0)
        # The order of bowed.mtof's outlets, on the console.
        for outlet, name in enumerate(('frequency', 'position', 'velocity')):
            printer_box = tl.p.obj('print bowed.mtof-' + name)
            tl.p.connect(bowed, outlet, printer_box, 0)
        for k, note in enumerate(NOTES):
            for box in (mandolin, bowed):
                tl.send(SPACING * k, '%r' % note, box, 0)
        patch = os.path.join(tmp, 'notes.pd')
        tl.write(patch)
        status, console = run_pd(pd, patch, [pd_dir], rate=rate)
        check(status == 0, '%d Hz: the patch ran' % rate, console)
        frames = read_recording(wav)
        mandolin_values = expected(printer, 'mandolin', rate)
        bowed_values = expected(printer, 'bowed', rate)
        quarter = f32(rate / 4.0)
        capped = 0
        for k, note in enumerate(NOTES):
            frame = frames[SPACING * k + SPACING // 2]
            got = [struct.unpack('<f', raw)[0] for raw in frame]
            mapped = [mandolin_values[k][0]] + bowed_values[k][:3]
            capped += mapped[0] > quarter or mapped[1] > quarter
            want = [min(mapped[0], quarter), min(mapped[1], quarter)] + mapped[2:]
            check(got == want, '%d Hz, note %r: Pd gives %s, the mapping %s (frequencies at most %g)'
                  % (rate, note, got, mapped, quarter))
            check(got[0] <= rate / 4.0 and got[1] <= rate / 4.0,
                  '%d Hz, note %r: frequencies %g and %g within a quarter of the rate' % (rate, note, got[0], got[1]))
        check(capped >= 2, '%d Hz: the top notes reach the cap (%d do)' % (rate, capped))
        lines = [l.split(':')[0] for l in console.splitlines() if l.startswith('bowed.mtof-')]
        check(lines[:3] == ['bowed.mtof-velocity', 'bowed.mtof-position', 'bowed.mtof-frequency'],
              '%d Hz: bowed.mtof sends right to left (%s)' % (rate, lines[:3]), console)
        check(len(lines) == 3 * len(NOTES), '%d Hz: one of each per note' % rate, console)


def main(argv):
    if len(argv) != 4:
        print(__doc__)
        return 2
    pd, pd_dir, printer = argv[1:]
    for rate in (44100, 48000):
        run(pd, pd_dir, printer, rate)
    if failures:
        print('%d failure(s)' % len(failures))
        return 1
    print('note objects: %d notes at 44.1 and 48 kHz as the mapping gives them, within a quarter of the rate'
          % len(NOTES))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
