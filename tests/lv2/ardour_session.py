#!/usr/bin/env python3
"""The plug-ins in a real DAW: a headless Ardour session (ardour7-lua, the
Dummy backend) per plug-in, with a MIDI track that has the plug-in as its
instrument and a MIDI region of a few notes, exported through the master bus
to a float WAV file. The check reads the file, not Ardour's exit status
(ardour7-lua can abort at teardown after a good export): every note sounds,
at its pitch, with no silence while it is held.

Ardour's Lua cannot make a MIDI region, so the region is written into the
session it saved, with its Standard MIDI File beside the session's others.

Usage: ardour_session.py ARDOUR_LUA BACKEND_DIR BUNDLE NAME,KIND,URI...
BUNDLE is searched before the system's bundles; KIND is
'notes' (the track plays the phrase) or 'generator' (it plays no notes).

With BUNDLE given as vst3:DIR, the VST3 plug-ins in DIR (NAME.vst3) play
instead, each found by its plug-in name in place of URI: the bundle is put
in the private home's ~/.vst3, where Ardour searches, and Ardour's VST3
scanner (SCANNER, beside the backends) writes the cache Ardour reads, a
second after the copy (the cache is keyed by whole-second time stamps)."""

import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import uuid
import xml.etree.ElementTree as ET

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools'))
from pitch import cents, estimate_pitch  # noqa: E402

from lv2host import Failure, check, db, note_hz, read_float_wav  # noqa: E402

RATE = 48000
TICKS_PER_BEAT = 1920  # Ardour's beat division, used for the file too
SECONDS_PER_BEAT = 0.5  # a new session's tempo: 120 beats a minute
# (start beat, length in beats, note, velocity): a phrase with a leap, a
# repeated pitch and a rest between notes.
PHRASE = [(1, 1.5, 57, 110), (3, 1.5, 64, 127), (5, 1, 69, 90), (6.5, 1.5, 64, 127)]
END_BEATS = 10
# "At its pitch": within a quarter of a semitone. How close each note comes
# is the lv2.pitch checks' business; this one checks that Ardour plays it.
TOLERANCE_CENTS = 25.0
# While a note is held, every 50 ms of it is louder than this (a plucked
# string decays while held, but not to silence).
HELD_FLOOR_DB = -60.0
# Seconds each Ardour run may take.
ARDOUR_TIMEOUT = 240
# Sessions made afresh when Ardour stumbles while it adds a track: now and
# then, on a busy machine, it fails to register the track's ports ("Port
# already exists") and saves no session.
ATTEMPTS = 4
# The export format: 32-bit float WAV, one of the formats Ardour ships.
FLOAT_WAV_FORMAT = '20b4ab09-6452-4cb3-bd66-b921cdbd2942'


def variable_length(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def smf(phrase):
    """A Standard MIDI File (format 0) of the phrase, on channel 1."""
    events = []
    for start, length, note, velocity in phrase:
        events.append((round(start * TICKS_PER_BEAT), 1, bytes([0x90, note, velocity])))
        events.append((round((start + length) * TICKS_PER_BEAT), 0, bytes([0x80, note, 0])))
    track, now = b'', 0
    for tick, _, message in sorted(events):
        track += variable_length(tick - now) + message
        now = tick
    track += b'\x00\xff\x2f\x00'
    return (b'MThd' + struct.pack('>IHHH', 6, 0, 1, TICKS_PER_BEAT) + b'MTrk' + struct.pack('>I', len(track)) +
            track)


def add_region(session_file, track, midi_name, length_beats):
    """Writes a MIDI region of the file midi_name into the track's playlist."""
    tree = ET.parse(session_file)
    root = tree.getroot()
    route = next((r for r in root.iter('Route') if r.get('name') == track), None)
    check(route is not None, f'{session_file}: no route {track}')
    playlist_id = route.get('midi-playlist') or route.get('audio-playlist')
    playlist = next((p for p in root.iter('Playlist') if p.get('id') == playlist_id), None)
    check(playlist is not None, f'{session_file}: no playlist {playlist_id} for {track}')
    ids = [int(e.get('id')) for e in root.iter() if (e.get('id') or '').isdigit()]
    source_id, region_id = str(max(ids) + 1000), str(max(ids) + 1001)
    sources = root.find('Sources')
    if sources is None:
        sources = ET.SubElement(root, 'Sources')
    ET.SubElement(sources, 'Source', {
        'name': midi_name, 'type': 'midi', 'flags': '', 'id': source_id, 'natural-position': 'b0',
        'origin': ''})
    length = f'b{round(length_beats * TICKS_PER_BEAT)}'
    ET.SubElement(playlist, 'Region', {
        'name': track, 'muted': '0', 'opaque': '1', 'locked': '0', 'video-locked': '0', 'automatic': '0',
        'whole-file': '0', 'import': '0', 'external': '0', 'sync-marked': '0', 'left-of-split': '0',
        'right-of-split': '0', 'hidden': '0', 'position-locked': '0', 'valid-transients': '0', 'start': 'b0',
        'length': length + '@b0', 'position': 'b0', 'sync-position': 'b0', 'ancestral-start': 'b0',
        'ancestral-length': 'b0@b0', 'stretch': '1', 'shift': '1', 'layering-index': '0', 'tags': '',
        'id': region_id, 'type': 'midi', 'first-edit': 'nothing', 'source-0': source_id,
        'master-source-0': source_id})
    tree.write(session_file, encoding='UTF-8', xml_declaration=True)


def ardour(lua, script, env, log):
    """Runs a Lua script in Ardour; its exit status is not a verdict."""
    try:
        out = subprocess.run([lua, script], env=env, capture_output=True, text=True, timeout=ARDOUR_TIMEOUT)
        log.append(out.stdout[-4000:] + out.stderr[-4000:])
    except subprocess.TimeoutExpired:
        log.append(f'{script}: stopped after {ARDOUR_TIMEOUT} s')


def scan_vst3(backends, home, env, vst3_dir, plugin_name):
    """The VST3 bundle of `plugin_name` into home/.vst3, scanned into
    Ardour's cache there."""
    bundle = os.path.join(home, '.vst3', plugin_name + '.vst3')
    shutil.copytree(os.path.join(vst3_dir, plugin_name + '.vst3'), bundle)
    time.sleep(1.1)
    libs = os.path.dirname(os.path.normpath(backends))
    scanner = os.path.join(libs, 'ardour-vst3-scanner')
    out = subprocess.run([scanner, '-f', bundle], env=dict(env, LD_LIBRARY_PATH=libs), capture_output=True,
                         text=True, timeout=ARDOUR_TIMEOUT)
    check(out.returncode == 0 and 'Found Plugin' in out.stdout + out.stderr,
          f'{plugin_name}: the VST3 scanner found no plug-in:\n{out.stdout[-2000:]}{out.stderr[-2000:]}')


def session_export(lua, backends, lv2_dir, uri, name, notes, work, vst3_dir=None):
    """The exported master bus (frames x channels) of a session that plays
    PHRASE (or, for a plug-in without MIDI, nothing) on the plug-in."""
    home = os.path.join(work, 'home')
    config = os.path.join(home, '.config')
    os.makedirs(os.path.join(config, 'ardour7', 'export'))
    os.makedirs(os.path.join(home, '.vst3'))
    preset = str(uuid.uuid4())
    with open(os.path.join(config, 'ardour7', 'export', 'float-wav.preset'), 'w') as f:
        f.write(f'<?xml version="1.0" encoding="UTF-8"?>\n<ExportPreset id="{preset}" name="Float WAV">\n'
                f'  <ExportFormat id="{FLOAT_WAV_FORMAT}"/>\n</ExportPreset>\n')
    session_dir = os.path.join(work, name)
    export_dir = os.path.join(work, 'export')
    os.makedirs(export_dir)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, ARDOUR_BACKEND_PATH=backends,
               LV2_PATH=os.pathsep.join([lv2_dir, '/usr/lib/lv2', '/usr/local/lib/lv2']),
               SESSION_DIR=session_dir, SESSION_NAME=name, SESSION_RATE=str(RATE),
               SESSION_TRACKS=f'{name}={uri}' if notes else '', SESSION_BUSES='' if notes else f'{name}={uri}',
               EXPORT_DIR=export_dir, EXPORT_NAME=name, EXPORT_PRESET=preset,
               EXPORT_END=str(round(END_BEATS * SECONDS_PER_BEAT * RATE)),
               SESSION_PLUGIN_TYPE='VST3' if vst3_dir else 'LV2', XDG_CACHE_HOME=os.path.join(home, '.cache'))
    if vst3_dir:
        scan_vst3(backends, home, env, vst3_dir, uri)
    log = []
    ardour(lua, os.path.join(HERE, 'ardour', 'make_session.lua'), env, log)
    session_file = os.path.join(session_dir, name + '.ardour')
    if 'session: saved' not in log[-1]:
        # A route whose ports Ardour failed to register is its stumble;
        # anything else is the session's fault.
        raise Failure(f'{name}: Ardour made no session' +
                      (' (Port already exists)' if 'Port already exists' in log[-1] else '') +
                      f':\n{log[-1]}')
    if notes:
        midi_name = name + '.mid'
        midifiles = os.path.join(session_dir, 'interchange', name, 'midifiles')
        os.makedirs(midifiles, exist_ok=True)
        with open(os.path.join(midifiles, midi_name), 'wb') as f:
            f.write(smf(PHRASE))
        try:
            add_region(session_file, name, midi_name, END_BEATS)
        except Failure as f:
            raise Failure(f'{f}\n' + '\n'.join(log))
    ardour(lua, os.path.join(HERE, 'ardour', 'export.lua'), env, log)
    files = glob.glob(os.path.join(export_dir, '*.wav'))
    check(len(files) == 1, f'{name}: Ardour exported {len(files)} WAV files:\n' + '\n'.join(log))
    samples, rate = read_float_wav(files[0])
    check(rate == RATE, f'{name}: exported at {rate} Hz')
    with open(os.path.join(work, 'ardour.log'), 'w') as f:
        f.write('\n'.join(log))
    return samples


def check_phrase(name, out):
    mono = out.mean(axis=1)
    check(np.all(np.isfinite(mono)), f'{name}: non-finite samples in the export')
    # Nothing before the region's first note: the notes come from the region.
    before = db(np.max(np.abs(mono[:int((PHRASE[0][0] * SECONDS_PER_BEAT - 0.01) * RATE)])))
    check(before < -80.0, f'{name}: {before:.1f} dBFS before the first note')
    for start, length, note, _ in PHRASE:
        t0, t1 = start * SECONDS_PER_BEAT, (start + length) * SECONDS_PER_BEAT
        frames = [mono[int(t * RATE):int((t + 0.05) * RATE)] for t in np.arange(t0 + 0.02, t1 - 0.05, 0.05)]
        quietest = min(db(np.sqrt(np.mean(f.astype(np.float64) ** 2))) for f in frames)
        check(quietest > HELD_FLOOR_DB, f'{name}: note {note} at {t0:.2f} s falls to {quietest:.1f} dBFS while held')
        hz = estimate_pitch(mono, RATE, note_hz(note), start_s=t0 + 0.15, end_s=t1)
        c = cents(hz, note_hz(note))
        print(f'{name}: note {note} at {t0:.2f} s: {hz:.2f} Hz ({c:+.1f} cents), quietest 50 ms {quietest:.1f} dBFS',
              file=sys.stderr)
        check(abs(c) <= TOLERANCE_CENTS, f'{name}: note {note} at {t0:.2f} s sounds {c:+.1f} cents off')


def check_generator(name, out):
    check(np.all(np.isfinite(out)), f'{name}: non-finite samples in the export')
    seconds = len(out) / RATE
    for t in np.arange(0.5, seconds - 0.5, 0.5):
        level = db(np.max(np.abs(out[int(t * RATE):int((t + 0.5) * RATE)])))
        check(level > -60.0, f'{name}: silent from {t:.1f} s ({level:.1f} dBFS)')
    print(f'{name}: sounds throughout, peak {db(np.max(np.abs(out))):.1f} dBFS', file=sys.stderr)


def main(argv):
    lua, backends, bundle = argv[1:4]
    cases = [a.split(',', 2) for a in argv[4:]]
    work = tempfile.mkdtemp(prefix='lv2ardour-')
    # A folder with only the bundle in it, for LV2_PATH.
    lv2_dir = os.path.join(work, 'lv2')
    os.makedirs(lv2_dir)
    vst3_dir = None
    if bundle.startswith('vst3:'):
        vst3_dir = os.path.abspath(bundle[len('vst3:'):])
    else:
        os.symlink(os.path.abspath(bundle), os.path.join(lv2_dir, os.path.basename(os.path.normpath(bundle))))

    def one(case):
        name, kind, uri = case
        for attempt in range(1, ATTEMPTS + 1):
            folder = os.path.join(work, f'{name}-{attempt}')
            os.makedirs(folder)
            try:
                out = session_export(lua, backends, lv2_dir, uri, name, kind == 'notes', folder, vst3_dir)
                break
            except Failure as f:
                if 'Port already exists' not in str(f).splitlines()[0] or attempt == ATTEMPTS:
                    raise
            print(f'{name}: Ardour failed to register a port, session made again', file=sys.stderr)
        (check_phrase if kind == 'notes' else check_generator)(name, out)

    # One Ardour at a time: a session takes a few seconds, and Ardour
    # stumbles more often on a busier machine.
    failures = []
    for case in cases:
        try:
            one(case)
        except Failure as f:
            failures.append(str(f))
    if failures:
        print('FAIL ardour:\n' + '\n'.join(failures), file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print('ardour: passed', file=sys.stderr)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
