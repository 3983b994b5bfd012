"""Cents of each bowed note 40..88 (44.1 kHz, one note on a fresh plug-in,
pitch by tools/pitch.py from 0.3 to 1.5 s) with the bow position or bow
velocity factor set through its port. python3 bowscan.py position|velocity F..."""
import os, sys, math, numpy as np
from multiprocessing import Pool
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__))); sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from meas import render
import pitch
# The tuned range the build had while measuring (facts: tunedLo, tunedHi of
# bow_position and bow_velocity set to 0.25 and 4 for the scan).
LO, HI = 0.25, 4.0
DEFAULT = {"position": 0.15, "velocity": 0.5}
def port_for(kind, f):
    d = DEFAULT[kind]
    if f <= 1: return d * (f - LO) / (1 - LO)
    return d + (1 - d) * (f - 1) / (HI - 1)
def one(args):
    kind, f, note, extra = args
    sets = ["bow_%s=%.9g" % (kind, port_for(kind, f))] + extra
    x = render("bowed", note, 44100, 1.6, sets)
    hz = 440 * 2 ** ((note - 69) / 12)
    silent = np.abs(x[int(1.0*44100):]).max() < 1e-4
    if silent: return (kind, f, note, float("nan"))
    est = pitch.estimate_pitch(x, 44100, hz, 0.3, 1.5)
    return (kind, f, note, pitch.cents(est, hz))
if __name__ == "__main__":
    kind = sys.argv[1]; fs = [float(a) for a in sys.argv[2:]]
    jobs = [(kind, f, n, []) for f in fs for n in range(40, 89)]
    with Pool(6) as p: res = p.map(one, jobs)
    for f in fs:
        c = [r[3] for r in res if r[1] == f]
        bad = [(r[2], round(r[3], 1)) for r in res if r[1] == f and abs(r[3]) > 10]
        silent = [r[2] for r in res if r[1] == f and r[3] != r[3]]
        print("%s factor %.3f: worst %.1f cents, out of tune: %s, silent by 1 s: %s" % (kind, f, max([abs(v) for v in c if v == v] or [0]), bad, silent), flush=True)
