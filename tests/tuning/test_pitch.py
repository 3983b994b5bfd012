#!/usr/bin/env python3
"""tools/pitch.py on synthetic tones whose pitch is known exactly."""

import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools"))
import pitch  # noqa: E402


def harmonic_tone(hz, rate, seconds, fundamental=1.0, decay=0.0, detune=1.0):
    """Harmonics up to Nyquist (1/k), the fundamental at `fundamental`; with
    detune, the sum of two such tones at hz / detune and hz * detune."""
    t = np.arange(int(seconds * rate)) / rate
    out = np.zeros_like(t)
    for f in {hz / detune, hz * detune}:
        for k in range(1, int(rate / 2 / f) + 1):
            out += (fundamental if k == 1 else 1.0 / k) * np.sin(2 * math.pi * k * f * t + 0.7 * k)
    return out * np.exp(-decay * t)


class EstimatePitch(unittest.TestCase):
    def test_known_tones_within_a_tenth_of_a_cent(self):
        # (Hz, rate, fundamental's level, decay per second, detune), the
        # expected pitch given a semitone off to show the search window.
        cases = [
            (41.2, 44100, 0.05, 1.0, 1.0),  # a low string with a weak fundamental
            (440.0, 48000, 1.0, 0.0, 1.0),
            (1234.5, 44100, 0.3, 3.0, 1.0),
            (2093.0, 44100, 1.0, 0.0, 1.0),  # about 21 samples a period
            (4186.0, 96000, 1.0, 0.0, 1.0),
            (330.0, 44100, 1.0, 1.0, 0.995),  # two beating strings: their mean
        ]
        for hz, rate, fundamental, decay, detune in cases:
            with self.subTest(hz=hz, rate=rate):
                tone = harmonic_tone(hz, rate, 1.5, fundamental, decay, detune)
                for expected in (hz * 2 ** (1 / 12), hz / 2 ** (1 / 12)):
                    measured = pitch.estimate_pitch(tone, rate, expected)
                    self.assertLess(abs(pitch.cents(measured, hz)), 0.1)

    def test_search_stays_near_the_expected_pitch(self):
        # A tone with an octave-up partial as strong as its fundamental: the
        # estimate follows whichever lies within the window.
        rate = 44100
        t = np.arange(rate) / rate
        tone = np.sin(2 * math.pi * 200 * t) + np.sin(2 * math.pi * 400 * t)
        self.assertLess(abs(pitch.cents(pitch.estimate_pitch(tone, rate, 205.0), 200.0)), 0.1)
        self.assertLess(abs(pitch.cents(pitch.estimate_pitch(tone, rate, 390.0), 400.0)), 1.0)

    def test_start_and_end_choose_the_stretch(self):
        rate = 44100
        tone = np.concatenate([harmonic_tone(300.0, rate, 1.0), harmonic_tone(320.0, rate, 1.0)])
        self.assertLess(abs(pitch.cents(pitch.estimate_pitch(tone, rate, 310.0, 0.1, 0.9), 300.0)), 0.1)
        self.assertLess(abs(pitch.cents(pitch.estimate_pitch(tone, rate, 310.0, 1.1), 320.0)), 0.1)

    def test_silence_and_short_signals_are_errors(self):
        with self.assertRaises(ValueError):
            pitch.estimate_pitch(np.zeros(44100), 44100, 440.0)
        with self.assertRaises(ValueError):
            pitch.estimate_pitch(harmonic_tone(50.0, 44100, 0.32), 44100, 50.0)

    def test_free_pitch_finds_the_period_and_its_clarity(self):
        # The shortest period that repeats, not a multiple of it; clarity near
        # 1 for a periodic tone (at the whole lag nearest a period of 29.4
        # samples, a little less), far lower for one with noise.
        rate = 44100
        rng = np.random.default_rng(1)
        for hz, least in ((73.0, 0.99), (311.0, 0.99), (1500.0, 0.9)):
            with self.subTest(hz=hz):
                tone = harmonic_tone(hz, rate, 1.0, fundamental=0.3)
                measured, clarity = pitch.free_pitch(tone, rate, 20.0, 5000.0)
                self.assertLess(abs(pitch.cents(measured, hz)), 0.1)
                self.assertGreater(clarity, least)
                noisy = tone + rng.normal(0.0, 2.0 * np.std(tone), len(tone))
                self.assertLess(pitch.free_pitch(noisy, rate, 20.0, 5000.0)[1], 0.5)
        hz, clarity = pitch.free_pitch(np.zeros(rate), rate)
        self.assertTrue(hz != hz)
        self.assertEqual(clarity, 0.0)

    def test_cents(self):
        self.assertAlmostEqual(pitch.cents(880.0, 440.0), 1200.0)
        self.assertAlmostEqual(pitch.cents(440.0 * 2 ** (-5 / 1200), 440.0), -5.0)


if __name__ == "__main__":
    unittest.main()
