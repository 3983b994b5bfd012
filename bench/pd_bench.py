#!/usr/bin/env python3
"""Cost of the Pd externals in Pd itself: a patch with K instances of an
object, all playing, run in pd -batch for a stretch of audio; the processor
time (user + system) of a patch with no instance is taken off, and the rest
divided by instance-samples. Prints the same figures for maxhost bench with
K instances of the same score, side by side. Minimum of several runs.

usage: bench/pd_bench.py [--instances K] [--seconds S] [--runs N]
                         [--build DIR] [OBJECT...]
"""
import argparse, os, re, resource, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'pd'))
from pdpatch import Patch

RATE = 44100
# Per object: the numbers each instance gets at the start (inlet, value) and
# whether it is plucked every 250 ms; the maxhost score plays the same.
PLAYING = {
    'mandolin~': ([(2, 0.99), (4, 1), (5, 220)], True),
    'dripple~': ([(0, 20)], False),
    'bowed~': ([(5, 440)], False),
}


def cpu_of(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(cmd, capture_output=True, text=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit('%s failed: %s' % (cmd[0], done.stderr))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), done.stdout + done.stderr


def patch(obj, instances, samples):
    numbers, plucked = PLAYING[obj]
    p = Patch()
    start = p.obj('loadbang')
    p.connect(start, 0, p.msg('; pd dsp 1'), 0)
    end = p.obj('delay %d 1 samp' % samples)
    p.connect(start, 0, end, 0)
    p.connect(end, 0, p.msg('; pd quit'), 0)
    metro = p.obj('metro 250')
    if plucked:
        p.connect(start, 0, metro, 0)
    out = p.obj('dac~')
    for _ in range(instances):
        box = p.obj(obj)
        for inlet, value in numbers:
            m = p.msg('%g' % value)
            p.connect(start, 0, m, 0)
            p.connect(m, 0, box, inlet)
        if plucked:
            p.connect(metro, 0, box, 0)
        p.connect(box, 0, out, 0)
    return p


def score(obj, seconds):
    numbers, plucked = PLAYING[obj]
    lines = ['0 %d: %g' % (inlet, value) for inlet, value in numbers]
    if plucked:
        lines += ['%gs bang' % (0.25 * k) for k in range(int(seconds * 4))]
    return '\n'.join(lines) + '\n'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--instances', type=int, default=64)
    ap.add_argument('--seconds', type=float, default=30)
    ap.add_argument('--runs', type=int, default=5)
    ap.add_argument('--build', default=os.path.join(HERE, '..', 'build'))
    ap.add_argument('objects', nargs='*', default=list(PLAYING))
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    samples = int(a.seconds * RATE) // 64 * 64
    pd = ['pd', '-nogui', '-batch', '-nosound', '-nomidi', '-noprefs', '-r', str(RATE), '-path',
          os.path.join(build, 'pd'), '-open']
    with tempfile.TemporaryDirectory() as tmp:
        for obj in a.objects:
            full, empty = os.path.join(tmp, 'full.pd'), os.path.join(tmp, 'empty.pd')
            patch(obj, a.instances, samples).write(full)
            patch(obj, 0, samples).write(empty)
            sc = os.path.join(tmp, 'score')
            with open(sc, 'w') as f:
                f.write(score(obj, a.seconds))
            pd_times, base_times, host_ns = [], [], []
            for _ in range(a.runs):
                pd_times.append(cpu_of(pd + [full])[0])
                base_times.append(cpu_of(pd + [empty])[0])
                _, text = cpu_of([os.path.join(build, 'bin', 'maxhost'), 'bench', obj, sc, '--instances',
                                  str(a.instances), '--length', '%dsmp' % samples])
                # The object's own time (the host's is on a line of its own).
                m = re.search(r'^ns_per_sample:\s*([0-9.]+)', text, re.M)
                host_ns.append(float(m.group(1)) if m else float('nan'))
            per = (min(pd_times) - min(base_times)) / (a.instances * samples) * 1e9
            print('%s: %d instances, %.0f s at %d Hz' % (obj, a.instances, samples / RATE, RATE))
            print('  Pd:      %.1f ns per instance-sample (patch %.2f s, empty patch %.2f s of processor time)'
                  % (per, min(pd_times), min(base_times)))
            print('  maxhost: %.1f ns per instance-sample' % min(host_ns))
            print('  about %d instances per core in Pd at %d Hz' % (1e9 / RATE / per, RATE))


if __name__ == '__main__':
    main()
