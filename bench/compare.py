#!/usr/bin/env python3
"""The two halves of bench/compare.sh (which builds both trees and calls
this): the byte-for-byte identity check of two builds' renders, and the
side-by-side timing of whole maxhost processes.

usage: compare.py --old BUILD --new BUILD --root SRC [--runs N] [--scale F]
                  [--jobs N] [--label REV] [--skip-check] [--skip-time]
"""
import argparse, concurrent.futures, glob, os, random, subprocess, sys, tempfile

INSTRUMENTS = [i for i in os.environ.get('ONLY', 'mandolin dripple bowed').split()]
INLETS = {'mandolin': 6, 'dripple': 4, 'bowed': 6}
RATE = 44100


def plugin(build, instrument):
    return os.path.join(build, 'plugins', instrument + '~.so')


# ---------------------------------------------------------------- identity

def generated_scores(instrument, count, seed):
    """Scores that change every inlet at random times, with values inside
    and far outside the useful ranges, non-finite ones, signal connections,
    bangs, "mic" and restarts at other rates and vector sizes."""
    rng = random.Random(seed)
    values = ['0', '1', '-1', '0.5', '0.99', '0.999', '1.5', '2', '-0.5', '20', '220', '440.5', '1000', '3000',
              '20000', '1e6', '1e30', '-1e30', '3e38', '-3e38', '1e-40', '-1e-42', 'nan', 'inf', '-inf', '0.0001',
              '4', '20', '200', '32767', '40000', '1e10']
    scores = []
    for s in range(count):
        lines = []
        t = 0
        for _ in range(rng.randint(20, 60)):
            t += rng.choice([0, 1, 7, 63, 64, 65, 500, 2000, 11025])
            kind = rng.random()
            inlet = rng.randrange(INLETS[instrument])
            if kind < 0.5:
                msg = '%d: %s' % (inlet, rng.choice(values))
            elif kind < 0.6:
                msg = '%d: %s' % (inlet, rng.choice(['~const %s' % rng.choice(values),
                                                     '~sine %s %s %s' % (rng.choice(['0.3', '5', '440']),
                                                                         rng.choice(['0.5', '100', '1']),
                                                                         rng.choice(['0', '0.5', '300'])),
                                                     '~ramp %s %s %s' % (rng.choice(values), rng.choice(values),
                                                                         rng.choice(['0.01', '0.5'])),
                                                     '~off']))
            elif kind < 0.8:
                msg = 'bang'
            elif kind < 0.88 and instrument == 'mandolin':
                msg = 'mic %s' % rng.choice(['0', '3', '11', '-1', '13', '2.5', 'nan', '1e12'])
            elif kind < 0.93:
                msg = '!dsp %d %d' % (rng.choice([8000, 22050, 44100, 48000, 96000]), rng.choice([1, 16, 64, 256]))
            else:
                # A sensible setting, so the instrument also sounds in between.
                msg = {'mandolin': rng.choice(['2: 0.99', '4: 1', '4: 0.75', '5: 330', '0: 0.5']),
                       'dripple': rng.choice(['0: 40', '1: 600', '2: 0.3', '3: 0.2']),
                       'bowed': rng.choice(['2: 0.5', '4: 0.02', '5: 523', '3: 5'])}[instrument]
            lines.append('%dsmp %s' % (t, msg))
        lines.append('%dsmp !end' % (t + rng.choice([4410, 44100])))
        scores.append('\n'.join(lines) + '\n')
    return scores


def render(host, build, instrument, score, out, extra):
    cmd = [host, 'render', plugin(build, instrument), score, '-o', out, '--quiet', *extra]
    done = subprocess.run(cmd, capture_output=True)
    return done.returncode, done.stderr


def check_one(args):
    old, new, instrument, score, extra, tmp, tag = args
    a = os.path.join(tmp, tag + '.old.f32')
    b = os.path.join(tmp, tag + '.new.f32')
    # Both plug-in sets under the working tree's host: what is compared is
    # the objects, and the host's own output (file format, signal
    # generators) may have changed since REV.
    host = os.path.join(new, 'bin', 'maxhost')
    ra, ea = render(host, old, instrument, score, a, extra)
    rb, eb = render(host, new, instrument, score, b, extra)
    problems = []
    if ra != rb:
        problems.append('exit status %d, was %d' % (rb, ra))
    if ea != eb:
        problems.append('console output differs')
    if os.path.exists(a) != os.path.exists(b):
        problems.append('one build wrote no samples')
    elif os.path.exists(a):
        cmp = subprocess.run(['cmp', a, b], capture_output=True, text=True)
        if cmp.returncode != 0:
            problems.append('samples differ: ' + cmp.stdout.strip())
        size = os.path.getsize(a)
        os.remove(a)
        os.remove(b)
    else:
        size = 0
    return '%s %s %s' % (instrument, os.path.relpath(score, tmp) if score.startswith(tmp) else score,
                         ' '.join(extra)), problems, size


def identity(opts):
    jobs = []
    with tempfile.TemporaryDirectory(dir=os.path.join(opts.root, 'build-compare')) as tmp:
        scores = []
        for pattern in ['examples/*.score', 'tests/reference/scores/*.score', 'tests/stage/scores/*.score',
                        'tests/windows/scores/*.score']:
            for path in sorted(glob.glob(os.path.join(opts.root, pattern))):
                instrument = os.path.basename(path).split('-')[0].split('.')[0]
                if instrument in INSTRUMENTS:
                    scores.append((instrument, os.path.relpath(path, opts.root), 'examples/' in path))
        for instrument in INSTRUMENTS:
            for k, text in enumerate(generated_scores(instrument, 16, INSTRUMENTS.index(instrument) * 1000 + 1)):
                path = os.path.join(tmp, 'generated-%s-%02d.score' % (instrument, k))
                with open(path, 'w') as f:
                    f.write(text)
                scores.append((instrument, path, False))
        n = 0
        for instrument, score, example in scores:
            settings = [['--vs', str(vs)] for vs in (1, 64, 4096)]
            if example:
                settings += [['--sr', sr, '--vs', vs] for sr, vs in (('22050', '17'), ('48000', '64'),
                                                                    ('96000', '256'))]
            for extra in settings:
                jobs.append((opts.old, opts.new, instrument, score, extra, tmp, 'r%d' % n))
                n += 1
        failures = 0
        total = 0
        cwd = os.getcwd()
        os.chdir(opts.root)
        try:
            with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
                for name, problems, size in pool.map(check_one, jobs):
                    total += size
                    if problems:
                        failures += 1
                        print('DIFFERS  %s: %s' % (name, '; '.join(problems)))
        finally:
            os.chdir(cwd)
        print('identity: %d renders compared (%d scores, %.1f MB of samples each side), %d differ'
              % (len(jobs), len(scores), total / 1e6, failures))
        return failures == 0


# ---------------------------------------------------------------- timing

def sounding_mandolin(seconds):
    lines = ['0 2: 0.99', '0 4: 1.0']
    notes = ['220', '277.18', '329.63', '440']
    for k in range(int(seconds * 2)):
        t = k * 0.5
        lines.append('%g 5: %s' % (t, notes[k % 4]))
        if k % 3 == 0:
            lines.append('%g mic %d' % (t, k % 12))
        lines.append('%g bang' % t)
    return '\n'.join(lines) + '\n'


def cases(root, tmp, scale):
    """(instrument, case, score path or None, seconds of signal)."""
    def write(name, text):
        path = os.path.join(tmp, name + '.score')
        with open(path, 'w') as f:
            f.write(text)
        return path
    stage = os.path.join(root, 'tests', 'stage', 'scores')
    m, d, b = 400 * scale, 150 * scale, 200 * scale
    return [c for c in [
        ('mandolin', 'sounding', write('mandolin-sounding', sounding_mandolin(m)), m),
        ('mandolin', 'tail', os.path.join(stage, 'mandolin-tail.score'), m),
        ('dripple', 'sounding (density 200)', write('dripple-sounding', '0 200\n'), d),
        ('dripple', 'tail', os.path.join(stage, 'dripple-tail.score'), d),
        ('dripple', 'default density (4)', None, d),
        ('dripple', 'density 20', write('dripple-20', '0 20\n'), d),
        ('bowed', 'sounding', write('bowed-sounding', '0 2: 0.5\n'), b),
        ('bowed', 'tail', os.path.join(stage, 'bowed-tail.score'), b),
    ] if c[0] in INSTRUMENTS]


def bench_run(cmd):
    """CPU seconds of the whole process, and the host's figure for the
    objects' own routines (ns_per_sample, without the host's work)."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        sys.exit('compare: failed (%d): %s' % (status, ' '.join(cmd)))
    objects = float('nan')
    for line in out.splitlines():
        if line.startswith('ns_per_sample:'):
            objects = float(line.split()[1])
    return usage.ru_utime + usage.ru_stime, objects


def time_pair(host, plugins, score, seconds, vs, runs):
    """Minimum CPU seconds and minimum objects' ns per sample per build; the
    builds alternate, and so does which of them goes first in a round."""
    best = [float('inf'), float('inf')]
    objects = [float('inf'), float('inf')]
    for r in range(runs):
        order = [0, 1] if r % 2 == 0 else [1, 0]
        for i in order:
            cmd = [host, 'bench', plugins[i]] + ([score] if score else []) + [
                '--length', '%gs' % seconds, '--vs', str(vs), '--repeat', '1', '--quiet']
            cpu, ns = bench_run(cmd)
            best[i] = min(best[i], cpu)
            objects[i] = min(objects[i], ns)
    return best, objects


def timing(opts):
    host = os.path.join(opts.new, 'bin', 'maxhost')
    print('timing: CPU time (user + system) of whole `maxhost bench` processes, minimum of %d runs each, '
          'old and new alternating; ns per sample = that time / samples; "objects" = the host\'s '
          'ns_per_sample, the objects\' routines without the host\'s work (minimum of the same runs)' % opts.runs)
    print('%-9s %-24s %4s %9s %9s %7s %9s %9s %9s %7s' % ('object', 'case', 'vs', 'old ns', 'new ns', 'new/old',
                                                        'inst/core', 'obj old', 'obj new', 'new/old'))
    row = '%-9s %-24s %4d %9.2f %9.2f %7.3f %9s %9.2f %9.2f %7.3f'
    with tempfile.TemporaryDirectory(dir=os.path.join(opts.root, 'build-compare')) as tmp:
        sounding = {}
        for instrument, case, score, seconds in cases(opts.root, tmp, opts.scale):
            plugins = [plugin(opts.old, instrument), plugin(opts.new, instrument)]
            samples = seconds * RATE
            best, objects = time_pair(host, plugins, score, seconds, 64, opts.runs)
            ns = [t / samples * 1e9 for t in best]
            print(row % (instrument, case, 64, ns[0], ns[1], ns[1] / ns[0], '%d' % (1e9 / (ns[1] * RATE)),
                         objects[0], objects[1], objects[1] / objects[0]), flush=True)
            if case.startswith('sounding') and instrument not in sounding:
                sounding[instrument] = (score, seconds, ns, objects)
        for instrument, (score, seconds, ns64, objects64) in sounding.items():
            plugins = [plugin(opts.old, instrument), plugin(opts.new, instrument)]
            # Vectors of 4096 (the longest stretches), then of 1 (the cost
            # of the call, timed over an eighth of the length).
            best, objects = time_pair(host, plugins, score, seconds, 4096, opts.runs)
            ns = [t / (seconds * RATE) * 1e9 for t in best]
            print(row % (instrument, 'sounding', 4096, ns[0], ns[1], ns[1] / ns[0], '', objects[0], objects[1],
                         objects[1] / objects[0]), flush=True)
            short = seconds / 8
            best, objects = time_pair(host, plugins, score, short, 1, opts.runs)
            ns = [t / (short * RATE) * 1e9 for t in best]
            print(row % (instrument, 'sounding', 1, ns[0], ns[1], ns[1] / ns[0], '', objects[0], objects[1],
                         objects[1] / objects[0]), flush=True)
            print('%-9s vs 1 / vs 64: whole process old %.2f, new %.2f; objects old %.2f, new %.2f'
                  % (instrument, ns[0] / ns64[0], ns[1] / ns64[1], objects[0] / objects64[0],
                     objects[1] / objects64[1]), flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--old', required=True)
    p.add_argument('--new', required=True)
    p.add_argument('--root', required=True)
    p.add_argument('--label', default='old')
    p.add_argument('--runs', type=int, default=7)
    p.add_argument('--scale', type=float, default=1.0)
    p.add_argument('--jobs', type=int, default=6)
    p.add_argument('--skip-check', action='store_true')
    p.add_argument('--skip-time', action='store_true')
    opts = p.parse_args()
    opts.runs = max(opts.runs, 5)
    print('compare: old = %s (%s), new = working tree (%s)' % (opts.label, opts.old, opts.new))
    ok = True
    if not opts.skip_check:
        ok = identity(opts)
    if not opts.skip_time:
        timing(opts)
    sys.exit(0 if ok else 1)


if __name__ == '__main__':
    main()
