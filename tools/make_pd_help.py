#!/usr/bin/env python3
"""Writes the Pd help patches of the three objects (pd/help/*-help.pd).

Each patch shows the object with a number box for every inlet (its useful
range and its value at creation), the object's messages, a line of text per
inlet, a level control in front of dac~, a phrase that plays itself on a
toggle and, for mandolin~ and bowed~, a MIDI-note path through mtof.

usage: tools/make_pd_help.py [OUTPUT_DIR]   (default: pd/help)
       tools/make_pd_help.py --check [DIR]  exit 1 if DIR's patches are not what it writes
"""
import os, sys

# name, inlets (label, low, high, value at creation, what it does), messages,
# start-up values the help sends (inlet, value), extra level scale, phrase.
OBJECTS = {
    'mandolin~': dict(
        about='two slightly detuned plucked strings, excited from twelve pluck tables',
        inlets=[('amplitude', 0, 1, 0.3, 'pluck amplitude, 0-1 (also scales the excitation)'),
                ('position', 0, 1, 0.4, 'pluck position along the string, 0-1'),
                ('damping', 0, 1, 0, 'damping: near 1 rings long, 0 stops at once (0 at creation)'),
                ('detune', 0.9, 1.1, 0.995, 'detune factor between the two strings, near 1'),
                ('rate', 0, 4, 0, 'excitation rate: 1 plays the pluck table at its own speed (0 at creation)'),
                ('frequency', 20, 2000, 440, 'string frequency in Hz')],
        messages=['bang', 'mic 0', 'mic 3', 'mic 7', 'mic 11'],
        message_text='bang plucks, mic N picks pluck table N (0-11)',
        startup=[(2, 0.99), (4, 1)],
        scale=None,
        notes=[57, 60, 64, 69, 64, 60, 55, 59],
        pluck=True, note_inlet=5, tempo=300),
    'dripple~': dict(
        about='stochastic water drops through three gliding resonators, panned at random',
        inlets=[('density', 1, 200, 4, 'drop density: about density / 32767 drops per sample (an integer)'),
                ('base', 100, 4000, 500, 'base frequency of the drops in Hz'),
                ('spacing', 0, 1, 0.9, 'spacing of the three resonators (the model starts at 0.25)'),
                ('spread', 0, 1, 0.9, 'random spread of each drop\'s pitch (the model starts at 0.25)')],
        messages=['bang', 'seed 0', 'seed 1', 'seed 12345'],
        message_text='bang silences the resonators at once. seed N restarts this instance\'s random rain '
                     'from N, so that several dripple~ make different rain (each starts from seed 0).',
        startup=[],
        scale=0.01,
        notes=None,
        phrase=[(4, 500), (20, 350), (60, 800), (10, 1200)], tempo=1500),
    'bowed~': dict(
        about='a bowed string with friction curve, vibrato and body filter',
        inlets=[('slope', 0, 1, 0.5, 'bow slope: pressure, a steeper friction curve'),
                ('position', 0, 1, 0.15, 'bow position: share of the string between bow and bridge'),
                ('velocity', 0, 1, 0.5, 'bow velocity (0 lifts the bow: the string rings out)'),
                ('vib-rate', 0, 12, 0.5, 'vibrato rate in Hz'),
                ('vib-depth', 0, 0.1, 0.05, 'vibrato depth: share of the string\'s delay'),
                ('frequency', 50, 2000, 440, 'string frequency in Hz (it sounds about 1.2-1.3 times higher)')],
        messages=[],
        message_text='no messages besides numbers and signals',
        startup=[],
        scale=None,
        notes=[57, 59, 60, 62, 64, 62, 60, 59],
        pluck=False, note_inlet=5, tempo=600),
}


class Canvas:
    def __init__(self, width, height):
        self.head = '#N canvas 40 40 %d %d 12;' % (width, height)
        self.boxes, self.lines = [], []

    def add(self, text):
        self.boxes.append(text)
        return len(self.boxes) - 1

    def obj(self, x, y, text):
        return self.add('#X obj %d %d %s;' % (x, y, text))

    def msg(self, x, y, text):
        text = text.replace(';', ' \\; ').replace(',', ' \\, ').replace('$', '\\$')
        return self.add('#X msg %d %d %s;' % (x, y, ' '.join(text.split())))

    def text(self, x, y, text, width=100):
        assert ';' not in text, 'a semicolon breaks a comment\'s line in Pd'
        text = text.replace(';', ' \\;').replace(',', ' \\,').replace('$', '\\$')
        return self.add('#X text %d %d %s, f %d;' % (x, y, text, width))

    def number(self, x, y, low, high, receive):
        """A number box; with a receive name it shows what it is sent there."""
        return self.add('#X floatatom %d %d 7 %g %g 1 - %s - 0;' % (x, y, low, high, receive))

    def toggle(self, x, y, receive):
        return self.add('#X obj %d %d tgl 19 0 empty %s empty 0 -10 0 12 #fcfcfc #000000 #000000 0 1;'
                        % (x, y, receive))

    def connect(self, a, ao, b, bi):
        self.lines.append('#X connect %d %d %d %d;' % (a, ao, b, bi))

    def write(self, path):
        with open(path, 'w') as f:
            f.write('\n'.join([self.head] + self.boxes + self.lines) + '\n')


def help_patch(name, o):
    inlets = o['inlets']
    outlets = 2 if name == 'dripple~' else 1
    c = Canvas(1120, 760)
    c.text(20, 10, '%s: %s' % (name, o['about']))
    c.text(20, 34, 'generated by tools/make_pd_help.py')

    # A number box per inlet, labelled with its range; each also listens on
    # NAME-inI, where the start-up message and the phrase send.
    x0, dx = 20, 125
    boxes = []
    for i, (label, low, high, _, _) in enumerate(inlets):
        c.text(x0 + i * dx, 70, '%d: %s %g-%g' % (i, label, low, high), 16)
        boxes.append(c.number(x0 + i * dx, 115, low, high, '%s-in%d' % (name, i)))

    obj = c.obj(x0, 250, name)
    for i, b in enumerate(boxes):
        c.connect(b, 0, obj, i)

    # Messages, to the left inlet.
    c.text(x0, 150, o['message_text'], 80)
    mx = x0
    for text in o['messages']:
        m = c.msg(mx, 200, text)
        c.connect(m, 0, obj, 0)
        mx += 30 + 9 * len(text)

    # Level control, then the speakers; dripple~ is scaled down first.
    src = [(obj, j) for j in range(outlets)]
    y = 290
    if o['scale']:
        src = []
        for j in range(outlets):
            s_ = c.obj(x0 + j * 110, y, '*~ %g' % o['scale'])
            c.connect(obj, j, s_, 0)
            src.append((s_, 0))
        c.text(x0 + 230, y, 'dripple~ is loud by design (peaks of 10 to 100): scaled by %g first' % o['scale'], 50)
        y += 40
    level = c.number(x0 + 260, y, 0, 1, '%s-level' % name)
    c.text(x0 + 340, y, 'level 0-1', 20)
    ramp = c.obj(x0 + 260, y + 30, 'pack 0 50')
    line = c.obj(x0 + 260, y + 60, 'line~')
    c.connect(level, 0, ramp, 0)
    c.connect(ramp, 0, line, 0)
    gains = []
    for j, (s_, so) in enumerate(src):
        g = c.obj(x0 + j * 110, y + 90, '*~')
        c.connect(s_, so, g, 0)
        c.connect(line, 0, g, 1)
        gains.append(g)
    dac = c.obj(x0, y + 130, 'dac~')
    for ch in range(2):
        c.connect(gains[min(ch, len(gains) - 1)], 0, dac, ch)
    c.text(x0 + 80, y + 130, 'turn audio on in the Pd window (or send "pd dsp 1")', 60)

    # Inlet texts.
    ty = y + 180
    c.text(x0, ty, 'Every inlet takes numbers and signals. A signal is read once per block (its first sample).', 110)
    for i, (_, _, _, value, what) in enumerate(inlets):
        c.text(x0, ty + 26 * (i + 1), 'inlet %d: %s (%g at creation)' % (i, what, value), 110)
    c.text(x0, ty + 26 * (len(inlets) + 1), 'outlets: ' + ('left and right audio' if outlets == 2 else 'audio'), 110)

    # At load: every number box shows its inlet's value at creation, then the
    # help's own start-up values; the level starts low.
    values = [(i, v) for i, (_, _, _, v, _) in enumerate(inlets)] + list(o['startup'])
    start = c.obj(940, 540, 'loadbang')
    setup = c.msg(940, 570, ''.join('; %s-in%d %g ' % (name, i, v) for i, v in values) + '; %s-level 0.2' % name)
    c.connect(start, 0, setup, 0)
    if o['startup']:
        c.text(x0 + 260, 250, 'the help sets ' + ' and '.join('%s %g' % (inlets[i][0], v) for i, v in o['startup'])
               + ' at load: at creation they are 0 and the strings do not sound', 60)

    # The phrase on a toggle, and the MIDI path.
    px = 700
    c.text(px, 150, 'play a phrase (or send %s-play 1):' % name, 40)
    tg = c.toggle(px, 190, '%s-play' % name)
    metro = c.obj(px, 220, 'metro %d' % o['tempo'])
    c.connect(tg, 0, metro, 0)
    count = c.obj(px, 250, 'f')
    inc = c.obj(px + 40, 250, '+ 1')
    c.connect(metro, 0, count, 0)
    c.connect(count, 0, inc, 0)
    c.connect(inc, 0, count, 1)
    if o.get('notes'):
        notes = o['notes']
        array = '%s-phrase' % name.rstrip('~')
        wrap = c.obj(px, 280, 'mod %d' % len(notes))
        c.connect(count, 0, wrap, 0)
        c.obj(px + 100, 280, 'table %s %d' % (array, len(notes)))
        fill = c.msg(px + 100, 310, '; %s 0 %s' % (array, ' '.join(str(n) for n in notes)))
        c.connect(start, 0, fill, 0)
        read = c.obj(px, 340, 'tabread ' + array)
        c.connect(wrap, 0, read, 0)
        c.text(px, 380, 'or play MIDI notes:', 30)
        note = c.number(px, 410, 0, 127, '-')
        c.connect(read, 0, note, 0)
        split = c.obj(px, 440, 't b f')
        c.connect(note, 0, split, 0)
        mtof = c.obj(px + 40, 470, 'mtof')
        c.connect(split, 1, mtof, 0)
        tune = c.msg(px + 40, 500, '; %s-in%d $1' % (name, o['note_inlet']))
        c.connect(mtof, 0, tune, 0)
        if o['pluck']:
            c.connect(split, 0, obj, 0)
            c.text(px + 90, 440, 'frequency, then a pluck', 30)
    else:
        phrase = o['phrase']
        wrap = c.obj(px, 280, 'mod %d' % len(phrase))
        c.connect(count, 0, wrap, 0)
        sel = c.obj(px, 310, 'sel ' + ' '.join(str(k) for k in range(len(phrase))))
        c.connect(wrap, 0, sel, 0)
        c.text(px + 100, 280, 'density and base frequency', 30)
        for k, (density, base) in enumerate(phrase):
            m = c.msg(px + 10 + 30 * k, 350 + 55 * k, '; %s-in0 %g; %s-in1 %g' % (name, density, name, base))
            c.connect(sel, k, m, 0)
    return c


def main():
    args = sys.argv[1:]
    check = bool(args) and args[0] == '--check'
    if check:
        args = args[1:]
    out = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'pd', 'help')
    if check:
        import tempfile
        stale = []
        with tempfile.TemporaryDirectory() as tmp:
            for name, o in OBJECTS.items():
                fresh = os.path.join(tmp, '%s-help.pd' % name)
                help_patch(name, o).write(fresh)
                committed = os.path.join(out, '%s-help.pd' % name)
                if not os.path.exists(committed) or open(fresh).read() != open(committed).read():
                    stale.append(committed)
        for path in stale:
            print('%s: not what tools/make_pd_help.py writes; run it again' % path)
        sys.exit(1 if stale else 0)
    os.makedirs(out, exist_ok=True)
    for name, o in OBJECTS.items():
        help_patch(name, o).write(os.path.join(out, '%s-help.pd' % name))


if __name__ == '__main__':
    main()
