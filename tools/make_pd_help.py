#!/usr/bin/env python3
"""Writes the Pd help patches of the three objects (pd/help/OBJECT-help.pd),
the voice each one's [clone] example plays (pd/help/OBJECT-voice.pd), and
the help patches of the note objects [mandolin.mtof] and [bowed.mtof].

A help patch has the form of Pd's own: the object and a one-line
description, a [pd reference] subpatch (each inlet, the outlets, the
creation argument), an example with a number box for every inlet (its
range and its value at creation), the object's messages, a level control,
DSP on and off, a phrase that plays itself on a toggle, a MIDI-note path
(mandolin~, bowed~), a [clone] example in a [pd polyphony] subpatch, a
"see also" row and the version line. Every name a patch sends or receives
on is local to it ($0-...), so two open help patches, or a user's patch,
cannot collide.

Inlet names, ranges and values at creation come from the instruments'
description, the facts table (facts/InstrumentFacts.cpp), as the build
writes it in JSON (build/facts/instruments.json, by facts/make_facts_json);
the texts a musician reads are here.

usage: tools/make_pd_help.py [--facts FILE] [OUTPUT_DIR]   (default: pd/help)
       tools/make_pd_help.py [--facts FILE] --check [DIR]  exit 1 if DIR's patches are not what it writes
FILE defaults to build/facts/instruments.json.
"""
import json, math, os, sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
FACTS = os.path.join(ROOT, 'build', 'facts', 'instruments.json')
PD_VERSION = '0.53'
FONT_WIDTH = 7  # pixels per character of a box at font size 12
CANVAS_WIDTH, CANVAS_HEIGHT = 720, 720


def read_facts(path):
    """{object: dict(summary, inlets [(name, creation, lo, hi, sounding, unit)],
    outlets [names], message (name, lo, hi) or None)} from the facts table
    as the build writes it (facts/make_facts_json.cpp)."""
    try:
        with open(path) as f:
            table = json.load(f)
    except OSError as e:
        sys.exit('%s: %s (the build writes it: cmake --build build, or give --facts FILE)' % (path, e.strerror))
    facts = {}
    for i in table['instruments']:
        inlets = [(n['name'], float(n['creation']), float(n['lo']), float(n['hi']), float(n['sounding']), n['unit'])
                  for n in i['inlets']]
        m = i['listMessage']
        facts[i['object']] = dict(summary=i['summary'], inlets=inlets, outlets=list(i['outlets']),
                                  message=(m['name'], m['lo'], m['hi']) if m else None)
    return facts


# What a musician reads about each instrument: a short label and a line of
# reference per inlet (by the facts' inlet name), the outlets, the texts of
# the example and the phrase it plays.
TEXTS = {
    'mandolin~': dict(
        labels={'pluck amplitude': 'amplitude', 'pluck position': 'position', 'excitation rate': 'rate'},
        inlets={
            'pluck amplitude': 'float/signal - pluck amplitude (0-1), which also scales the excitation.',
            'pluck position': 'float/signal - pluck position along the string (0-1).',
            'damping': 'float/signal - damping: near 1 the strings ring long, 0 stops them at once.',
            'detune': 'float/signal - detune factor between the two strings (near 1).',
            'excitation rate': 'float/signal - excitation rate: 1 plays the pluck table at its own speed, '
                               '0 holds it on its first sample.',
            'frequency': 'float/signal - string frequency in Hz (the strings sound a little lower: '
                         '[mandolin.mtof] gives the value for a MIDI note).',
        },
        first_inlet=['bang - pluck the strings.', 'mic <float> - pick pluck table 0 to 11 for the next plucks.'],
        outlets=['signal - the two strings.'],
        about='[mandolin~] is a physical model of two slightly detuned plucked strings. A bang plucks them '
              'with one of twelve recorded pluck tables (pick one with "mic N") through a comb set by the '
              'pluck position. Every inlet takes numbers or signals (a signal is read once per block).',
        setup='A new mandolin~ mutes its strings (damping, rate 0) and would sound its pluck table as DSP '
              'starts: this patch sets 0.99 and 1, and holds the amplitude at 0 until a bang sends it.',
        chain='[hip~ 5] removes the small DC offset mandolin~ puts out after a pluck.',
        notes=[57, 60, 64, 69, 64, 60, 55, 59], tempo=300, pluck=True,
        chords=['57 100, 64 100, 69 100', '55 100, 62 100, 71 100'],
        poly='[poly] hands each note to one of four copies of mandolin~-voice in [clone]: each plucks its own '
             '[mandolin~] tuned by [mandolin.mtof]. A note rings out by itself, so the note-offs are not needed.'),
    'dripple~': dict(
        labels={'drop density': 'density', 'base frequency': 'base'},
        inlets={
            'drop density': 'float/signal - drop density, a whole number (1 at least): density N makes about '
                            '(N + 1) x 1.35 drops per second at 44.1 kHz (4 about 7, 40 about 55, 200 about 270).',
            'base frequency': 'float/signal - base frequency of the drops in Hz.',
            'spacing': 'float/signal - spacing of the three resonators (0-1). A new dripple~ holds 0.9 here '
                       'but its drops sound with 0.25 until another number than 0.9 arrives.',
            'spread': 'float/signal - random spread of each drop\'s pitch (0-1). A new dripple~ holds 0.9 here '
                      'but its drops sound with 0.25 until another number than 0.9 arrives.',
        },
        first_inlet=['bang - silence the resonators at once.',
                     'seed <float> - restart this instance\'s random rain from that seed (each starts from 0).'],
        outlets=['signal - the left channel.', 'signal - the right channel (each drop is panned at random).'],
        about='[dripple~] is a stochastic model of water drops: each drop retunes and strikes three resonators '
              'whose pitches glide upward while it rings, panned at random between the two outlets. Every '
              'inlet takes numbers or signals (a signal is read once per block).',
        setup='Spacing and spread sound as 0.25 in a new dripple~ although it holds 0.9: this patch sends 0.25 '
              'when it opens, so the boxes show what you hear.',
        chain='dripple~ is loud: peaks of 25 to 40 here, over 100 elsewhere. [*~ 0.01] scales it.',
        phrase=[(4, 500), (20, 350), (60, 800), (10, 1200)], tempo=1500,
        densities=['all 4', 'all 20', 'all 60'],
        poly='Three copies of dripple~-voice in [clone], each seeded with its own number (seed 1, 2, 3) and '
             'tuned 300 Hz apart: three different rains. "all N" sends a density to every copy.'),
    'bowed~': dict(
        labels={'bow slope': 'slope', 'bow position': 'position', 'bow velocity': 'velocity',
                'vibrato frequency': 'vib-rate', 'vibrato depth': 'vib-depth'},
        inlets={
            'bow slope': 'float/signal - bow slope: a steeper friction curve, like more bow pressure.',
            'bow position': 'float/signal - bow position: the share of the string between bow and bridge.',
            'bow velocity': 'float/signal - bow velocity: 0 lifts the bow and the string rings out.',
            'vibrato frequency': 'float/signal - vibrato rate in Hz.',
            'vibrato depth': 'float/signal - vibrato depth, a share of the string\'s length.',
            'frequency': 'float/signal - string frequency in Hz. The string does not sound at this frequency '
                         '(mostly 1.2 to 1.3 times higher): [bowed.mtof] gives the frequency, bow position '
                         'and bow velocity that sound a MIDI note in tune.',
        },
        first_inlet=[],
        outlets=['signal - the string through its body filter.'],
        about='[bowed~] is a physical model of a bowed string: a friction curve couples the bow to the string, '
              'a vibrato varies its length and a body filter shapes the sound. Every inlet takes numbers or '
              'signals (a signal is read once per block).',
        setup='A new bowed~ bows as soon as DSP is on, with a vibrato: this patch sets bow velocity and '
              'vibrato depth to 0. It sounds 1.2 to 1.3 times higher than its frequency inlet: '
              '[bowed.mtof] tunes it.',
        chain='',
        notes=[57, 59, 60, 62, 64, 62, 60, 59], tempo=600, pluck=False,
        chords=['57 0, 64 0, 69 0, 57 100, 64 100, 69 100', '57 0, 64 0, 69 0'],
        poly='[poly] hands each note to one of four copies of bowed~-voice in [clone]: each bows its own '
             '[bowed~] in tune through [bowed.mtof], and a note-off lifts its bow. The chord ends its own '
             'notes before it starts them, so a second click does not hold a note twice (one note-off would '
             'leave the other bowing).'),
}
# Values the help sends at load after the values at creation: where a new
# instance does not sound, or sounds otherwise than its stored number says.
STARTUP = {'mandolin~': {'damping': 0.99, 'excitation rate': 1.0},
           'dripple~': {'spacing': 0.25, 'spread': 0.25},
           'bowed~': {'bow velocity': 0.0, 'vibrato depth': 0.0}}
SEE_ALSO = ['mtof', 'clone', 'line~', 'hip~']
# How long the bowed~ help's MIDI-note path bows a note before lifting the
# bow (its phrase plays one every 0.6 s).
NOTE_SECONDS = 0.4
ORDINALS = ['1st', '2nd', '3rd', '4th', '5th', '6th', '7th', '8th']


def escape(text):
    return text.replace('\\', '\\\\').replace('$', '\\$').replace(';', ' \\;').replace(',', ' \\,')


def lines_of(text, width):
    """How many lines Pd wraps a comment of `width` characters into (about)."""
    words, lines, used = text.split(), 1, 0
    for w in words:
        if used and used + 1 + len(w) > width:
            lines, used = lines + 1, len(w)
        else:
            used += (1 if used else 0) + len(w)
    return lines


class Canvas:
    """A Pd canvas built box by box; boxes are numbered as Pd counts them
    (a subpatch is one box of its parent)."""

    def __init__(self, width, height, name=None, x=40, y=40):
        if name is None:
            self.head = '#N canvas %d %d %d %d 12;' % (x, y, width, height)
        else:
            self.head = '#N canvas %d %d %d %d %s 0;' % (x, y, width, height, name)
        self.boxes, self.lines = [], []

    def add(self, text):
        self.boxes.append(text)
        return len(self.boxes) - 1

    def obj(self, x, y, text, width=None):
        return self.add('#X obj %d %d %s%s;' % (x, y, escape(text), ', f %d' % width if width else ''))

    def msg(self, x, y, text):
        return self.add('#X msg %d %d %s;' % (x, y, ' '.join(escape(text).split())))

    def text(self, x, y, text, width=60):
        assert ';' not in text, 'a semicolon breaks a comment in Pd: ' + text
        return self.add('#X text %d %d %s, f %d;' % (x, y, escape(text), width))

    def number(self, x, y, low, high, receive='-', width=5):
        """A number box; with a receive name it shows (and passes on) what is sent there."""
        return self.add('#X floatatom %d %d %d %g %g 0 - %s - 0;' % (x, y, width, low, high, escape(receive)))

    def toggle(self, x, y, receive='empty'):
        return self.add('#X obj %d %d tgl 19 0 empty %s empty 17 7 0 10 #dfdfdf #000000 #000000 0 1;'
                        % (x, y, escape(receive)))

    def rule(self, x, y, width, thickness=1, label='empty', color='#000000'):
        """A line of a canvas, as Pd's help patches draw them (with a label: a
        heading of the reference)."""
        size = 18 if thickness == 5 else 12
        return self.add('#X obj %d %d cnv %d %d %d empty empty %s 8 %d 0 13 %s #000000 0;'
                        % (x, y, thickness, width, thickness, label, size, color))

    def subpatch(self, x, y, canvas, name):
        self.boxes.append('\n'.join([canvas.head] + canvas.boxes + canvas.lines + ['#X restore %d %d pd %s;'
                                                                                  % (x, y, name)]))
        return len(self.boxes) - 1

    def connect(self, a, ao, b, bi):
        self.lines.append('#X connect %d %d %d %d;' % (a, ao, b, bi))

    def source(self):
        return '\n'.join([self.head] + self.boxes + self.lines) + '\n'


def object_width(inlets):
    """Characters of the object box: wide enough to set each inlet under its
    own number box."""
    return 67 if inlets > 4 else 50


def inlet_x(x, chars, count, i):
    """Where inlet i of a box `chars` characters wide starts."""
    width = chars * FONT_WIDTH + 4
    return x + (0 if count < 2 else round(i * (width - 7) / (count - 1)))


def reference(name, f, t):
    """The [pd reference] subpatch of an instrument: each inlet, the outlets,
    the argument."""
    inlets = [(t['first_inlet'] if i == 0 else []) + [t['inlets'][inlet] + ' %g at creation.' % f['inlets'][i][1]]
              for i, (inlet, *_rest) in enumerate(f['inlets'])]
    return reference_canvas(name, f['summary'], inlets, t['outlets'],
                            '1) float - optional and ignored: every inlet starts at its value at creation.',
                            'the instruments\' description')


def reference_canvas(name, summary, inlets, outlets, argument, source):
    """A [pd reference] subpatch: for each inlet the lines on it, a line per
    outlet, the argument (or None for an object that takes none)."""
    width = 560
    r = Canvas(width + 30, 100, 'reference', 100, 60)
    r.obj(28, 14, name)
    r.text(40 + FONT_WIDTH * len(name), 14, '- ' + summary, 60)
    y = 44
    r.rule(9, y, width, 5, 'INLETS:' if len(inlets) > 1 else 'INLET:', '#202020')
    y += 30
    for i, items in enumerate(inlets):
        r.rule(11, y, width, 1, ORDINALS[i] + ':', '#7c7c7c')
        y += 8
        for item in items:
            r.text(60, y, item, 70)
            y += 17 * lines_of(item, 70) + 4
        y += 8
    r.rule(9, y, width, 2, 'OUTLETS:' if len(outlets) > 1 else 'OUTLET:', '#202020')
    y += 24
    for j, what in enumerate(outlets):
        if len(outlets) > 1:
            r.rule(11, y, width, 1, ORDINALS[j] + ':', '#7c7c7c')
            y += 8
        r.text(60, y, what, 70)
        y += 17 * lines_of(what, 70) + 12
    if argument:
        r.rule(9, y, width, 2, 'ARGUMENT:', '#202020')
        y += 24
        r.text(60, y, argument, 72)
        y += 34
    r.rule(8, y, width, 5, 'empty', '#202020')
    y += 20
    r.text(28, y, 'This help patch is written by tools/make_pd_help.py from %s.' % source, 72)
    r.head = r.head.replace(' 100 reference', ' %d reference' % (y + 40))
    return r


def voice(name, f):
    """The abstraction the help's [clone] plays: one instance per copy."""
    v = Canvas(560, 440)
    stem = name.rstrip('~')
    if name == 'dripple~':
        v.text(20, 10, 'A voice of dripple~-help\'s [clone]: copy N rains with seed N, tuned N x 300 Hz. '
                       'A number at the inlet is the drop density.', 60)
        inlet = v.obj(20, 70, 'inlet')
        start = v.obj(120, 70, 'loadbang')
        number = v.obj(120, 100, 'f $1')
        base = v.obj(220, 140, '* 300')
        seed = v.msg(120, 140, 'seed $1')
        obj = v.obj(20, 190, name, object_width(4))
        v.connect(inlet, 0, obj, 0)
        v.connect(start, 0, number, 0)
        v.connect(number, 0, seed, 0)
        v.connect(number, 0, base, 0)
        v.connect(seed, 0, obj, 0)
        v.connect(base, 0, obj, 1)
        for j in range(2):
            x = inlet_x(20, object_width(4), 2, j)
            scale = v.obj(x, 230, '*~ 0.01')
            out = v.obj(x, 270, 'outlet~')
            v.connect(obj, j, scale, 0)
            v.connect(scale, 0, out, 0)
        return v
    count = len(f['inlets'])
    chars = object_width(count)
    index = {inlet[0]: i for i, inlet in enumerate(f['inlets'])}
    v.text(20, 10, 'A voice of %s-help\'s [clone]: a list of a MIDI note and a velocity. %s'
           % (name, 'A note-on plucks the strings at that velocity, a note-off (velocity 0) damps them.'
              if name == 'mandolin~' else 'A note-on bows the string in tune, a note-off (velocity 0) lifts '
              'the bow. The voice starts silent, with no vibrato.'), 60)
    inlet = v.obj(20, 60, 'inlet')
    unpack = v.obj(20, 90, 'unpack f f')
    on = v.obj(110, 120, '!= 0')
    gate = v.obj(20, 150, 'spigot')
    tune = v.obj(20, 180, '%s.mtof' % stem)
    obj = v.obj(20, 300, name, chars)
    v.connect(inlet, 0, unpack, 0)
    v.connect(unpack, 1, on, 0)
    v.connect(on, 0, gate, 1)
    v.connect(unpack, 0, gate, 0)
    v.connect(gate, 0, tune, 0)
    start = v.obj(300, 60, 'loadbang')
    # The velocity comes first (unpack sends right to left): a note-on's
    # velocity readies the string, then its note tunes it; everything takes
    # effect together at the next block.
    velocity = v.obj(110, 150, 'sel 0')
    v.connect(unpack, 1, velocity, 0)
    if name == 'mandolin~':
        freq = index['frequency']
        heard = v.obj(20, 210, 't f f')
        v.connect(tune, 0, heard, 0)
        v.connect(heard, 0, obj, freq)
        # A note-on: its amplitude, the strings ringing again, the pluck.
        scale = v.obj(160, 180, '/ 127')
        split = v.obj(160, 210, 't b b f')
        v.connect(velocity, 1, scale, 0)
        v.connect(scale, 0, split, 0)
        v.connect(split, 2, obj, 0)
        ring = v.msg(inlet_x(20, chars, count, index['damping']), 250, '0.99')
        v.connect(split, 1, ring, 0)
        v.connect(split, 0, obj, 0)
        v.connect(ring, 0, obj, index['damping'])
        # A note-off damps the strings to fall 60 dB within 40 ms, as the
        # LV2 plug-in's released notes do: a loop gain of 1/1000 over the
        # periods in that time.
        last = v.obj(300, 210, 'f')
        v.connect(heard, 1, last, 1)
        v.connect(velocity, 0, last, 0)
        damp = v.obj(300, 240, 'expr pow(10, -3 / (0.04 * $f1))')
        v.connect(last, 0, damp, 0)
        v.connect(damp, 0, obj, index['damping'])
        # A new mandolin~ would sound its pluck table as soon as DSP starts:
        # the voice holds its amplitude at 0 until the first note-on.
        for inlet_index, value in ((0, 0), (index['excitation rate'], 1)):
            m = v.msg(inlet_x(20, chars, count, inlet_index) + (60 if inlet_index == 0 else 0), 270, '%g' % value)
            v.connect(start, 0, m, 0)
            v.connect(m, 0, obj, inlet_index)
        v.connect(start, 0, ring, 0)
        hip = v.obj(20, 340, 'hip~ 5')
        v.connect(obj, 0, hip, 0)
        out = v.obj(20, 370, 'outlet~')
        v.connect(hip, 0, out, 0)
    else:
        for outlet, inlet_index in ((0, index['frequency']), (1, index['bow position']),
                                    (2, index['bow velocity'])):
            v.connect(tune, outlet, obj, inlet_index)
        # The slope goes through [line]: a note-on sets it back at once, a
        # note-off raises it to its top over 23 ms (all at once it would kick
        # the string up), where the bow barely touches the string and it
        # rings on its own losses, as the LV2 plug-in's released notes do.
        slope = index['bow slope']
        low, top = f['inlets'][slope][1], f['inlets'][slope][3]
        bowing = v.msg(200, 180, '%g' % low)
        v.connect(velocity, 1, bowing, 0)
        lift = v.msg(300, 180, '%g 23' % top)
        v.connect(velocity, 0, lift, 0)
        ramp = v.obj(200, 220, 'line 0 1')
        v.connect(bowing, 0, ramp, 0)
        v.connect(lift, 0, ramp, 0)
        v.connect(ramp, 0, obj, slope)
        still = v.msg(inlet_x(20, chars, count, index['bow velocity']), 250, '0')
        v.connect(start, 0, still, 0)
        v.connect(velocity, 0, still, 0)
        v.connect(still, 0, obj, index['bow velocity'])
        v.text(inlet_x(20, chars, count, index['bow velocity']) + 30, 250, 'lift the bow', 14)
        calm = v.msg(inlet_x(20, chars, count, index['vibrato depth']), 270, '0')
        v.connect(start, 0, calm, 0)
        v.connect(calm, 0, obj, index['vibrato depth'])
        v.text(inlet_x(20, chars, count, index['vibrato depth']) + 30, 270, 'no vibrato', 12)
        out = v.obj(20, 340, 'outlet~')
        v.connect(obj, 0, out, 0)
    return v


def polyphony(name, t, outlets):
    """The [pd polyphony] subpatch: [clone] of the voice abstraction."""
    p = Canvas(560, 330, 'polyphony', 120, 100)
    p.text(20, 10, t['poly'], 70)
    y = 20 + 17 * lines_of(t['poly'], 70) + 10
    if name == 'dripple~':
        x = 20
        msgs = []
        for text in t['densities']:
            msgs.append(p.msg(x, y, text))
            x += 30 + FONT_WIDTH * len(text)
        clone = p.obj(20, y + 60, 'clone -s 1 %s-voice 3' % name)
        for m in msgs:
            p.connect(m, 0, clone, 0)
    else:
        x = 20
        msgs = []
        for text in t['chords']:
            msgs.append(p.msg(x, y, text))
            x += 40 + FONT_WIDTH * len(text)
        poly = p.obj(20, y + 50, 'poly 4 1')
        pack = p.obj(20, y + 80, 'pack f f f')
        clone = p.obj(20, y + 110, 'clone -s 1 %s-voice 4' % name)
        for m in msgs:
            p.connect(m, 0, poly, 0)
        for j in range(3):
            p.connect(poly, j, pack, j)
        p.connect(pack, 0, clone, 0)
    for j in range(outlets):
        out = p.obj(20 + 110 * j, y + 160, 'outlet~')
        p.connect(clone, j, out, 0)
    p.text(260, y + 160, 'to the level control of the help patch', 30)
    return p


def init(name, f, t):
    """The [pd init] subpatch: at load every number box shows its inlet's
    value at creation, then the help's own start-up values; the level
    starts low; the phrase's tables are filled."""
    inlets = f['inlets']
    p = Canvas(520, 300, 'init', 160, 120)
    start = p.obj(20, 20, 'loadbang')
    local = p.obj(20, 50, 'f $0')
    p.connect(start, 0, local, 0)
    p.text(100, 50, '$0 of the help patch, which a message box cannot read itself', 40)
    values = [(i, v[1]) for i, v in enumerate(inlets)]
    values += [(next(i for i, x in enumerate(inlets) if x[0] == n), v) for n, v in STARTUP[name].items()]
    setup = p.msg(20, 100, ''.join('; $1-in%d %g ' % (i, v) for i, v in values) + '; $1-level 0.2')
    p.connect(local, 0, setup, 0)
    x = 200
    for table, numbers in t['tables']:
        p.obj(x, 150, 'table $0-%s %d' % (table, len(numbers)))
        fill = p.msg(x, 100, '; $1-%s 0 %s' % (table, ' '.join('%g' % n for n in numbers)))
        p.connect(local, 0, fill, 0)
        x += 150
    return p


def help_patch(name, f, t):
    inlets = f['inlets']
    count, outlets = len(inlets), len(f['outlets'])
    c = Canvas(CANVAS_WIDTH, CANVAS_HEIGHT)
    right = CANVAS_WIDTH - 14
    index = {inlet[0]: i for i, inlet in enumerate(inlets)}

    # Header: the object and what it is, the reference, a rule, what it does.
    c.obj(28, 14, name)
    c.text(40 + FONT_WIDTH * len(name), 14, '- ' + f['summary'], 46)
    c.subpatch(right - 170, 14, reference(name, f, t), 'reference')
    c.text(right - 68, 14, '<= click', 10)
    c.rule(7, 48, right - 7)
    c.text(28, 58, t['about'], 96)
    c.text(right - 330, 126, 'DSP on, off:', 14)
    c.msg(right - 220, 120, '; pd dsp 1')
    c.msg(right - 120, 120, '; pd dsp 0')

    # The example: a number box above each inlet (its range and unit above
    # it), the messages to the left inlet in a column of their own.
    ox, oy = 150, 270
    chars = object_width(count)
    boxes = []
    for i, (inlet, creation, lo, hi, _, unit) in enumerate(inlets):
        x = inlet_x(ox, chars, count, i)
        label = t['labels'].get(inlet, inlet)
        c.text(x, oy - 90, '%s %g-%g%s' % (label, lo, hi, ' ' + unit if unit else ''), 12)
        boxes.append(c.number(x, oy - 45, lo, hi, '$0-in%d' % i, 6))
    obj = c.obj(ox, oy, name, chars)
    for i, b in enumerate(boxes):
        if not (i == 0 and name in ('mandolin~', 'bowed~')):
            c.connect(b, 0, obj, i)
    if name == 'bowed~':
        # The slope reaches the object through [line], which the MIDI-note
        # path's note-off ramps to the top (the bow lifted) and a number
        # from the box sets at once.
        slope = index['bow slope']
        c.text(28, 150, 'the bow\'s lift:', 16)
        lift = c.obj(28, 190, 'r $0-lift')
        ramp = c.obj(28, 225, 'line 0 1')
        c.connect(boxes[slope], 0, ramp, 0)
        c.connect(lift, 0, ramp, 0)
        c.connect(ramp, 0, obj, slope)
    if f['message']:
        # bang, and the named message with a number box for its number.
        message, lo, hi = f['message']
        c.text(28, 125, 'to the left inlet:', 18)
        number = c.number(28, 150, lo, hi, '-', 4)
        named = c.msg(28, 180, '%s $1' % message)
        c.connect(number, 0, named, 0)
        c.connect(named, 0, obj, 0)
        bx = max(90, 28 + FONT_WIDTH * len('%s $1' % message) + 24)
        bang = c.msg(bx, 180, 'bang')
        if t.get('pluck'):
            c.connect(c.obj(bx, 150, 'r $0-pluck'), 0, bang, 0)
            # A pluck sends the amplitude box's value, then the bang. Until
            # the first one the object holds amplitude 0: a new mandolin~
            # sounds its pluck table as soon as DSP starts.
            order = c.obj(bx, 208, 't b b')
            held = c.obj(bx, 240, 'f')
            c.connect(bang, 0, order, 0)
            c.connect(order, 1, held, 0)
            c.connect(order, 0, obj, 0)
            c.connect(boxes[0], 0, held, 1)
            c.connect(held, 0, obj, 0)
            start = c.obj(28, 208, 'loadbang')
            zero = c.msg(28, 240, '0')
            c.connect(start, 0, zero, 0)
            c.connect(zero, 0, obj, 0)
        else:
            c.connect(bang, 0, obj, 0)

    # mandolin~'s DC filter, dripple~'s scaling; the level, dac~ and the
    # [clone] example, which joins at the level.
    sources = [(obj, j) for j in range(outlets)]
    y = oy + 35
    if name == 'mandolin~':
        hip = c.obj(ox, y, 'hip~ 5')
        c.connect(obj, 0, hip, 0)
        sources = [(hip, 0)]
        c.text(ox + 70, y, t['chain'], 40)
    elif name == 'dripple~':
        sources = []
        for j in range(outlets):
            s = c.obj(inlet_x(ox, chars, outlets, j), y, '*~ 0.01')
            c.connect(obj, j, s, 0)
            sources.append((s, 0))
        c.text(ox + 70, y, t['chain'], 38)
    level = c.number(28, oy + 35, 0, 1, '$0-level', 5)
    c.text(80, oy + 35, 'level', 8)
    ramp = c.obj(28, oy + 65, 'pack 0 50')
    line = c.obj(28, oy + 95, 'line~')
    c.connect(level, 0, ramp, 0)
    c.connect(ramp, 0, line, 0)
    poly = c.subpatch(270, oy + 88, polyphony(name, t, outlets), 'polyphony')
    c.text(380, oy + 88, '<= polyphony with [clone]', 14)
    gains = []
    for j, (s, so) in enumerate(sources):
        g = c.obj(inlet_x(ox, chars, outlets, j) if outlets > 1 else ox, oy + 130, '*~')
        c.connect(s, so, g, 0)
        c.connect(poly, j, g, 0)
        c.connect(line, 0, g, 1)
        gains.append(g)
    dac = c.obj(ox, oy + 175, 'dac~')
    for ch in range(2):
        c.connect(gains[min(ch, len(gains) - 1)], 0, dac, ch)

    # The phrase on a toggle; the MIDI-note path.
    py = oy + 220
    c.rule(7, py - 10, right - 7)
    c.text(28, py, 'play a phrase:', 16)
    tg = c.toggle(28, py + 24, '$0-play')
    metro = c.obj(28, py + 50, 'metro %d' % t['tempo'])
    c.connect(tg, 0, metro, 0)
    counter = c.obj(28, py + 76, 'f')
    inc = c.obj(64, py + 76, '+ 1')
    c.connect(metro, 0, counter, 0)
    c.connect(counter, 0, inc, 0)
    c.connect(inc, 0, counter, 1)
    steps = len(t['notes']) if t.get('notes') else len(t['phrase'])
    wrap = c.obj(28, py + 102, 'mod %d' % steps)
    c.connect(counter, 0, wrap, 0)
    if t.get('notes'):
        t['tables'] = [('phrase', t['notes'])]
        read = c.obj(28, py + 128, 'tabread $0-phrase')
        c.connect(wrap, 0, read, 0)
        c.connect(read, 0, c.obj(28, py + 154, 's $0-note'), 0)
        c.text(210, py, 'or a MIDI note:', 16)
        note = c.number(210, py + 24, 0, 127, '$0-note', 4)
        tune_name = '%s.mtof' % name.rstrip('~')
        if t['pluck']:
            split = c.obj(210, py + 50, 't b f')
            c.connect(note, 0, split, 0)
            tune = c.obj(243, py + 76, tune_name)
            c.connect(split, 1, tune, 0)
            c.connect(tune, 0, c.obj(243, py + 102, 's $0-in%d' % index['frequency']), 0)
            c.connect(split, 0, c.obj(210, py + 128, 's $0-pluck'), 0)
            c.text(350, py + 50, 'the frequency for the note, then a pluck', 20)
        else:
            # A note: [bowed.mtof]'s frequency, bow position and bow
            # velocity, the slope box's value again (it bangs the box, which
            # sets the [line] at once); NOTE_SECONDS later the bow lifts:
            # velocity 0, the slope up to its top over 23 ms.
            slope = index['bow slope']
            split = c.obj(210, py + 50, 't f b b')
            c.connect(note, 0, split, 0)
            tune = c.obj(210, py + 76, tune_name)
            c.connect(split, 0, tune, 0)
            again = c.obj(300, py + 76, 's $0-in%d' % slope)
            c.connect(split, 2, again, 0)
            for k, inlet in enumerate(('frequency', 'bow position', 'bow velocity')):
                c.connect(tune, k, c.obj(210 + 70 * k, py + 102, 's $0-in%d' % index[inlet]), 0)
            later = c.obj(400, py + 76, 'delay %d' % round(1000 * NOTE_SECONDS))
            c.connect(split, 1, later, 0)
            lift = c.obj(430, py + 102, 't b b')
            c.connect(later, 0, lift, 0)
            still = c.msg(430, py + 128, '0')
            up = c.msg(460, py + 128, '%g 23' % inlets[slope][3])
            c.connect(lift, 1, still, 0)
            c.connect(lift, 0, up, 0)
            c.connect(still, 0, c.obj(350, py + 154, 's $0-in%d' % index['bow velocity']), 0)
            c.connect(up, 0, c.obj(430, py + 154, 's $0-lift'), 0)
            c.text(330, py, 'bows the note in tune for %g s, then lifts the bow' % NOTE_SECONDS, 24)
    else:
        density, base = zip(*t['phrase'])
        t['tables'] = [('density', density), ('base', base)]
        for k, (table, inlet) in enumerate((('density', 'drop density'), ('base', 'base frequency'))):
            read = c.obj(28 + 170 * k, py + 128, 'tabread $0-%s' % table)
            c.connect(wrap, 0, read, 0)
            c.connect(read, 0, c.obj(28 + 170 * k, py + 154, 's $0-in%d' % index[inlet]), 0)
        c.text(210, py, 'drop density and base frequency, one pair every %g s (density 4 makes about 7 '
               'drops a second at 44.1 kHz, 20 about 28, 60 about 82)' % (t['tempo'] / 1000), 27)
    c.subpatch(right - 190, py + 24, init(name, f, t), 'init')
    c.text(right - 190, py + 50, t['setup'], 26)

    # See also, the version.
    sy = CANVAS_HEIGHT - 30
    c.rule(7, sy - 10, right - 7)
    c.text(20, sy, 'see also:', 10)
    x = 100
    for other in [o for o in ('mandolin~', 'dripple~', 'bowed~') if o != name] + SEE_ALSO:
        c.obj(x, sy, other)
        x += FONT_WIDTH * len(other) + 18
    c.text(right - 190, sy, 'updated for Pd version %s' % PD_VERSION, 28)
    return c


# The note objects: what a musician reads about each, the instrument it
# tunes, and its outlets' labels.
NOTE_TEXTS = {
    'mandolin.mtof': dict(
        instrument='mandolin~',
        summary='a MIDI note to mandolin~\'s frequency, in tune',
        about='[mandolin.mtof] takes the place of [mtof] before mandolin~\'s frequency inlet. The strings sound '
              'a little lower than that inlet\'s frequency: this object gives the value that sounds the note at '
              'its equal-tempered pitch (A4 = 440 Hz) at Pd\'s sample rate, for a string plucked at rest. A bend '
              'is a fractional note. No value goes beyond a quarter of the sample rate (the top notes in tune '
              'would ask for more).',
        outlets=['float - the value for mandolin~\'s frequency inlet in Hz, at most a quarter of the sample '
                 'rate.'],
        labels=['frequency inlet (Hz)'],
        compare='[mtof]: the equal-tempered pitch itself, which [mandolin.mtof] sounds on mandolin~.'),
    'bowed.mtof': dict(
        instrument='bowed~',
        summary='a MIDI note to bowed~\'s frequency, bow position and bow velocity, in tune',
        about='[bowed.mtof] takes the place of [mtof] before bowed~. The string sounds 1.2 to 1.3 times higher '
              'than its frequency inlet, by how it is bowed: this object gives the frequency, bow position and '
              'bow velocity that sound the note at its equal-tempered pitch (A4 = 440 Hz) at Pd\'s sample rate, '
              'with the bow slope at 0.5, no vibrato, and the string at rest when the note starts. A bend is a '
              'fractional note. No frequency goes beyond a quarter of the sample rate.',
        outlets=['float - the value for bowed~\'s frequency inlet in Hz, at most a quarter of the sample rate.',
                 'float - the value for bowed~\'s bow position inlet.',
                 'float - the value for bowed~\'s bow velocity inlet.'],
        labels=['frequency inlet (Hz)', 'bow position', 'bow velocity'],
        compare='[mtof]: the equal-tempered pitch itself, which [bowed.mtof] sounds on bowed~.'),
}
NOTE_CANVAS_HEIGHT = 440


def note_help(name, t):
    """The help patch of a note object: the object and what it is, its
    reference, a note in and the values out, [mtof] beside it."""
    c = Canvas(CANVAS_WIDTH, NOTE_CANVAS_HEIGHT)
    right = CANVAS_WIDTH - 14
    c.obj(28, 14, name)
    c.text(40 + FONT_WIDTH * len(name), 14, '- ' + t['summary'], 46)
    inlet = ['float - a MIDI note, fractional for a bend (0 to 127, and two semitones above).']
    ref = reference_canvas(name, t['summary'], [inlet], t['outlets'], None, 'its texts')
    c.subpatch(right - 170, 14, ref, 'reference')
    c.text(right - 68, 14, '<= click', 10)
    c.rule(7, 48, right - 7)
    c.text(28, 58, t['about'], 96)

    y = 80 + 17 * lines_of(t['about'], 96)
    c.text(28, y, 'a MIDI note:', 14)
    x = 140
    notes = []
    for text in ('45', '57', '69', '69.5', '81'):
        notes.append(c.msg(x, y, text))
        x += 30 + FONT_WIDTH * len(text)
    note = c.number(28, y + 30, 0, 129, '-', 5)
    for m in notes:
        c.connect(m, 0, note, 0)
    count = len(t['outlets'])
    chars = 30 if count > 1 else 16
    obj = c.obj(28, y + 70, name, chars)
    c.connect(note, 0, obj, 0)
    for j, label in enumerate(t['labels']):
        x = inlet_x(28, chars, count, j)
        out = c.number(x, y + 110, 0, 0, '-', 8)
        c.connect(obj, j, out, 0)
        c.text(x, y + 140, label, 14)
    equal = c.obj(400, y + 70, 'mtof')
    c.connect(note, 0, equal, 0)
    c.connect(equal, 0, c.number(400, y + 110, 0, 0, '-', 8), 0)
    c.text(400, y + 140, t['compare'], 40)
    c.text(28, y + 190, 'To play: [%s]\'s help patch has a MIDI-note path and a [clone] of voices that play '
           'through [%s].' % (t['instrument'], name), 96)

    sy = NOTE_CANVAS_HEIGHT - 30
    c.rule(7, sy - 10, right - 7)
    c.text(20, sy, 'see also:', 10)
    x = 100
    for other in [t['instrument']] + [o for o in NOTE_TEXTS if o != name] + ['mtof']:
        c.obj(x, sy, other)
        x += FONT_WIDTH * len(other) + 18
    c.text(right - 190, sy, 'updated for Pd version %s' % PD_VERSION, 28)
    return c


def patches(facts_path=FACTS):
    """{file name: text} of every patch the generator writes."""
    facts = read_facts(facts_path)
    out = {}
    for name in ('mandolin~', 'dripple~', 'bowed~'):
        t = dict(TEXTS[name])
        out['%s-help.pd' % name] = help_patch(name, facts[name], t).source()
        out['%s-voice.pd' % name] = voice(name, facts[name]).source()
    for name, t in NOTE_TEXTS.items():
        out['%s-help.pd' % name] = note_help(name, t).source()
    return out


def main():
    args = sys.argv[1:]
    facts_path = FACTS
    if args[:1] == ['--facts'] and len(args) > 1:
        facts_path, args = args[1], args[2:]
    check = bool(args) and args[0] == '--check'
    if check:
        args = args[1:]
    out = args[0] if args else os.path.join(ROOT, 'pd', 'help')
    written = patches(facts_path)
    if check:
        stale = [n for n, text in written.items()
                 if not os.path.exists(os.path.join(out, n)) or open(os.path.join(out, n)).read() != text]
        for n in stale:
            print('%s: not what tools/make_pd_help.py writes; run it again' % os.path.join(out, n))
        sys.exit(1 if stale else 0)
    os.makedirs(out, exist_ok=True)
    for n, text in written.items():
        with open(os.path.join(out, n), 'w') as f:
            f.write(text)


if __name__ == '__main__':
    main()
