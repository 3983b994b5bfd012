#!/usr/bin/env python3
"""The CLAP plug-ins played through claprender, against the LV2 plug-ins
played through lv2render, and the presets measured:

  equal INSTRUMENT  the same events (notes, controllers, bend, a parameter
                    change) give the same samples as the LV2 plug-in, bit
                    for bit, at blocks of 64 and a varying pattern, with
                    notes as MIDI and as CLAP note events, and at 96 kHz
  presets           every preset (make_presets_ttl --list): no clipping, in
                    tune, ringing; the CLAP plug-in at the preset's values
                    equals the LV2 one
  windows WINE CLAPRENDER_EXE CLAP_DIR_WINDOWS
                    the Windows CLAP plug-ins through claprender.exe under
                    Wine keep CLAP's rules and give the Linux ones' samples
  standalone        the JACK standalone under a dummy JACK server plays a
                    JACK MIDI client's notes at their pitch into a recorder,
                    after a keyboard's bank select and program change
  tuning INSTRUMENT a 19-tone equal temperament scale (checks_tuning.py's)
                    given through the plug-in's state: the LV2 plug-in's
                    samples with the same file, each key in tune
  tuning_kept       a bad scale and a missing keyboard map after a good
                    scale: each reported, the good tuning plays on and is
                    what the state saves, which a new instance restores

Usage: checks_clap.py CHECK LV2RENDER BUNDLE CLAPRENDER CLAP_DIR [ARGS...]"""

import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools'))
sys.path.insert(0, os.path.join(HERE, '..', 'lv2'))
from pitch import cents, estimate_pitch  # noqa: E402
from lv2host import Failure, Host, check, db, note_hz, parallel, read_float_wav  # noqa: E402
import checks_tuning  # noqa: E402

NAMES = {'mandolin': 'Mandolin', 'bowed': 'Bowed', 'dripple': 'Dripple'}
PATTERNS = ['64', '1,37,512,5,128,4096,0,63']

# Chords, a re-struck key, the wheel, bend and parameter changes inside a
# block (the width among them: both outputs compared); dripple~ has no
# notes: its parameters move.
EVENTS = {
    'mandolin': '0 on 60 100\n0.05 on 64 90\n0.1 on 67 127\n0.3 cc 1 100\n0.35 bend 1500\n0.4 off 60\n'
                '0.45 port pluck_position 0.2\n0.5 on 60 70\n0.55 port width 0.8\n0.7 cc 64 127\n0.8 off 64\n'
                '0.9 off 67\n1.0 cc 64 0\n1.1 off 60\n',
    'bowed': '0 on 57 100\n0.2 cc 1 127\n0.25 port width 1\n0.3 on 64 80\n0.45 port bow_slope 0.8\n0.5 bend -3000\n'
             '0.6 off 57\n0.7 on 69 127\n1.0 off 64\n1.1 off 69\n',
    'dripple': '0.3 port drop_density 40\n0.45 port seed 7\n0.6 port base_frequency 900\n0.8 port spread 0.7\n',
}
LENGTH = '1.6'


class Clap:
    """claprender with the CLAP plug-ins of one build."""

    def __init__(self, claprender, folder, tmp):
        self.claprender, self.folder, self.tmp, self._count = claprender, folder, tmp, 0

    def render(self, instrument, events='', sets=None, rate=44100, blocks='64', length=None, extra=()):
        self._count += 1
        ev = os.path.join(self.tmp, f'clap{self._count}.events')
        wav = os.path.join(self.tmp, f'clap{self._count}.wav')
        with open(ev, 'w') as f:
            f.write(events)
        cmd = [self.claprender, os.path.join(self.folder, NAMES[instrument] + '.clap'), ev, '-o', wav, '--sr',
               str(rate), '--blocks', blocks, '--quiet', *extra]
        if length is not None:
            cmd += ['--length', str(length)]
        for symbol, value in (sets or {}).items():
            cmd += ['--set', f'{symbol}={value}']
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
        check(out.returncode == 0, f'{" ".join(cmd)}: exit {out.returncode}\n{out.stderr[-3000:]}')
        self.stderr = out.stderr
        samples, got = read_float_wav(wav)
        check(got == rate, f'{wav}: rate {got}')
        os.remove(wav)
        os.remove(ev)
        return samples


def first_difference(a, b):
    if a.shape != b.shape:
        return f'shapes {a.shape} and {b.shape}'
    rows = np.nonzero(np.any(a != b, axis=1))[0]
    return None if len(rows) == 0 else f'from frame {rows[0]} on ({len(rows)} frames)'


def equal(lv2, clap, instrument):
    events = EVENTS[instrument]
    cases = [(p, (), 44100) for p in PATTERNS]
    if instrument != 'dripple':
        cases.append(('64', ('--note-events',), 44100))
    # Where the voices run at half the rate, behind the upsampler's latency.
    cases.append(('1,37,512,5,128,4096,0,63', (), 96000))

    def run(case):
        pattern, extra, rate = case
        return (lv2.render(instrument, events, rate=rate, blocks=pattern, length=LENGTH),
                clap.render(instrument, events, rate=rate, blocks=pattern, length=LENGTH, extra=extra))

    for (pattern, extra, rate), (a, b) in zip(cases, parallel(run, cases)):
        check(np.max(np.abs(a)) > 1e-3, f'{instrument}: the LV2 render is silent')
        differ = first_difference(a, b)
        check(differ is None,
              f'{instrument}, {rate} Hz, blocks {pattern} {" ".join(extra)}: CLAP differs from LV2 {differ}')


# Keys far from 12-tone equal temperament in 19 (key 70: 456.3 Hz, not
# 466.2), each alone; the LV2 plug-in's worker loads a file after its first
# run, so the notes start later.
TUNING_KEYS = (57, 70, 76)


def tuning_notes(keys):
    return ''.join(f'{0.1 + i:.1f} on {k} 127\n{0.9 + i:.1f} off {k}\n' for i, k in enumerate(keys))


def in_tune(x, table, keys, instrument, what):
    for i, k in enumerate(keys):
        c = cents(estimate_pitch(x[:, 0], 44100, table[k], 0.4 + i, 0.9 + i), table[k])
        print(f'{what}: key {k} {c:+.2f} cents from {table[k]:.2f} Hz', file=sys.stderr)
        check(abs(c) <= TOLERANCE_CENTS[instrument], f'{what}: key {k} {c:+.1f} cents out')


def tuning(lv2, clap, instrument):
    files, table = checks_tuning.tuning_case('edo19')
    events = checks_tuning.write_files(clap, files) + tuning_notes(TUNING_KEYS)
    length = len(TUNING_KEYS) + 0.2
    a, b = parallel(lambda host: host.render(instrument, events, length=length), [lv2, clap])
    check(np.max(np.abs(a)) > 1e-3, f'{instrument}: the LV2 render is silent')
    differ = first_difference(a, b)
    check(differ is None, f'{instrument}, 19-EDO: CLAP differs from LV2 {differ}')
    in_tune(b, table, TUNING_KEYS, instrument, f'{instrument} CLAP 19-EDO')


def tuning_kept(lv2, clap):
    files, table = checks_tuning.tuning_case('edo19')
    load = checks_tuning.write_files(clap, files)
    bad = os.path.join(clap.tmp, 'bad.scl')
    with open(bad, 'w') as f:
        f.write(checks_tuning.BAD_SCL)
    missing = os.path.join(clap.tmp, 'missing.kbm')
    saved = os.path.join(clap.tmp, 'tuning.state')
    notes = tuning_notes(TUNING_KEYS[1:2])
    good = clap.render('mandolin', load + notes, length=1.1)
    kept = clap.render('mandolin', f'{load}0 scale {bad}\n0 keymap {missing}\n{notes}', length=1.1,
                       extra=('--save-state', saved))
    log = clap.stderr
    print(log, file=sys.stderr)
    check(checks_tuning.BAD_SCL_LOG in log, 'no line names the bad scale\'s bad line')
    check('missing.kbm: No such file' in log, 'no line for the missing keyboard map')
    in_tune(good, table, TUNING_KEYS[1:2], 'mandolin', 'mandolin CLAP 19-EDO')
    check(first_difference(good, kept) is None, 'the bad files changed the tuning')
    restored = clap.render('mandolin', notes, length=1.1, extra=('--load-state', saved))
    check(first_difference(good, restored) is None, 'the saved state did not bring the 19-EDO tuning back')


def preset_list(make_presets):
    out = subprocess.run([make_presets, '--list'], capture_output=True, text=True, timeout=60)
    check(out.returncode == 0, f'make_presets_ttl --list: {out.stderr}')
    presets = []
    for line in out.stdout.splitlines():
        stem, name, values = line.split('\t')
        presets.append((stem, name, dict(v.split('=') for v in values.split())))
    return presets


# Notes each preset is measured at (tuning on), how close they must be, and
# the loudest phrase it must play without clipping.
PRESET_NOTES = {'mandolin': (43, 60, 76, 91), 'bowed': (45, 57, 69, 81)}
TOLERANCE_CENTS = {'mandolin': 5.0, 'bowed': 10.0}
LOUD = {
    'mandolin': ''.join(f'{0.02 * i:.2f} on {n} 127\n' for i, n in enumerate((43, 50, 55, 59, 62, 67, 71, 74))),
    'bowed': '0 on 45 127\n0 on 52 127\n0 on 57 127\n0 on 64 127\n0.5 cc 1 127\n',
    'dripple': '',
}
CEILING_DB = -0.5


def ring_seconds(x, rate, onset_s=0.0):
    """Seconds from the peak until the level (50 ms windows) is 40 dB below it."""
    hop = int(0.05 * rate)
    levels = np.array([np.sqrt(np.mean(x[i:i + hop] ** 2)) for i in range(0, len(x) - hop, hop)])
    top = int(np.argmax(levels))
    below = np.nonzero(levels[top:] < levels[top] * 0.01)[0]
    return (below[0] if len(below) else len(levels) - top) * 0.05


def presets(lv2, clap, make_presets):
    rows = []
    cases = preset_list(make_presets)
    counts = {s: sum(1 for c in cases if c[0] == s) for s in NAMES}
    check(counts['mandolin'] >= 8 and counts['bowed'] >= 8 and counts['dripple'] >= 4, f'preset counts {counts}')

    def measure(case):
        stem, name, values = case
        length = 6.0 if stem == 'dripple' else 4.0
        loud = lv2.render(stem, LOUD[stem], sets=values, length=length)
        same = clap.render(stem, LOUD[stem], sets=values, length=length)
        differ = first_difference(loud, same)
        peak = db(np.max(np.abs(loud)))
        result = {'stem': stem, 'name': name, 'peak': peak, 'clap': differ}
        if stem != 'dripple':
            worst, ring = 0.0, []
            for note in PRESET_NOTES[stem]:
                tail = 'off' if stem == 'bowed' else None
                ev = f'0 on {note} 100\n' + (f'1.5 off {note}\n' if tail else '')
                x = lv2.render(stem, ev, sets=values, length=3.0)[:, 0]
                hz = estimate_pitch(x, 44100, note_hz(note), start_s=0.3, end_s=1.4)
                off = cents(hz, note_hz(note)) if hz and not math.isnan(hz) else float('inf')
                worst = max(worst, abs(off))
                ring.append(ring_seconds(x, 44100))
            result['cents'] = worst
            result['ring'] = float(np.median(ring))
        return result

    # The first preset of each instrument is the layout's defaults, which
    # the presets do not choose: its peak is reported, not held to the
    # ceiling.
    defaults = {(s, next(c[1] for c in cases if c[0] == s)) for s in NAMES}
    failures = []
    for r in parallel(measure, cases):
        line = f'{r["stem"]:9s} {r["name"]:22s} peak {r["peak"]:6.1f} dBFS'
        if 'cents' in r:
            line += f'  worst {r["cents"]:4.1f} cents  rings {r["ring"]:.2f} s (-40 dB)'
        rows.append(line)
        if (r['stem'], r['name']) in defaults and r['peak'] > CEILING_DB:
            line += '  (the defaults: not held to the ceiling)'
        elif r['peak'] > CEILING_DB:
            failures.append(f'{r["stem"]} "{r["name"]}": peak {r["peak"]:.1f} dBFS')
        if r['peak'] < -40.0:
            failures.append(f'{r["stem"]} "{r["name"]}": nearly silent ({r["peak"]:.1f} dBFS)')
        if r.get('cents', 0.0) > TOLERANCE_CENTS.get(r['stem'], 0.0):
            failures.append(f'{r["stem"]} "{r["name"]}": {r["cents"]:.1f} cents out of tune')
        if r['clap']:
            failures.append(f'{r["stem"]} "{r["name"]}": CLAP differs from LV2 {r["clap"]}')
    print('\n'.join(rows), file=sys.stderr)
    check(not failures, '; '.join(failures))


def send_midi(port, messages):
    """Sends `messages` (each a bytes object) to the JACK MIDI input `port`
    from a client of this process, through libjack, in one period; returns
    once they went out."""
    import ctypes
    import ctypes.util
    jack = ctypes.CDLL(ctypes.util.find_library('jack'))
    jack.jack_client_open.restype = ctypes.c_void_p
    jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
    jack.jack_port_register.restype = ctypes.c_void_p
    jack.jack_port_register.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                                        ctypes.c_ulong]
    jack.jack_port_get_buffer.restype = ctypes.c_void_p
    jack.jack_port_get_buffer.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    jack.jack_midi_clear_buffer.argtypes = [ctypes.c_void_p]
    jack.jack_midi_event_write.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t]
    jack.jack_port_connected.argtypes = [ctypes.c_void_p]
    for f in ('jack_activate', 'jack_deactivate', 'jack_client_close'):
        getattr(jack, f).argtypes = [ctypes.c_void_p]
    jack.jack_connect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    process_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32, ctypes.c_void_p)
    jack.jack_set_process_callback.argtypes = [ctypes.c_void_p, process_type, ctypes.c_void_p]
    client = jack.jack_client_open(b'checks-midi', 1, None)  # JackNoStartServer
    if not client:
        raise Failure('no JACK client for the MIDI messages')
    out = jack.jack_port_register(client, b'out', b'8 bit raw midi', 0x2, 0)  # JackPortIsOutput
    pending = list(messages)

    def process(frames, _):
        buffer = jack.jack_port_get_buffer(out, frames)
        jack.jack_midi_clear_buffer(buffer)
        if pending and jack.jack_port_connected(out):
            for m in pending:
                jack.jack_midi_event_write(buffer, 0, m, len(m))
            pending.clear()
        return 0

    callback = process_type(process)
    jack.jack_set_process_callback(client, callback, None)
    try:
        jack.jack_activate(client)
        jack.jack_connect(client, b'checks-midi:out', port.encode())
        end = time.time() + 10
        while pending and time.time() < end:
            time.sleep(0.05)
        check(not pending, f'the MIDI messages did not reach {port}')
        time.sleep(0.1)
        jack.jack_deactivate(client)
    finally:
        jack.jack_client_close(client)


def standalone(lv2, clap, jack_bin):
    """The standalone Mandolin under jackd -d dummy: a program change (a
    preset loaded on the audio thread) and a bank select (controls 0 and
    32, which must move no parameter: taken for the first parameter's, they
    silenced the strings) first; then jack_midiseq plays A4 into it,
    jack_rec records its output."""
    tmp = clap.tmp
    server = f'pi-test-{os.getpid()}'
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION='1')
    procs = []

    def start(cmd):
        p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        procs.append(p)
        return p

    def wait_for_port(name, seconds=15):
        end = time.time() + seconds
        while time.time() < end:
            out = subprocess.run(['jack_lsp'], env=env, capture_output=True, text=True).stdout
            if name in out:
                return out
            time.sleep(0.2)
        raise Failure(f'no JACK port {name} after {seconds} s')

    try:
        start(['jackd', '--no-realtime', '-d', 'dummy', '-r', '48000', '-p', '256'])
        wait_for_port('system:playback_1')
        start([jack_bin])
        wait_for_port('Mandolin:')
        # jack_lsp -t: each port's line, then its type on the next.
        listed = subprocess.run(['jack_lsp', '-t'], env=env, capture_output=True, text=True).stdout.splitlines()
        types = {listed[i]: listed[i + 1].strip() for i in range(0, len(listed) - 1) if not listed[i].startswith('\t')}
        out_port = next(p for p, t in types.items() if p.startswith('Mandolin:') and 'audio' in t)
        midi_port = next(p for p, t in types.items() if p.startswith('Mandolin:') and 'midi' in t)
        os.environ['JACK_DEFAULT_SERVER'] = server
        send_midi(midi_port, [bytes([0xC0, 1]), bytes([0xB0, 0, 0]), bytes([0xB0, 32, 0])])
        wav = os.path.join(tmp, 'standalone.wav')
        # A4 for 1.5 s of every 2 s loop (48000 frames a second).
        start(['jack_midiseq', 'seq', '96000', '0', '69', '72000'])
        wait_for_port('seq:out')
        subprocess.run(['jack_connect', 'seq:out', midi_port], env=env, check=True)
        rec = start(['jack_rec', '-f', wav, '-d', '3', '-b', '32', out_port])
        rec.wait(timeout=30)
        x, rate = read_float_wav_any(wav)
        check(rate == 48000, f'recorded at {rate}')
        check(np.max(np.abs(x)) > 1e-3, 'the standalone recorded silence')
        # The loudest second: a note sounding there, at its pitch.
        hop = 4800
        level = [np.max(np.abs(x[i:i + hop])) for i in range(0, len(x) - hop, hop)]
        loud = int(np.argmax(level)) * hop
        hz = estimate_pitch(x[loud:loud + 24000], rate, 440.0, start_s=0.05)
        check(abs(cents(hz, 440.0)) < 5.0, f'the standalone played {hz:.2f} Hz for A4')
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()


def read_float_wav_any(path):
    """jack_rec writes integer or float WAV through libsndfile: through sox to float."""
    out = path + '.f32.wav'
    subprocess.run(['sox', path, '-e', 'floating-point', '-b', '32', out], check=True)
    x, rate = read_float_wav(out)
    return x[:, 0].astype(np.float64), rate


def windows(lv2, clap, wine, claprender_exe, folder):
    env = dict(os.environ, WINEDEBUG='-all')
    for name in NAMES.values():
        out = subprocess.run([wine, claprender_exe, os.path.join(folder, name + '.clap'), '--check', '--quiet'],
                             env=env, capture_output=True, text=True, timeout=600)
        check(out.returncode == 0, f'{name}.clap under Wine: {out.stderr[-2000:]}')
    for instrument in NAMES:
        for pattern in PATTERNS:
            ev = os.path.join(clap.tmp, f'win-{instrument}.events')
            wav = os.path.join(clap.tmp, f'win-{instrument}.wav')
            with open(ev, 'w') as f:
                f.write(EVENTS[instrument])
            cmd = [wine, claprender_exe, os.path.join(folder, NAMES[instrument] + '.clap'), ev, '-o', wav,
                   '--blocks', pattern, '--length', LENGTH, '--quiet']
            out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=600)
            check(out.returncode == 0, f'{" ".join(cmd)}: {out.stderr[-2000:]}')
            got, _ = read_float_wav(wav)
            linux = clap.render(instrument, EVENTS[instrument], blocks=pattern, length=LENGTH)
            differ = first_difference(linux, got)
            check(differ is None, f'{instrument}, blocks {pattern}: Windows differs from Linux {differ}')


CHECKS = {'windows': windows, 'equal': equal, 'presets': presets, 'standalone': standalone, 'tuning': tuning,
          'tuning_kept': tuning_kept}


def main(argv):
    name = argv[1]
    tmp = tempfile.mkdtemp(prefix='claptest-')
    lv2 = Host(argv[2], argv[3])
    clap = Clap(argv[4], argv[5], tmp)
    try:
        CHECKS[name](lv2, clap, *argv[6:])
    except Failure as f:
        print(f'FAIL {name}: {f} (files in {tmp} and {lv2.tmp})', file=sys.stderr)
        return 1
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.rmtree(lv2.tmp, ignore_errors=True)
    print(f'{name}: passed', file=sys.stderr)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
