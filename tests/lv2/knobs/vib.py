"""Centre pitch (tools/pitch.py, 0.3 to 1.5 s) of bowed notes 40..88 step 4 at
44.1 kHz with the wheel full and vibrato_depth=CENTS: python3 vib.py CENTS..."""
import os, sys, numpy as np
from multiprocessing import Pool
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__))); sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from meas import render
import pitch
def one(a):
    cents, note = a
    x = render("bowed", note, 44100, 1.6, ["vibrato_depth=%s" % cents], events="0 cc 1 127\n0 on %d 127\n" % note)
    hz = 440 * 2 ** ((note - 69) / 12)
    return note, pitch.cents(pitch.estimate_pitch(x, 44100, hz, 0.3, 1.5), hz)
for c in sys.argv[1:]:
    with Pool(6) as p: res = p.map(one, [(c, n) for n in range(40, 89, 4)])
    print("depth %s cents: %s; worst %.1f" % (c, " ".join("%d:%+.1f" % r for r in res), max(abs(r[1]) for r in res)), flush=True)
