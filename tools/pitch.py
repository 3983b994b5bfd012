#!/usr/bin/env python3
"""Pitch of a settled note, near an expected pitch.

estimate_pitch() takes the signal from start_s on (to end_s, or the end),
keeps its first eight partials or so (a low-pass at eight times the
expected pitch), computes its normalised square-difference function (an
autocorrelation normalised by the energy of the two overlapping stretches,
1 at a perfect repeat) and takes the best period within about a semitone and a half of the
expected one. Between whole lags the autocorrelation is evaluated from the
signal's spectrum, its exact band-limited interpolation, so the peak is
found to a ten-thousandth of a sample; a period shorter than a few hundred
samples is refined at a multiple of it. Two strings a few cents apart give
the pitch between them.

A plucked low string has a weak fundamental: give it a second or more of
signal.

Run by hand:  python3 tools/pitch.py FILE.wav EXPECTED_HZ [START_S [END_S]]
prints the estimate in Hz and its distance from EXPECTED_HZ in cents. Reads
32-bit float and 16-bit PCM WAV files (the first channel; plain or
extensible, as writesf~ writes them). numpy only.
"""

import math
import struct
import sys

import numpy as np

SEARCH_SEMITONES = 1.5
# Partials kept: beyond a few, two strings a few cents apart no longer
# reinforce each other's peak, and their many high partials would pull the
# estimate away from both.
HARMONICS = 8
REFINE_LAG = 256  # samples: a shorter period is refined at a multiple of it near this


def cents(measured_hz, target_hz):
    """Distance from target_hz to measured_hz in cents (positive: sharp)."""
    return 1200.0 * math.log2(measured_hz / target_hz)


class _Nsdf:
    """n(tau) = 2 r(tau) / m(tau): r the autocorrelation of x, m the energy
    of x[0 .. n - tau) plus that of x[tau .. n)."""

    def __init__(self, x, max_lag):
        self.n = len(x)
        size = 1 << int(math.ceil(math.log2(self.n + max_lag + 1)))
        self.size = size
        self.power = np.abs(np.fft.rfft(x, size)) ** 2
        self.r = np.fft.irfft(self.power, size)[: max_lag + 2]
        self.squares = np.concatenate(([0.0], np.cumsum(x * x)))
        lags = np.arange(max_lag + 2)
        self.values = self._normalise(self.r, lags)

    def _normalise(self, r, lags):
        # m at a fractional lag: linear between the whole lags, where it
        # changes by one sample's energy per sample.
        whole = np.floor(lags).astype(int)
        t = lags - whole
        energy = self.squares[self.n - whole] + (self.squares[self.n] - self.squares[whole])
        following = self.squares[self.n - whole - 1] + (self.squares[self.n] - self.squares[whole + 1])
        m = energy + t * (following - energy)
        with np.errstate(divide="ignore", invalid="ignore"):
            return np.where(m > 0.0, 2.0 * r / m, 0.0)

    def at(self, lag):
        """n at a fractional lag: r from the spectrum itself, the exact
        band-limited interpolation of the (zero-padded, so linear)
        autocorrelation."""
        k = np.arange(len(self.power))
        weights = np.full(len(self.power), 2.0)
        weights[0] = 1.0
        weights[-1] = 1.0
        r = np.sum(weights * self.power * np.cos(2.0 * math.pi * k * lag / self.size)) / self.size
        return float(self._normalise(np.array([r]), np.array([lag]))[0])

    def peak(self, lo, hi):
        """Lag of the largest value within [lo, hi]: the best whole lag,
        then a golden-section search between its neighbours."""
        lo = max(int(math.floor(lo)), 1)
        hi = min(int(math.ceil(hi)), len(self.values) - 2)
        if hi < lo:
            raise ValueError("search range outside the signal")
        k = lo + int(np.argmax(self.values[lo : hi + 1]))
        a, b = k - 1.0, k + 1.0
        ratio = (math.sqrt(5.0) - 1.0) / 2.0
        c, d = b - ratio * (b - a), a + ratio * (b - a)
        fc, fd = self.at(c), self.at(d)
        while b - a > 1e-4:
            if fc > fd:
                b, d, fd = d, c, fc
                c = b - ratio * (b - a)
                fc = self.at(c)
            else:
                a, c, fc = c, d, fd
                d = a + ratio * (b - a)
                fd = self.at(d)
        return 0.5 * (a + b)


def _lowpassed(x, sample_rate, corner_hz):
    """x without what lies above corner_hz (a raised-cosine roll-off over
    the octave above it), through the spectrum of the whole stretch."""
    size = 1 << int(math.ceil(math.log2(2 * len(x))))
    spectrum = np.fft.rfft(x, size)
    hz = np.fft.rfftfreq(size, 1.0 / sample_rate)
    octave = np.clip(np.log2(np.maximum(hz, 1e-9) / corner_hz), 0.0, 1.0)
    return np.fft.irfft(spectrum * 0.5 * (1.0 + np.cos(math.pi * octave)), size)[: len(x)]


def estimate_pitch(samples, sample_rate, expected_hz, start_s=0.3, end_s=None):
    """Pitch in Hz of samples[start_s .. end_s] within about 1.5 semitones of expected_hz."""
    x = np.asarray(samples, dtype=np.float64)
    if x.ndim > 1:
        x = x[:, 0]
    first = int(round(start_s * sample_rate))
    last = len(x) if end_s is None else min(len(x), int(round(end_s * sample_rate)))
    x = x[first:last]
    expected_period = sample_rate / expected_hz
    widest = expected_period * 2.0 ** (SEARCH_SEMITONES / 12.0)
    multiple = max(1, int(REFINE_LAG // expected_period))
    max_lag = int(math.ceil((multiple + 1) * widest)) + 2
    if len(x) < 2 * max_lag or not np.any(x):
        raise ValueError("too little signal for the expected pitch")
    x = _lowpassed(x - np.mean(x), sample_rate, HARMONICS * expected_hz)
    nsdf = _Nsdf(x, max_lag)
    period = nsdf.peak(expected_period * 2.0 ** (-SEARCH_SEMITONES / 12.0), widest)
    # A short period is refined at the peak near a few of them, within a
    # quarter period either way.
    multiple = max(1, int(REFINE_LAG // period))
    if multiple > 1:
        period = nsdf.peak(multiple * period - period / 4.0, multiple * period + period / 4.0) / multiple
    return sample_rate / period


def free_pitch(samples, sample_rate, lowest_hz=20.0, highest_hz=5000.0, start_s=0.3, end_s=None):
    """(Hz, clarity) of samples[start_s .. end_s] with no expected pitch:
    the first peak of the normalised square-difference function (its
    shortest period) that reaches 0.9 of the highest within lowest_hz ..
    highest_hz, refined as estimate_pitch() does; clarity is the peak's
    value at its whole lag, 1 for a signal that repeats exactly there (a
    short period that falls between two lags gives a little less). (nan, 0)
    for silence."""
    x = np.asarray(samples, dtype=np.float64)
    first = int(round(start_s * sample_rate))
    last = len(x) if end_s is None else min(len(x), int(round(end_s * sample_rate)))
    x = x[first:last]
    shortest = max(2, int(math.floor(sample_rate / highest_hz)))
    longest = int(math.ceil(sample_rate / lowest_hz))
    if len(x) < 2 * longest + 4:
        raise ValueError("too little signal for the lowest pitch")
    x = x - np.mean(x)
    if not np.any(x):
        return float("nan"), 0.0
    values = _Nsdf(x, longest + 2).values
    # The positive lobes' peaks, from the first lobe after the lag-0 one.
    below = np.nonzero(values[1:] < 0.0)[0]
    if len(below) == 0:
        return float("nan"), 0.0
    peaks = []
    k = int(below[0]) + 1
    while k <= longest:
        if values[k] > 0.0:
            start = k
            while k <= longest and values[k] > 0.0:
                k += 1
            top = start + int(np.argmax(values[start:k]))
            if top >= shortest:
                peaks.append((top, values[top]))
        else:
            k += 1
    if not peaks:
        return float("nan"), 0.0
    highest = max(v for _, v in peaks)
    lag, clarity = next((t, v) for t, v in peaks if v >= 0.9 * highest)
    hz = estimate_pitch(x, sample_rate, sample_rate / lag, 0.0)
    return hz, float(clarity)


def read_wav(path):
    """(samples of the first channel as float64, sample rate) of a WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    position = 12
    fmt = None
    while position + 8 <= len(data):
        chunk, size = data[position : position + 4], struct.unpack("<I", data[position + 4 : position + 8])[0]
        body = data[position + 8 : position + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE and len(body) >= 26:
                # WAVE_FORMAT_EXTENSIBLE (Pd's writesf~ writes it): the
                # format's code opens its subformat.
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif chunk == b"data":
            if fmt is None:
                raise ValueError(f"{path}: data before fmt")
            code, channels, rate, _, _, bits = fmt
            if code == 3 and bits == 32:
                values = np.frombuffer(body, dtype="<f4")
            elif code == 1 and bits == 16:
                values = np.frombuffer(body, dtype="<i2") / 32768.0
            else:
                raise ValueError(f"{path}: format {code} with {bits} bits is not read here")
            return values.reshape(-1, channels)[:, 0].astype(np.float64), rate
        position += 8 + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def main(argv):
    if len(argv) not in (3, 4, 5):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: pitch.py FILE.wav EXPECTED_HZ [START_S [END_S]]", file=sys.stderr)
        return 2
    samples, rate = read_wav(argv[1])
    expected = float(argv[2])
    start = float(argv[3]) if len(argv) > 3 else 0.3
    end = float(argv[4]) if len(argv) > 4 else None
    hz = estimate_pitch(samples, rate, expected, start, end)
    print(f"{hz:.3f} Hz  {cents(hz, expected):+.2f} cents")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
