#!/usr/bin/env python3
"""The notes of a take recorded on the web page: where each starts (a
sharp rise of the level), its pitch near the expected note (tools/pitch.py's
estimator, from 0.08 s after the start to the next start) and its free
pitch (no expected note), and its peak. Prints one JSON line.

  take_pitches.py TAKE.wav NOTE...
"""

import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import pitch  # noqa: E402

BLOCK = 256


def onsets(x, rate):
    """Sample indices where the level jumps to at least four times the
    loudest of the blocks of the last 60 ms, above -40 dB of the take's
    peak: the starts of plucks."""
    blocks = len(x) // BLOCK
    peak = np.abs(x[: blocks * BLOCK]).reshape(blocks, BLOCK).max(axis=1)
    floor = peak.max() * 0.01
    back = max(1, int(0.06 * rate / BLOCK))
    found = []
    for i in range(blocks):
        # before the take: silence
        before = peak[max(0, i - back) : i].max() if i > 0 else 0.0
        if peak[i] > floor and peak[i] > 4 * before and (not found or i - found[-1] > back):
            found.append(i)
    return [i * BLOCK for i in found]


def main(argv):
    x, rate = pitch.read_wav(argv[1])
    notes = [int(n) for n in argv[2:]]
    starts = onsets(np.asarray(x, dtype=np.float64), rate)
    result = {"rate": rate, "seconds": len(x) / rate, "notes": []}
    for k, start in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(x)
        segment = x[start:end]
        entry = {"start": start / rate, "peak": float(np.max(np.abs(segment)))}
        if k < len(notes):
            expected = 440.0 * 2 ** ((notes[k] - 69) / 12)
            hz = pitch.estimate_pitch(segment, rate, expected, 0.08)
            free, clarity = pitch.free_pitch(segment, rate, 60.0, 2000.0, 0.08)
            entry.update(note=notes[k], expected=expected, hz=hz, cents=pitch.cents(hz, expected),
                         free_hz=free, free_cents=pitch.cents(free, expected) if free == free else None,
                         clarity=clarity)
        result["notes"].append(entry)
    print(json.dumps(result))


if __name__ == "__main__":
    main(sys.argv)
