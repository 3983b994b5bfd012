#!/usr/bin/env python3
"""Renders single notes through lv2render and measures T60 and centroid.
usage: meas.py STEM NOTE RATE LENGTH_S [SYMBOL=VALUE ...]
prints: note rate t60 centroid peak"""
import subprocess, sys, struct, os, math, tempfile
import numpy as np

ROOT = os.environ.get("ROOT", os.path.abspath(os.path.join(os.path.dirname(__file__), "../../..")))

def render(stem, note, rate, length, sets, events=None):
    fd, ev = tempfile.mkstemp(suffix=".ev"); os.close(fd)
    fd, wav = tempfile.mkstemp(suffix=".wav"); os.close(fd)
    with open(ev, "w") as f:
        f.write(events if events else "0 on %d 127\n" % note)
    cmd = [ROOT + "/build/bin/lv2render", "-q", "--bundle", ROOT + "/build/lv2/physical-instruments.lv2",
           "http://physical-instruments.example/lv2/" + stem, ev, "-o", wav, "--sr", str(rate),
           "--length", "%gs" % length]
    for s in sets: cmd += ["--set", s]
    subprocess.run(cmd, check=True)
    x = read_wav(wav)
    os.unlink(ev); os.unlink(wav)
    return x

def read_wav(path):
    data = open(path, "rb").read()
    pos = 12; ch = 1
    while pos < len(data):
        cid = data[pos:pos+4]; size = struct.unpack("<I", data[pos+4:pos+8])[0]
        if cid == b"fmt ": ch = struct.unpack("<H", data[pos+10:pos+12])[0]
        if cid == b"data":
            return np.frombuffer(data[pos+8:pos+8+size], dtype="<f4").reshape(-1, ch)[:, 0].astype(float)
        pos += 8 + size + (size & 1)
    raise ValueError("no data")

def t60(x, rate, start=0.1, lo_db=-5.0, hi_db=-35.0):
    """Energy envelope in 20 ms windows (dB re its max after start); a line
    fitted where it lies between lo_db and hi_db below the start's level."""
    w = int(rate * 0.02)
    n = len(x) // w
    e = (x[: n * w].reshape(n, w) ** 2).mean(axis=1)
    t = (np.arange(n) + 0.5) * w / rate
    db = 10 * np.log10(e + 1e-30)
    keep = t >= start
    t, db = t[keep], db[keep]
    ref = db[:5].max()
    sel = (db <= ref + lo_db) & (db >= ref + hi_db)
    # the first stretch only, once below hi_db stop
    idx = np.nonzero(sel)[0]
    if len(idx) < 5:
        # too slow to fall: fit from start to end
        idx = np.arange(len(t))
    else:
        last = np.nonzero(db < ref + hi_db)[0]
        if len(last): idx = idx[idx < last[0]]
    slope = np.polyfit(t[idx], db[idx], 1)[0]
    return -60.0 / slope if slope < 0 else float("inf")

def centroid(x, rate, start=0.0, dur=0.1):
    seg = x[int(start * rate): int((start + dur) * rate)]
    seg = seg * np.hanning(len(seg))
    s = np.abs(np.fft.rfft(seg))
    f = np.fft.rfftfreq(len(seg), 1 / rate)
    return float((s * f).sum() / s.sum())

if __name__ == "__main__":
    stem, note, rate, length = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
    x = render(stem, note, rate, length, sys.argv[5:])
    print(note, rate, "%.3f" % t60(x, rate), "%.0f" % centroid(x, rate), "%.3f" % np.abs(x).max())
