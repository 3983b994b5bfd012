#!/usr/bin/env python3
"""The help patches played as a musician plays them, in Pd itself (pd
-nogui -batch -noaudio): a copy of a help patch gets a few boxes that send
MIDI notes down its own MIDI-note path ($0-note) and record (tabwrite~,
written as 32-bit float) what its object and its [clone] voices put out before the level
control; the voice abstractions get notes and note-offs in a [clone] of
their own.

  tune     each note of a short phrase on the help's MIDI path sounds within
           10 cents of its equal-tempered pitch (tools/pitch.py's estimator)
  silence  with DSP on and no note, the help patch and a voice put out
           nothing (no pluck or bow at DSP start)
  voices   a voice plays in tune with no vibrato, a note-off brings its level
           down, and a note after a note-off is in tune again
  chords   (bowed) the help's [pd polyphony] chord clicked twice, then its
           note-offs: every voice's bow is lifted

usage: help_play_pd.py PD PD_DIR mandolin|bowed
       help_play_pd.py --measure PD PD_DIR mandolin|bowed   print the phrase's pitches only
"""
import math, os, sys, tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools'))
from checks_pd import errors_in, statements
from pdpatch import end_message, escape, run_pd
from pitch import cents, estimate_pitch, read_wav

RATE = 44100
PHRASE = [40, 57, 59, 60, 62, 64, 62]  # a low note from silence, then a phrase
SPACING_S = 0.6  # one note every 0.6 s, as the bowed~ help's phrase plays them
# Where a note's pitch is read, from its onset: past the attack, and before
# the bowed~ help's path lifts the bow (0.4 s after the note).
WINDOW_S = (0.15, 0.39)
TOLERANCE_CENTS = 10.0
# With the same notes, the level after a note-off is this far below the level
# of a note left sounding.
NOTE_OFF_DROP_DB = 20.0
TABLE = 'help-play-recording'

failures = []


def check(condition, what, console=''):
    if not condition:
        failures.append(what)
        print('FAIL: %s' % what + ('\n' + console if console else ''))
    else:
        print('ok: %s' % what)
    return condition


def hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def top_level(text):
    """(the top-level boxes' atoms in Pd's numbering, their connections)."""
    depth, boxes, lines = 0, [], []
    for atoms in statements(text):
        if atoms[:2] == ['#N', 'canvas']:
            depth += 1
            if depth == 2:
                start = atoms
        elif atoms[:2] == ['#X', 'restore']:
            depth -= 1
            if depth == 1:
                boxes.append(start + atoms)
        elif depth == 1 and atoms[0] == '#X' and atoms[1] == 'connect':
            lines.append(tuple(int(a) for a in atoms[2:6]))
        elif depth == 1 and atoms[0] == '#X' and atoms[1] in ('obj', 'msg', 'text', 'floatatom', 'symbolatom',
                                                              'listbox'):
            boxes.append(atoms)
    return boxes, lines


class Appendix:
    """Boxes added to the end of a patch, numbered after its own `offset` boxes."""

    def __init__(self, offset):
        self.offset, self.boxes, self.lines = offset, [], []

    def add(self, kind, text):
        self.boxes.append('#X %s 0 0 %s;' % (kind, escape(text)))
        return self.offset + len(self.boxes) - 1

    def connect(self, a, ao, b, bi):
        self.lines.append('#X connect %d %d %d %d;' % (a, ao, b, bi))

    def text(self):
        return ''.join(line + '\n' for line in self.boxes + self.lines)


def schedule(a, events, begin):
    """Messages at times in seconds: (t, text, box, inlet), each from a [delay]
    started by `begin` (its left outlet) at load."""
    for t, text, box, inlet in events:
        m = a.add('msg', text)
        if t > 0:
            d = a.add('obj', 'delay %.3f' % (1000.0 * t))
            a.connect(begin, 0, d, 0)
            a.connect(d, 0, m, 0)
        else:
            a.connect(begin, 0, m, 0)
        a.connect(m, 0, box, inlet)


def recording(a, wav, length_s):
    """A [tabwrite~] into a table of length_s, started at load and written
    with soundfiler as a 32-bit float file at the end (writesf~ under -batch
    can stall Pd); returns (its box, the bang at load)."""
    start = a.add('obj', 'loadbang')
    order = a.add('obj', 't b b b')  # right to left: recording, DSP on, the notes
    a.connect(start, 0, order, 0)
    frames = int(round(length_s * RATE))
    a.add('obj', 'table %s %d' % (TABLE, frames))
    rec = a.add('obj', 'tabwrite~ %s' % TABLE)
    a.connect(order, 2, rec, 0)
    a.connect(order, 1, a.add('msg', '; pd dsp 1'), 0)
    end = a.add('obj', 'delay %d 1 samp' % frames)
    a.connect(order, 0, end, 0)
    finish = a.add('obj', 't b b')
    a.connect(end, 0, finish, 0)
    write = a.add('msg', 'write -bytes 4 %s %s' % (wav, TABLE))
    a.connect(finish, 1, write, 0)
    a.connect(write, 0, a.add('obj', 'soundfiler'), 0)
    a.connect(finish, 0, a.add('msg', end_message()), 0)
    return rec, order


def run(pd, pd_dir, patch_text, name, build):
    """Runs a patch with `build(appendix, writesf~ box, bang at load)` added to
    it; returns (samples, console)."""
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, 'out.wav')
        boxes, _ = top_level(patch_text)
        a = Appendix(len(boxes))
        rec, begin = recording(a, wav, build.length_s)
        build(a, rec, begin)
        path = os.path.join(tmp, name)
        with open(path, 'w') as f:
            f.write(patch_text + a.text())
        status, console = run_pd(pd, path, [pd_dir], rate=RATE)
        check(status == 0 and not errors_in(console), '%s ran without an error' % name, console)
        try:
            samples, rate = read_wav(wav)
        except (OSError, ValueError) as e:
            check(False, '%s: recording: %s' % (name, e), console)
            return np.zeros(0), console
        assert rate == RATE
        return samples, console


def help_text(pd_dir, instrument):
    return open(os.path.join(pd_dir, '%s~-help.pd' % instrument)).read()


def help_taps(text):
    """The boxes and outlets that reach the level control (the gain [*~]
    boxes before dac~): the object's chain and [pd polyphony]."""
    boxes, lines = top_level(text)
    dac = next(i for i, b in enumerate(boxes) if b[1] == 'obj' and b[4:5] == ['dac~'])
    gains = {a for a, _, b, _ in lines if b == dac}
    return sorted({(a, ao) for a, ao, b, bi in lines if b in gains and bi == 0})


class HelpNotes:
    """Notes sent to the help's $0-note from load on, then silence."""

    def __init__(self, text, notes, first_s=0.3, length_s=None):
        self.taps = help_taps(text)
        self.notes, self.first_s = notes, first_s
        self.length_s = length_s or first_s + SPACING_S * len(notes) + 0.2

    def __call__(self, a, rec, begin):
        for box, outlet in self.taps:
            a.connect(box, outlet, rec, 0)
        send = a.add('obj', 's $0-note')
        schedule(a, [(self.first_s + SPACING_S * k, '%g' % n, send, 0) for k, n in enumerate(self.notes)], begin)

    def onsets(self):
        return [self.first_s + SPACING_S * k for k in range(len(self.notes))]


def phrase_pitches(samples, notes, onsets):
    """(note, Hz, cents) of each note, read within WINDOW_S of its onset."""
    out = []
    for note, onset in zip(notes, onsets):
        try:
            f = estimate_pitch(samples, RATE, hz(note), onset + WINDOW_S[0], onset + WINDOW_S[1])
            out.append((note, f, cents(f, hz(note))))
        except ValueError:
            out.append((note, float('nan'), float('nan')))
    return out


def free_midi(samples, onset):
    """The MIDI note a stretch sounds, with no expectation (for the report)."""
    from pitch import free_pitch
    f, _ = free_pitch(samples, RATE, 30.0, 3000.0, onset + WINDOW_S[0], onset + WINDOW_S[1])
    return 69 + 12 * math.log2(f / 440.0) if f == f else float('nan')


def tune(pd, pd_dir, instrument):
    text = help_text(pd_dir, instrument)
    build = HelpNotes(text, PHRASE)
    samples, _ = run(pd, pd_dir, text, '%s~-help.pd' % instrument, build)
    if not len(samples):
        return
    for note, f, c in phrase_pitches(samples, PHRASE, build.onsets()):
        check(abs(c) <= TOLERANCE_CENTS, '%s~ help, MIDI path: note %d sounds %.1f Hz (%+.1f cents)'
              % (instrument, note, f, c))


def silence(pd, pd_dir, instrument):
    """No note: the help's object, its voices and a voice on its own put out
    exact zeros with DSP on."""
    text = help_text(pd_dir, instrument)
    build = HelpNotes(text, [], length_s=1.0)
    samples, _ = run(pd, pd_dir, text, '%s~-help.pd' % instrument, build)
    peak = float(np.max(np.abs(samples))) if len(samples) else float('nan')
    check(len(samples) >= RATE and peak == 0.0, '%s~ help: silent before its first note (peak %g over %d samples)'
          % (instrument, peak, len(samples)))


def voice_patch(instrument):
    return '#N canvas 0 0 600 400 12;\n#X obj 10 10 clone -s 1 %s~-voice 2;\n' % instrument


class VoiceNotes:
    """Two notes to copy 1 of a [clone] of the voice: note-ons at 0.3 s and
    1.5 s, each released 0.6 s later or left sounding."""
    ON = (0.3, 1.5)
    NOTES = (57, 64)
    HELD_S = 0.6
    length_s = 2.4

    def __init__(self, releases):
        self.releases = releases

    def __call__(self, a, rec, begin):
        a.connect(0, 0, rec, 0)
        events = []
        for on, note in zip(self.ON, self.NOTES):
            events.append((on, '1 %d 100' % note, 0, 0))
            if self.releases:
                events.append((on + self.HELD_S, '1 %d 0' % note, 0, 0))
        schedule(a, events, begin)


def rms_db(samples, start_s, end_s):
    x = samples[int(start_s * RATE):int(end_s * RATE)]
    power = float(np.mean(x * x)) if len(x) else 0.0
    return 10 * math.log10(power) if power > 0 else -math.inf


def voices(pd, pd_dir, instrument):
    name = '%s~-voice' % instrument
    released, _ = run(pd, pd_dir, voice_patch(instrument), 'released.pd', VoiceNotes(True))
    held, _ = run(pd, pd_dir, voice_patch(instrument), 'held.pd', VoiceNotes(False))
    if not (len(released) and len(held)):
        return
    # (A message takes effect at the block it falls in: up to 64 samples early.)
    check(float(np.max(np.abs(released[:int((VoiceNotes.ON[0] - 0.01) * RATE)]))) == 0.0,
          '%s: silent before its first note' % name)
    for note, f, c in phrase_pitches(released, VoiceNotes.NOTES, VoiceNotes.ON):
        check(abs(c) <= TOLERANCE_CENTS, '%s: note %d sounds %.1f Hz (%+.1f cents)' % (name, note, f, c))
    # Between 0.1 s after the first note-off and the next note-on.
    off = VoiceNotes.ON[0] + VoiceNotes.HELD_S
    window = (off + 0.1, VoiceNotes.ON[1] - 0.02)
    after, sounding = rms_db(released, *window), rms_db(held, *window)
    check(after <= sounding - NOTE_OFF_DROP_DB, '%s: a note-off brings the level down (%.1f dB after it, %.1f dB '
          'with the note left sounding)' % (name, after, sounding))


def with_clicks(text, subpatch, clicks):
    """The help's text with boxes added inside `subpatch` that bang its
    boxes at times in seconds from load: clicks is [(t, box index)]."""
    lines = text.split('\n')
    begin = next(i for i, l in enumerate(lines)
                 if l.startswith('#N canvas') and l.rstrip(';').endswith(' %s 0' % subpatch))
    end = next(i for i in range(begin, len(lines))
               if lines[i].startswith('#X restore') and ('pd ' + subpatch) in lines[i])
    boxes = sum(1 for l in lines[begin + 1:end] if l.split(' ')[1:2] in (['obj'], ['msg'], ['text']))
    added = ['#X obj 0 0 loadbang;']
    for k, (t, box) in enumerate(clicks):
        added.append('#X obj 0 0 delay %.3f;' % (1000.0 * t))
        added.append('#X connect %d 0 %d 0;' % (boxes, boxes + 1 + k))
    added += ['#X connect %d 0 %d 0;' % (boxes + 1 + k, box) for k, (_, box) in enumerate(clicks)]
    return '\n'.join(lines[:end] + added + lines[end:])


def chords(pd, pd_dir, instrument):
    """The polyphony subpatch's chord (its box 1) twice, then its note-offs
    (box 2): no bow may be left on the string."""
    text = with_clicks(help_text(pd_dir, instrument), 'polyphony', [(0.3, 1), (0.6, 1), (1.2, 2)])
    samples, _ = run(pd, pd_dir, text, '%s~-help.pd' % instrument, HelpNotes(text, [], length_s=2.6))
    if not len(samples):
        return
    held, after = rms_db(samples, 0.9, 1.2), rms_db(samples, 2.2, 2.6)
    check(held > -40 and after <= held - 60, '%s~ help, [pd polyphony]: the chord twice then its note-offs: %.1f dB '
          'held, %.1f dB a second after the note-offs' % (instrument, held, after))


def measure(pd, pd_dir, instrument):
    """The phrase's pitches, for the record (no check)."""
    text = help_text(pd_dir, instrument)
    build = HelpNotes(text, PHRASE)
    samples, _ = run(pd, pd_dir, text, '%s~-help.pd' % instrument, build)
    for (note, f, c), onset in zip(phrase_pitches(samples, PHRASE, build.onsets()), build.onsets()):
        print('%s~ help: note %d: %.1f Hz (%+.1f cents), heard as MIDI %.1f'
              % (instrument, note, f, c, free_midi(samples, onset)))


def main(argv):
    if argv[1:2] == ['--measure']:
        measure(argv[2], os.path.abspath(argv[3]), argv[4])
        return 0
    if len(argv) != 4 or argv[3] not in ('mandolin', 'bowed'):
        print(__doc__)
        return 2
    pd, pd_dir, instrument = argv[1], os.path.abspath(argv[2]), argv[3]
    for what in (silence, tune, voices) + ((chords,) if instrument == 'bowed' else ()):
        what(pd, pd_dir, instrument)
    print('%s: %s' % (instrument, 'failed: %d' % len(failures) if failures else 'all passed'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
