# Writes Pd patches as text and runs them in Pd without audio or a GUI.
import os, struct, subprocess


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

    def text(self):
        return '\n'.join(['#N canvas 0 0 900 700 10;'] + self.boxes + self.lines) + '\n'

    def write(self, path):
        with open(path, 'w') as f:
            f.write(self.text())


def run_pd(pd, patch_path, search_paths, rate=44100, timeout=120, env=None):
    """Runs a patch that quits by itself; returns (exit status, console text)."""
    cmd = [pd, '-nogui', '-batch', '-nosound', '-nomidi', '-noprefs', '-r', str(rate)]
    for p in search_paths:
        cmd += ['-path', p]
    cmd += ['-open', patch_path]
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


def read_f32(path, channels):
    data = open(path, 'rb').read()
    width = 4 * channels
    return [tuple(data[i + 4 * c:i + 4 * c + 4] for c in range(channels))
            for i in range(0, len(data) - width + 1, width)]
