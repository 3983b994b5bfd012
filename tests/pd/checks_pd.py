#!/usr/bin/env python3
"""Checks of the Pd externals in Pd itself (pd -nogui -batch -noaudio).

usage:
  checks_pd.py adapter PD PROBE_DIR   the adapter, through the probe~ fixture
  checks_pd.py input PD PD_DIR        bad input to every inlet of every object
  checks_pd.py help PD PD_DIR         every help patch opens cleanly (the note objects' too)
  checks_pd.py instances PD PD_DIR    64 instances of each object in one patch
  checks_pd.py install PD BUILD_DIR CMAKE
                                      cmake --install puts them where Pd finds them
  checks_pd.py installed PD DIR       Pd finds them with no path, installed by hand
                                      in DIR/OBJECT/ (DIR a folder Pd searches)
"""
import glob, math, os, re, struct, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pdpatch import Patch, Timeline, end_message, read_recording, run_pd

failures = []


def check(condition, what, console=''):
    if not condition:
        failures.append(what)
        print('FAIL: %s' % what + ('\n' + console if console else ''))
    return condition


def floats(frames, channel):
    return [struct.unpack('<f', f[channel])[0] for f in frames]


def errors_in(console):
    return [l for l in console.splitlines() if 'error' in l.lower() or "couldn't create" in l]


def adapter(pd, probe_dir):
    """probe~: outlet 0 carries inlet 0's control value per vector, outlet 1
    inlet 1's stored number (or its own vector while inlet 1 has a signal);
    it prints its connection flags at every "dsp" and the atoms of "poke"."""
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, 'probe.wav')
        tl = Timeline(64 * 8, wav)
        probe = tl.p.obj('probe~')
        tl.record(probe, 0)
        tl.record(probe, 1)
        # Numbers before audio reach the handler before "dsp"; the last of
        # several within a block stands; the same number twice is one number.
        tl.send(0, '0.25', probe, 1)
        tl.send(0, '0.5', probe, 1)
        tl.send(0, '3', probe, 0)
        tl.send(128, '0.75', probe, 1)
        tl.send(128, '0.75', probe, 1)
        tl.send(256, '-2', probe, 0)
        tl.send(256, '-3e38', probe, 1)
        tl.send(384, 'poke 1 foo 2.5', probe, 0)
        tl.send(384, 'poke ' + ' '.join(['1'] * 40000), probe, 0)
        tl.send(384, 'bang', probe, 0)
        tl.write(os.path.join(tmp, 'probe.pd'))
        status, console = run_pd(pd, os.path.join(tmp, 'probe.pd'), [probe_dir])
        check(status == 0, 'probe~ patch ran', console)
        frames = read_recording(wav)
        check(len(frames) == 512, 'probe~ recorded 512 frames (got %d)' % len(frames), console)
        out0, out1 = floats(frames, 0), floats(frames, 1)
        want0 = [3.0] * 256 + [-2.0] * 256
        want1 = [0.5] * 128 + [0.75] * 128 + [struct.unpack('<f', struct.pack('<f', -3e38))[0]] * 256
        check(out0 == want0, 'inlet 0 numbers take effect at their block', console)
        check(out1 == want1, 'inlet 1 numbers take effect at their block, the last one standing: %s'
              % sorted(set(out1)), console)
        lines = console.splitlines()
        check('probe: created at 44100 Hz' in lines, 'creation line and sys_getsr', console)
        check('probe: dsp 44100 connected 0 0' in lines, '"dsp" with the rate and no connections', console)
        check('probe: poke float 1 symbol float 2.5' in lines, 'list atoms reach the object', console)
        check(any('poke: too many arguments (40000, at most 32767)' in l for l in lines),
              'a list beyond a 16-bit count is refused with an error', console)
        check(not any(l.startswith('probe: poke float 1 float 1 float 1') for l in lines),
              'the refused list does not reach the object', console)
        check('probe: bang after 6 vectors of 64' in lines, 'bang reaches the object', console)

    # Connection flags: signals into inlet 1, two into inlet 0 (counted as two).
    for signals, want in (([], '0 0'), ([1], '0 1'), ([0, 0], '2 0'), ([0, 1], '1 1')):
        with tempfile.TemporaryDirectory() as tmp:
            p = Patch()
            probe = p.obj('probe~')
            for inlet in signals:
                p.connect(p.obj('sig~ 1'), 0, probe, inlet)
            start = p.obj('loadbang')
            p.connect(start, 0, p.msg('; pd dsp 1; pd quit'), 0)
            p.write(os.path.join(tmp, 'c.pd'))
            status, console = run_pd(pd, os.path.join(tmp, 'c.pd'), [probe_dir])
            check('probe: dsp 44100 connected %s' % want in console.splitlines(),
                  'signals into inlets %s give the flags %s' % (signals, want), console)

    # Deleting an object runs the free routine; Pd carries on.
    with tempfile.TemporaryDirectory() as tmp:
        p = Patch()
        p.obj('probe~')
        p.obj('probe~ 7')  # a creation argument is accepted
        start = p.obj('loadbang')
        d = p.obj('delay 640 1 samp')
        p.connect(start, 0, p.msg('; pd dsp 1'), 0)
        p.connect(start, 0, d, 0)
        p.connect(d, 0, p.msg(end_message()), 0)
        p.write(os.path.join(tmp, 'c.pd'))
        status, console = run_pd(pd, os.path.join(tmp, 'c.pd'), [probe_dir])
        check(status == 0 and console.splitlines().count('probe: freed after 10 vectors') == 2,
              'both instances freed after 10 vectors', console)


OBJECTS = {'mandolin~': (6, 1, ['mic']), 'dripple~': (4, 2, ['seed']), 'bowed~': (6, 1, [])}
NOTE_OBJECTS = ['mandolin.mtof', 'bowed.mtof']


def bad_input(pd, pd_dir):
    """Symbols, lists, unknown messages, bang and NaN or infinite numbers and
    signals at every inlet: Pd's own errors or the objects' defined
    behaviour, never a crash, and every outlet sample stays finite."""
    for name, (inlets, outlets, messages) in OBJECTS.items():
        with tempfile.TemporaryDirectory() as tmp:
            wav = os.path.join(tmp, 'out.wav')
            tl = Timeline(64 * 40, wav)
            box = tl.p.obj(name)
            for j in range(outlets):
                tl.record(box, j)
            if name == 'mandolin~':
                for inlet, text in ((2, '0.99'), (4, '1'), (5, '440')):
                    tl.send(0, text, box, inlet)
                tl.send(0, 'bang', box, 0)
            nan, inf = tl.p.obj('expr sqrt(-1)'), tl.p.obj('expr 1e30*1e30')
            t = 64
            for inlet in range(inlets):
                for text in ('foo', 'symbol bar', 'list 1 2 3', '1 2', 'bang', 'mic foo', 'seed foo',
                             'mic 1e39', 'seed -1e39', 'list'):
                    tl.send(t, text, box, inlet)
                for source in (nan, inf):
                    trigger = tl.p.msg('bang')
                    tl.p.connect(tl.at(t), 0, trigger, 0)
                    tl.p.connect(trigger, 0, source, 0)
                    tl.p.connect(source, 0, box, inlet)
                t += 64
            for message in messages:
                tl.send(t, message, box, 0)
                tl.send(t, message + ' 1 foo nan', box, 0)
            # NaN and infinite signals into every inlet for a while.
            for inlet in range(inlets):
                sig = tl.p.obj('expr~ $v1*0+sqrt(-1)' if inlet % 2 else 'expr~ $v1*0+1e30*1e30')
                tl.p.connect(tl.p.obj('sig~ 1'), 0, sig, 0)
                tl.p.connect(sig, 0, box, inlet)
            tl.write(os.path.join(tmp, 'bad.pd'))
            status, console = run_pd(pd, os.path.join(tmp, 'bad.pd'), [pd_dir])
            check(status == 0, '%s: Pd ran the patch to its end' % name, console)
            try:
                frames = read_recording(wav)
            except (OSError, ValueError) as e:
                check(False, '%s: recording: %s' % (name, e), console)
                continue
            check(len(frames) == 64 * 40, '%s: the whole recording' % name, console)
            samples = [v for j in range(outlets) for v in floats(frames, j)]
            check(all(math.isfinite(v) for v in samples), '%s: every outlet sample is finite' % name)
            check(not any('couldn\'t create' in l for l in console.splitlines()), '%s: created' % name, console)


def statements(text):
    """The statements of a Pd file, each a list of its atoms (escaped
    semicolons, commas and dollars kept as written)."""
    out = []
    for statement in re.split(r'(?<!\\);\s*\n', text):
        if statement.strip():
            out.append(statement.split())
    return out


def box_count(text):
    """Boxes of a patch's top-level canvas, numbered as Pd counts them."""
    depth, count = 0, 0
    for atoms in statements(text):
        if atoms[0] == '#N' and atoms[1] == 'canvas':
            depth += 1
        elif atoms[:2] == ['#X', 'restore']:
            depth -= 1
            count += depth == 1
        elif depth == 1 and atoms[0] == '#X' and atoms[1] in ('obj', 'msg', 'text', 'floatatom', 'symbolatom',
                                                              'listbox'):
            count += 1
    return count


# Classes whose first argument is a name Pd resolves globally.
NAMED = {'s', 'send', 'r', 'receive', 's~', 'r~', 'send~', 'receive~', 'throw~', 'catch~', 'table', 'value', 'v',
         'tabread', 'tabread4', 'tabread~', 'tabread4~', 'tabwrite', 'tabwrite~', 'tabplay~', 'tabreceive~',
         'tabsend~', 'delwrite~', 'delread~', 'delread4~', 'vd~'}


def names_in(text):
    """Every send, receive, table and array name a patch uses."""
    names = set()
    for atoms in statements(text):
        if atoms[0] != '#X':
            continue
        kind, args = atoms[1], atoms[4:]
        if kind == 'obj' and args:
            cls = args[0]
            if cls in NAMED and len(args) > 1:
                names.add(args[1])
            elif cls == 'tgl' and len(args) > 4:
                names.update(args[3:5])
            elif cls == 'array' and len(args) > 2 and args[1] == 'define':
                names.add(args[2])
        elif kind in ('floatatom', 'symbolatom') and len(atoms) > 10:
            names.update(atoms[9:11])
        elif kind == 'msg':
            names.update(args[i + 1] for i, a in enumerate(args[:-1]) if a == '\\;')
        elif kind == 'array':
            names.add(atoms[2])
    return names - {'-', 'empty'}


def is_local(name):
    # $0 of the patch, or $1 in a message box fed by [f $0]
    return name.startswith('\\$0-') or name.startswith('\\$1-')


def help_names(pd_dir):
    """No help patch (nor the voice its [clone] plays) sends or receives on a
    global name but Pd's own "pd", and no two share a global name."""
    owners = {}
    for path in sorted(glob.glob(os.path.join(pd_dir, '*-help.pd')) + glob.glob(os.path.join(pd_dir, '*-voice.pd'))):
        for name in names_in(open(path).read()):
            if not is_local(name):
                owners.setdefault(name, []).append(os.path.basename(path))
    for name, patches in sorted(owners.items()):
        check(len(patches) == 1 or name == 'pd', 'the help patches %s share the global name "%s"'
              % (', '.join(patches), name))
        check(name == 'pd', '%s uses the global name "%s" (not $0-...)' % (', '.join(patches), name))


def help_patches(pd, pd_dir):
    patches = sorted(glob.glob(os.path.join(pd_dir, '*-help.pd')))
    check(sorted(os.path.basename(p) for p in patches) == sorted(n + '-help.pd' for n in list(OBJECTS) + NOTE_OBJECTS),
          'a help patch per object: %s' % patches)
    help_names(pd_dir)
    for patch in patches:
        name = os.path.basename(patch)[:-len('-help.pd')]
        if name in NOTE_OBJECTS:
            # A note object's help opens without an error, and its object
            # answers a note.
            with tempfile.TemporaryDirectory() as tmp:
                text = open(patch).read()
                n = box_count(text)
                text += ('#X obj 0 0 loadbang;\n#X msg 0 0 69;\n#X obj 0 0 %s;\n#X obj 0 0 print note;\n'
                         '#X obj 0 0 delay 10;\n#X msg 0 0 %s;\n' % (name, end_message().replace(';', '\\;')))
                for a, b in ((0, 1), (1, 2), (2, 3), (0, 4), (4, 5)):
                    text += '#X connect %d 0 %d 0;\n' % (n + a, n + b)
                copy = os.path.join(tmp, os.path.basename(patch))
                open(copy, 'w').write(text)
                status, console = run_pd(pd, copy, [pd_dir])
            check(status == 0 and not errors_in(console), '%s opens without an error' % name, console)
            check(any(l.startswith('note: ') for l in console.splitlines()), '%s answers a note' % name, console)
            continue
        # Opened as it is, it opens without an error line.
        with tempfile.TemporaryDirectory() as tmp:
            later = Patch()
            wait = later.obj('delay 10')  # once the finishing patch is open too
            later.connect(later.obj('loadbang'), 0, wait, 0)
            later.connect(wait, 0, later.msg(end_message()), 0)
            later.write(os.path.join(tmp, 'end.pd'))
            status, console = run_pd(pd, patch, [pd_dir], extra=['-open', os.path.join(tmp, 'end.pd')])
        check(status == 0 and not errors_in(console), '%s opens without an error' % name, console)
        if name != 'dripple~':
            check(len(console.splitlines()) >= 1, '%s greets' % name, console)
        # A copy with audio on and its phrase's toggle switched on from
        # inside (its names are its own) plays three seconds without an
        # error, and its phrase moves on.
        with tempfile.TemporaryDirectory() as tmp:
            text = open(patch).read()
            n = box_count(text)
            phrase = '\\$0-in0' if name == 'dripple~' else '\\$0-note'
            text += ('#X obj 0 0 loadbang;\n#X obj 0 0 f \\$0;\n#X msg 0 0 \\; pd dsp 1 \\; \\$1-play 1;\n'
                     '#X obj 0 0 delay 3000;\n#X msg 0 0 %s;\n#X obj 0 0 r %s;\n#X obj 0 0 print phrase;\n'
                     % (end_message().replace(';', '\\;'), phrase))
            for a, b in ((0, 1), (1, 2), (0, 3), (3, 4), (5, 6)):
                text += '#X connect %d 0 %d 0;\n' % (n + a, n + b)
            copy = os.path.join(tmp, os.path.basename(patch))
            open(copy, 'w').write(text)
            status, console = run_pd(pd, copy, [pd_dir])
        check(status == 0 and not errors_in(console), '%s plays its phrase without an error' % name, console)
        steps = set(l for l in console.splitlines() if l.startswith('phrase: '))
        check(len(steps) >= 2, '%s: the phrase plays several steps: %s' % (name, sorted(steps)), console)


def instances(pd, pd_dir):
    """64 instances of each object in one patch: all created, all running,
    and the first and the last, played alike, render alike."""
    greetings = {'mandolin~': "if you believe the mandolin is linear, i've got another one for ya...",
                 'bowed~': 'scritch, scritch, SCRITCH...'}
    for name, (inlets, outlets, _) in OBJECTS.items():
        with tempfile.TemporaryDirectory() as tmp:
            wav = os.path.join(tmp, 'out.wav')
            tl = Timeline(64 * 64, wav)
            boxes = [tl.p.obj(name) for _ in range(64)]
            for box in (boxes[0], boxes[-1]):
                for j in range(outlets):
                    tl.record(box, j)
            out = tl.p.obj('dac~')
            for box in boxes:
                tl.p.connect(box, 0, out, 0)
                if name == 'mandolin~':
                    for inlet, text in ((2, '0.99'), (4, '1'), (5, '330')):
                        tl.send(0, text, box, inlet)
                    tl.send(0, 'bang', box, 0)
            tl.write(os.path.join(tmp, 'many.pd'))
            status, console = run_pd(pd, os.path.join(tmp, 'many.pd'), [pd_dir])
            check(status == 0 and not errors_in(console), '%s: 64 instances ran' % name, console)
            if name in greetings:
                check(console.splitlines().count(greetings[name]) == 64, '%s: 64 greetings' % name)
            frames = read_recording(wav)
            first = [f[:outlets] for f in frames]
            check(len(frames) == 64 * 64 and any(v != struct.pack('<f', 0.0) for f in first for v in f),
                  '%s: the first instance sounds' % name)
            check(first == [f[outlets:] for f in frames], '%s: the first and the last render alike' % name)


def install(pd, build, cmake):
    """cmake --install for the prefixes Pd searches: each object in a folder
    of its own with its help patch, in the folder Pd searches for that prefix.
    Installed below a home of its own, Pd started in an unrelated folder with
    no -path creates all five and opens their help patches."""
    names = sorted(list(OBJECTS) + NOTE_OBJECTS)
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, 'home')
        os.makedirs(home)
        env = dict(os.environ, HOME=home)
        # (prefix, DESTDIR or None, the folder Pd searches for that prefix)
        for prefix, destdir, extra in ((os.path.join(home, '.local'), None, 'lib/pd/extra'),
                                       ('/usr/local', os.path.join(tmp, 'stage1'), 'lib/pd-externals'),
                                       ('/usr', os.path.join(tmp, 'stage2'), 'lib/pd/extra')):
            run_env = dict(env, DESTDIR=destdir) if destdir else env
            done = subprocess.run([cmake, '--install', build, '--prefix', prefix], capture_output=True, text=True,
                                  cwd=tmp, env=run_env)
            if not check(done.returncode == 0, 'cmake --install --prefix %s' % prefix, done.stdout + done.stderr):
                continue
            root = (destdir or '') + os.path.join(prefix, extra)
            for name in names:
                for f in (name + '.pd_linux', name + '-help.pd'):
                    check(os.path.isfile(os.path.join(root, name, f)), '%s installed as %s/%s/%s' %
                          (f, os.path.join(prefix, extra), name, f))

        helps = [os.path.join(home, '.local', 'lib', 'pd', 'extra', n, n + '-help.pd') for n in names]
        open_installed(pd, env, helps)


def open_installed(pd, env=None, helps=()):
    """Pd started in an unrelated folder with no -path creates the three
    objects and the two note objects (and opens the help patches given)."""
    with tempfile.TemporaryDirectory() as elsewhere:
        p = Patch()
        for name in sorted(list(OBJECTS) + NOTE_OBJECTS):
            p.obj(name)
        later = p.obj('delay 100')  # once every patch is open
        p.connect(p.obj('loadbang'), 0, later, 0)
        p.connect(later, 0, p.msg(end_message()), 0)
        patch = os.path.join(elsewhere, 'installed.pd')
        p.write(patch)
        status, console = run_pd(pd, patch, [], env=env, extra=[a for h in helps for a in ('-open', h)])
    check(status == 0 and not errors_in(console), 'the installed objects%s open in Pd'
          % (' and help patches' if helps else ''), console)
    for greeting in ("if you believe the mandolin is linear, i've got another one for ya...",
                     'scritch, scritch, SCRITCH...'):
        check(greeting in console.splitlines(), 'installed: "%s"' % greeting, console)


def main():
    what, pd, folder = sys.argv[1:4]
    folder = os.path.abspath(folder)
    if what == 'install':
        install(pd, folder, sys.argv[4])
    elif what == 'installed':
        open_installed(pd, helps=[os.path.join(folder, n, n + '-help.pd') for n in sorted(list(OBJECTS) + NOTE_OBJECTS)])
    else:
        {'adapter': adapter, 'input': bad_input, 'help': help_patches, 'instances': instances}[what](pd, folder)
    print('%s: %s' % (what, 'failed: %d' % len(failures) if failures else 'all passed'))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
