"""Driving the LV2 plug-ins through lv2render, and reading what it writes.

The paths come from CMake on each test's command line (the build the test
runs in: Release or sanitizer), so the same checks run against either."""

import concurrent.futures
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

URI = 'http://physical-instruments.example/lv2/'
NOTE_INSTRUMENTS = ('mandolin', 'bowed')

# Renders at once: the machine is shared, and each render is one core.
WORKERS = max(1, min(4, (os.cpu_count() or 2)))


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def db(x):
    return 20.0 * math.log10(max(float(x), 1e-30))


def read_float_wav(path):
    """(frames x channels float32 array, rate) of a 32-bit float WAV."""
    data = open(path, 'rb').read()
    check(data[:4] == b'RIFF' and data[8:12] == b'WAVE', f'{path}: not a WAV file')
    pos, channels, rate, samples = 12, None, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            tag, channels, rate = struct.unpack('<HHI', body[:8])
            bits = struct.unpack('<H', body[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack('<H', body[24:26])[0]
            check(tag == 3 and bits == 32, f'{path}: not 32-bit float (format {tag}, {bits} bits)')
        elif cid == b'data':
            samples = np.frombuffer(body, dtype='<f4')
        pos += 8 + size + (size & 1)
    check(channels and samples is not None, f'{path}: no fmt or data chunk')
    return samples.reshape(-1, channels), rate


class Host:
    """lv2render with the bundle of one build, and maxhost beside it."""

    def __init__(self, lv2render, bundle, maxhost=None, plugins=None):
        self.lv2render, self.bundle, self.maxhost, self.plugins = lv2render, bundle, maxhost, plugins
        self.tmp = tempfile.mkdtemp(prefix='lv2test-')
        self._count = 0
        self._ports = {}

    def _path(self, suffix):
        self._count += 1
        return os.path.join(self.tmp, f'{self._count}{suffix}')

    def ports(self, instrument):
        """{symbol: (index, kind, direction, lo, default, hi, properties)} in port order."""
        if instrument not in self._ports:
            out = subprocess.run([self.lv2render, URI + instrument, '--bundle', self.bundle, '--ports'],
                                 capture_output=True, text=True, timeout=60)
            check(out.returncode == 0, f'lv2render --ports {instrument}: {out.stderr}')
            ports = {}
            for line in out.stdout.splitlines()[1:]:
                f = line.split('\t')
                ports[f[1]] = (int(f[0]), f[2], f[3], float(f[4]), float(f[5]), float(f[6]), f[7].split())
            self._ports[instrument] = ports
        return self._ports[instrument]

    def controls(self, instrument):
        return {s: p for s, p in self.ports(instrument).items() if p[1] == 'control' and p[2] == 'input'}

    def render(self, instrument, events='', sets=None, rate=44100, blocks='64', length=None, timeout=300):
        """The audio outputs (frames x channels) of one render. `events` is
        the text of an event file; `sets` a {symbol: value} of starting values."""
        ev = self._path('.events')
        with open(ev, 'w') as f:
            f.write(events)
        wav = self._path('.wav')
        cmd = [self.lv2render, URI + instrument, ev, '--bundle', self.bundle, '--sr', str(rate), '--blocks',
               str(blocks), '-o', wav, '--quiet']
        if length is not None:
            cmd += ['--length', str(length)]
        for symbol, value in (sets or {}).items():
            cmd += ['--set', f'{symbol}={value}']
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
        check(out.returncode == 0, f'{" ".join(cmd)}: exit {out.returncode}\n{out.stderr[-3000:]}')
        samples, got_rate = read_float_wav(wav)
        os.remove(wav)
        os.remove(ev)
        check(got_rate == rate, f'{wav}: rate {got_rate}, not {rate}')
        return samples

    def maxhost_render(self, instrument, score, rate, length):
        """maxhost's render of the object itself (frames x outlets)."""
        path = self._path('.score')
        with open(path, 'w') as f:
            f.write(score)
        wav = self._path('.wav')
        cmd = [self.maxhost, 'render', instrument + '~', path, '--path', self.plugins, '--sr', str(rate),
               '--length', length, '-o', wav, '--quiet']
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
        check(out.returncode == 0, f'{" ".join(cmd)}: exit {out.returncode}\n{out.stderr[-3000:]}')
        samples, _ = read_float_wav(wav)
        os.remove(wav)
        return samples


def parallel(function, cases):
    """function(case) for every case, WORKERS at a time, in order."""
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        return list(pool.map(function, cases))


def note_hz(note):
    return 440.0 * 2.0 ** ((note - 69) / 12.0)


def run_checks(checks, argv):
    """main() of a check script: CHECK LV2RENDER BUNDLE MAXHOST PLUGINS [ARGS...]."""
    name = argv[1]
    host = Host(*argv[2:6])
    try:
        checks[name](host, *argv[6:])
    except Failure as f:
        print(f'FAIL {name}: {f} (files in {host.tmp})', file=sys.stderr)
        return 1
    shutil.rmtree(host.tmp, ignore_errors=True)
    print(f'{name}: passed', file=sys.stderr)
    return 0
