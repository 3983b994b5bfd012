"""Cents of bowed notes 40..88 at 44.1 kHz (fresh plug-in, one note, tools/pitch.py
from 0.3 to 1.5 s) for port values: python3 bowports.py SYMBOL VALUE... [-- SYM=VAL ...]"""
import os, sys, numpy as np
from multiprocessing import Pool
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__))); sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from meas import render
import pitch
def one(args):
    sets, note = args
    x = render("bowed", note, 44100, 1.6, sets)
    hz = 440 * 2 ** ((note - 69) / 12)
    if np.abs(x[44100:]).max() < 1e-4: return (note, float("nan"))
    return (note, pitch.cents(pitch.estimate_pitch(x, 44100, hz, 0.3, 1.5), hz))
if __name__ == "__main__":
    args = sys.argv[1:]; extra = []
    if "--" in args: extra = args[args.index("--")+1:]; args = args[:args.index("--")]
    sym, values = args[0], args[1:]
    for v in values:
        sets = ["%s=%s" % (sym, v)] + extra if sym != "none" else extra
        with Pool(6) as p: res = p.map(one, [(sets, n) for n in range(40, 89)])
        c = [r[1] for r in res]
        bad = [(n, round(x, 1)) for n, x in res if abs(x) > 10]
        print("%s=%s %s: worst %.1f cents, out of tune %s, silent by 1 s %s" % (sym, v, " ".join(extra), max(abs(x) for x in c if x == x), bad, [n for n, x in res if x != x]), flush=True)
