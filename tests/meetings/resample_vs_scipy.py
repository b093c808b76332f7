"""The system-audio chunk conversion against scipy's resample_poly on the same input: for each
device rate, the same number of samples and at most 1 LSB of difference after truncation
wherever nothing clips."""

import subprocess
import sys
import tempfile
import unittest
from math import gcd
from pathlib import Path

import numpy as np
from scipy.signal import resample_poly

TOOL = None
RATES = [48000, 44100, 32000, 22050, 16000]


def reference(interleaved, rate, channels):
    """What the conversion must give: frame means as 32-bit floats, resample_poly, clipping,
    truncation toward zero."""
    frames = interleaved.reshape(-1, channels).astype(np.float64)
    mono = frames.mean(axis=1).astype(np.float32)
    if rate != 16000:
        g = gcd(rate, 16000)
        mono = resample_poly(mono, 16000 // g, rate // g)
    return np.trunc(np.clip(mono, -32768, 32767)).astype(np.int16)


def signal(rate, channels, seconds, seed):
    """Speech-like content: a few tones, a chirp and noise, at about half of full scale."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(rate * seconds)) / rate
    out = []
    for c in range(channels):
        x = (0.2 * np.sin(2 * np.pi * (220 + 40 * c) * t)
             + 0.1 * np.sin(2 * np.pi * 3100 * t)
             + 0.1 * np.sin(2 * np.pi * (100 + 3000 * t) * t)
             + 0.05 * rng.standard_normal(t.size))
        out.append(x)
    return np.round(np.stack(out, axis=1) * 32767 * 0.9).astype(np.int16).reshape(-1)


def convert(interleaved, rate, channels, repeats=1):
    with tempfile.TemporaryDirectory() as d:
        src, dst = Path(d) / "in.s16", Path(d) / "out.s16"
        interleaved.astype("<i2").tofile(src)
        seconds = float(subprocess.run([TOOL, str(src), str(rate), str(channels), str(dst),
                                        str(repeats)], check=True, capture_output=True,
                                       text=True).stdout)
        return np.fromfile(dst, dtype="<i2"), seconds


class AgainstScipy(unittest.TestCase):
    def test_every_common_rate_matches_within_one_step(self):
        for rate in RATES:
            for channels in (1, 2):
                with self.subTest(rate=rate, channels=channels):
                    # An odd length, so that the last output's rounding up shows.
                    x = signal(rate, channels, 3.3, seed=rate + channels)[: (rate * 3 + 7) * channels]
                    got, _ = convert(x, rate, channels)
                    want = reference(x, rate, channels)
                    self.assertEqual(len(got), len(want))
                    unclipped = np.abs(want.astype(np.int32)) < 32767
                    diff = np.abs(got.astype(np.int32) - want.astype(np.int32))[unclipped]
                    self.assertLessEqual(int(diff.max()), 1)

    def test_chunks_of_whole_blocks_keep_the_rounded_up_length(self):
        # 3 x 1024 stereo frames at 48 kHz give 1024 samples; one block at 44.1 kHz gives 372.
        for rate, frames, expected in [(48000, 3 * 1024, 1024), (44100, 1024, 372),
                                       (48000, 1024, 342), (16000, 1024, 1024)]:
            with self.subTest(rate=rate, frames=frames):
                got, _ = convert(signal(rate, 2, frames / rate, seed=1)[: frames * 2], rate, 2)
                self.assertEqual(len(got), expected)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
