"""Renders a score through maxhost and returns its first outlet as numpy
samples; the tuning generators and measurements share it."""

import subprocess

import numpy as np

# At most this many maxhost processes at once.
PARALLEL = 6


def render(maxhost, plugin, score, rate, seconds, plugin_dir=None):
    """Samples of the first outlet of `plugin` playing `score` (text) for `seconds` at `rate`."""
    command = [maxhost, "render", plugin, "-", "--sr", str(rate), "--length", f"{seconds}s", "--quiet", "-o", "-"]
    if plugin_dir:
        command += ["--path", plugin_dir]
    result = subprocess.run(command, input=score.encode(), capture_output=True, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"maxhost failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    return np.frombuffer(result.stdout, dtype="<f4").astype(np.float64)


def dc_blocked(x, rate, corner_hz=10.0):
    """x through a one-pole DC blocker, y[n] = x[n] - x[n-1] + R y[n-1],
    as a convolution of the difference with R^n (cut where it falls below
    1e-9)."""
    pole = 1.0 - 2.0 * np.pi * corner_hz / rate
    taps = int(np.ceil(np.log(1e-9) / np.log(pole)))
    response = pole ** np.arange(taps)
    difference = np.diff(x, prepend=0.0)
    size = 1 << int(np.ceil(np.log2(len(x) + taps)))
    y = np.fft.irfft(np.fft.rfft(difference, size) * np.fft.rfft(response, size), size)
    return y[: len(x)]
