"""T60 of a held note's fundamental (and of its broadband energy):
python3 fund.py STEM NOTE RATE LENGTH SYM=VAL ...
Fundamental: STFT (0.25 s Hann, 50% hop) peak near f0, a line fitted to its dB
from 0.3 s on, over the first 40 dB of fall (or all the render)."""
import os, sys, numpy as np
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from meas import render, t60, centroid
def fund_t60(x, rate, f0, start=0.3):
    seg = int(rate*0.25); hop = seg//2
    w = np.hanning(seg); f = np.fft.rfftfreq(seg, 1/rate)
    b = np.argmin(abs(f-f0)); lo, hi = max(b-3,1), b+4
    t=[]; a=[]
    for k in range(int(start*rate), len(x)-seg, hop):
        S = np.abs(np.fft.rfft(x[k:k+seg]*w))
        t.append((k+seg/2)/rate); a.append(20*np.log10(S[lo:hi].max()+1e-30))
    t=np.array(t); a=np.array(a)
    keep = a >= a[0]-40
    idx = np.nonzero(~keep)[0]
    n = idx[0] if len(idx) else len(a)
    n = max(n, 4)
    slope = np.polyfit(t[:n], a[:n], 1)[0]
    return -60/slope if slope < 0 else float('inf')
if __name__ == "__main__":
    stem, note, rate, length = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    x = render(stem, note, rate, length, sys.argv[5:])
    f0 = 440*2**((note-69)/12)
    print(note, int(rate), " ".join(sys.argv[5:]), "fund %.3f" % fund_t60(x, rate, f0), "env %.3f" % t60(x, rate), "centroid %.0f" % centroid(x, rate), "peak %.3f" % np.abs(x).max())
