#!/usr/bin/env python3
"""Renders scores through maxhost and through the reference models and
requires the same samples (a zero's sign aside), at several sample rates and
vector sizes.

usage: compare.py MAXHOST PLUGIN_DIR TABLES_CPP INSTRUMENT SCORE...
"""
import os, subprocess, sys, tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import read_f32, run
import bowed_model, dripple_model, mandolin_model

SETTINGS = [(44100.0, 64, 44100), (44100.0, 1, 8000), (48000.0, 128, 48000), (22050.0, 17, 22050)]


def model(instrument, rate, tables):
    if instrument == 'mandolin':
        return mandolin_model.Mandolin(rate, tables)
    if instrument == 'dripple':
        return dripple_model.Dripple(rate)
    return bowed_model.Bowed(rate)


def same(a, b):
    return a == b or (a != a and b != b)


def main():
    maxhost, plugins, tables_cpp, instrument = sys.argv[1:5]
    tables = mandolin_model.load_tables(tables_cpp)
    failures = 0
    for score in sys.argv[5:]:
        for rate, vs, length in SETTINGS:
            obj = model(instrument, rate, tables)
            expected = run(obj, score, rate, vs, length)
            with tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, 'out.f32')
                cmd = [*maxhost.split(), 'render', instrument + '~', score, '--path', plugins, '--sr', str(rate),
                       '--vs', str(vs), '--length', '%dsmp' % length, '-o', out, '--quiet']
                done = subprocess.run(cmd, capture_output=True, text=True)
                if done.returncode != 0:
                    print('%s: maxhost failed (%d): %s' % (score, done.returncode, done.stderr))
                    failures += 1
                    continue
                got = read_f32(out, obj.outlets)
            name = '%s at %g Hz, vectors of %d' % (os.path.basename(score), rate, vs)
            if len(got) != len(expected):
                print('%s: %d frames, expected %d' % (name, len(got), len(expected)))
                failures += 1
                continue
            bad = [i for i in range(len(got)) if not all(same(x, y) for x, y in zip(got[i], expected[i]))]
            if bad:
                i = bad[0]
                print('%s: %d frames differ, first at %d: %s, expected %s' % (name, len(bad), i, got[i], expected[i]))
                failures += 1
            else:
                print('%s: %d frames equal' % (name, len(got)))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
