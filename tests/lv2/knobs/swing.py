"""Swing of bowed vibrato: pitch in 20 ms windows (tools/pitch.py) for notes 60, 64, 69 at 25, 50, 100 cents, wheel full."""
import os, sys, numpy as np
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__))); sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools"))
from meas import render
import pitch
for note in (60, 64, 69):
  for c in (25, 50, 100):
    x = render("bowed", note, 44100, 2.0, ["vibrato_depth=%d" % c], events="0 cc 1 127\n0 on %d 127\n" % note)
    hz = 440 * 2 ** ((note - 69) / 12)
    p = [pitch.cents(pitch.estimate_pitch(x, 44100, hz, t, t + 0.02), hz) for t in np.arange(0.5, 1.9, 0.01)]
    p = np.array(p)
    print(note, c, "swing: %+.1f .. %+.1f cents (half the peak-to-peak %.1f)" % (np.percentile(p, 2), np.percentile(p, 98), (np.percentile(p, 98) - np.percentile(p, 2)) / 2))
