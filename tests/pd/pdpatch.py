# Writes Pd patches as text and runs them in Pd without audio or a GUI.
import os, shlex, struct, subprocess, tempfile


def escape(text):
    return text.replace('$', '\\$').replace(';', ' \\;').replace(',', ' \\,')


class Patch:
    """A flat Pd canvas built box by box; boxes are numbered as Pd counts them."""

    def __init__(self):
        self.boxes = []
        self.lines = []

    def _box(self, kind, text):
        y = 10 + 25 * len(self.boxes)
        self.boxes.append('#X %s 10 %d %s;' % (kind, y, escape(text)))
        return len(self.boxes) - 1

    def obj(self, text):
        return self._box('obj', text)

    def msg(self, text):
        return self._box('msg', text)

    def connect(self, source, outlet, sink, inlet):
        self.lines.append('#X connect %d %d %d %d;' % (source, outlet, sink, inlet))

    def text(self, block=None):
        """The patch; with `block`, everything runs in a subpatch whose
        [block~] sets that block size."""
        if block is None:
            return '\n'.join(['#N canvas 0 0 900 700 10;'] + self.boxes + self.lines) + '\n'
        inner = self.boxes + ['#X obj 400 10 block~ %d;' % block] + self.lines
        return '\n'.join(['#N canvas 0 0 900 700 10;', '#N canvas 0 0 900 700 blocks 0;'] + inner +
                         ['#X restore 10 10 pd blocks;']) + '\n'

    def write(self, path, block=None):
        with open(path, 'w') as f:
            f.write(self.text(block))


# A patch ends by sending a bang here (Patch.end). Pd then deletes the
# patch's objects and quits: writesf~ finishes its file only when deleted,
# and deletion runs every object's free routine.
END = 'instruments-test-end'


def end_message():
    return '; %s bang' % END


def finisher(patch_path):
    p = Patch()
    r = p.obj('r ' + END)
    later = p.obj('delay 0')  # out of the sender's call chain before deleting it
    p.connect(r, 0, later, 0)
    p.connect(later, 0, p.msg('; pd-%s clear; pd quit' % os.path.basename(patch_path)), 0)
    return p


def run_pd(pd, patch_path, search_paths, rate=44100, timeout=120, env=None, extra=()):
    """Runs a patch that ends by itself (or quits); returns (exit status,
    console text)."""
    with tempfile.TemporaryDirectory() as tmp:
        finish = os.path.join(tmp, 'finish.pd')
        finisher(patch_path).write(finish)
        return _run(pd, patch_path, search_paths, rate, timeout, env, list(extra) + ['-open', finish])


def pd_command(pd):
    """A Pd program, or a command with its arguments ("wine64 .../pd.com")."""
    return shlex.split(pd) if ' ' in pd else [pd]


def _run(pd, patch_path, search_paths, rate, timeout, env, extra):
    cmd = pd_command(pd) + ['-nogui', '-batch', '-noaudio', '-nomidi', '-noprefs', '-r', str(rate)]
    for p in search_paths:
        cmd += ['-path', p]
    cmd += ['-open', patch_path] + extra
    done = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout,
                          cwd=os.path.dirname(patch_path), env=env)
    return done.returncode, done.stdout + done.stderr


def read_float_wav(path):
    """The frames of a 32-bit float WAV file, each a tuple of the channels'
    samples as 4-byte strings (so that zeros keep their sign)."""
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        raise ValueError('%s: not a WAV file' % path)
    pos, channels, body = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        chunk = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt, channels, _, _, _, bits = struct.unpack('<HHIIHH', chunk[:16])
            if bits != 32 or fmt not in (3, 0xFFFE):
                raise ValueError('%s: not 32-bit float (format %d, %d bits)' % (path, fmt, bits))
        elif cid == b'data':
            body = chunk
        pos += 8 + size + (size & 1)
    if channels is None or body is None:
        raise ValueError('%s: no fmt or data chunk' % path)
    width = 4 * channels
    return [tuple(body[i + 4 * c:i + 4 * c + 4] for c in range(channels))
            for i in range(0, len(body) - width + 1, width)]


# tabwrite~ sets samples below 2^-63 or from 2^64 up to zero, so each outlet
# is recorded three times: as it is, times 2^63 and times 2^-64 (exact, being
# powers of two). Every normal float is kept exactly by one of them.
SCALES = (1.0, 2.0 ** 63, 2.0 ** -64)


class Recorder:
    """Records signals into arrays with tabwrite~, from a bang at `start`,
    and writes them with soundfiler as one 32-bit float WAV file."""

    def __init__(self, patch, start, length, path):
        self.p, self.start, self.length, self.path = patch, start, length, path
        self.arrays = []

    def add(self, box, outlet):
        for scale in SCALES:
            name = 'rec%d' % len(self.p.boxes)  # unique within the patch
            self.arrays.append(name)
            self.p.obj('table %s %d' % (name, self.length))
            source = box
            if scale != 1.0:
                source = self.p.obj('*~ %d' % scale if scale > 1 else '*~ %.20g' % scale)
                self.p.connect(box, outlet, source, 0)
            rec = self.p.obj('tabwrite~ ' + name)
            self.p.connect(source, outlet if scale == 1.0 else 0, rec, 0)
            self.p.connect(self.start, 0, rec, 0)

    def write_message(self):
        return 'write -bytes 4 %s %s' % (self.path, ' '.join(self.arrays))


class Timeline:
    """A patch that plays messages at given samples. At load it sends the
    time-0 messages, then starts its recorders and audio; later messages fire
    through [delay N 1 samp], those of one time in the order they were sent.
    After `length` samples it writes every recording with soundfiler and
    ends (see end_message)."""

    def __init__(self, length, wav=None):
        self.p = p = Patch()
        self.length = length
        self.events = []
        self.recorders = []
        start = p.obj('loadbang')
        trigger = p.obj('t b b b')  # fires right to left
        p.connect(start, 0, trigger, 0)
        p.connect(trigger, 0, p.msg('; pd dsp 1'), 0)
        self.begin = p.obj('t b')  # recorders and delays start here
        p.connect(trigger, 1, self.begin, 0)
        self.first = p.obj('t b')  # the time-0 messages hang off this
        p.connect(trigger, 2, self.first, 0)
        self.default = self.recorder(wav) if wav else None

    def recorder(self, path):
        r = Recorder(self.p, self.begin, self.length, path)
        self.recorders.append(r)
        return r

    def record(self, box, outlet):
        self.default.add(box, outlet)

    def at(self, t):
        """A bang at sample t (t > 0)."""
        d = self.p.obj('delay %d 1 samp' % t)
        self.p.connect(self.begin, 0, d, 0)
        return d

    def send(self, t, text, box, inlet):
        self.events.append((t, text, box, inlet))

    def write(self, path, block=None):
        p = self.p
        for t in sorted({e[0] for e in self.events}):
            group = [e for e in self.events if e[0] == t]
            fire = p.obj('t ' + ' '.join(['b'] * len(group)))
            p.connect(self.first if t == 0 else self.at(t), 0, fire, 0)
            for n, (_, text, box, inlet) in enumerate(group):
                m = p.msg(text)
                p.connect(fire, len(group) - 1 - n, m, 0)
                p.connect(m, 0, box, inlet)
        finish = p.obj('t b b')
        p.connect(self.at(self.length), 0, finish, 0)
        filer = p.obj('soundfiler')
        for r in self.recorders:
            m = p.msg(r.write_message())
            p.connect(finish, 1, m, 0)
            p.connect(m, 0, filer, 0)
        p.connect(finish, 0, p.msg(end_message()), 0)
        p.write(path, block)


def read_recording(path):
    """The frames of a Recorder's file: each a tuple of the signals' samples
    as 4-byte strings, a zero's sign aside."""
    rows = read_float_wav(path)
    frames = []
    for row in rows:
        frame = []
        for c in range(0, len(row), len(SCALES)):
            value = 0.0
            for scale, raw in zip(SCALES, row[c:c + len(SCALES)]):
                v = struct.unpack('<f', raw)[0]
                if v != 0.0:
                    value = v / scale
                    break
            frame.append(struct.pack('<f', value))
        frames.append(tuple(frame))
    return frames


def read_f32(path, channels):
    data = open(path, 'rb').read()
    width = 4 * channels
    zero = struct.pack('<f', 0.0)
    def sample(raw):
        return zero if struct.unpack('<f', raw)[0] == 0.0 else raw
    return [tuple(sample(data[i + 4 * c:i + 4 * c + 4]) for c in range(channels))
            for i in range(0, len(data) - width + 1, width)]
