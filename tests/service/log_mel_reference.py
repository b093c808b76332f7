#!/usr/bin/env python3
"""The model's log-mel spectrogram computed with numpy, as a reference for the recogniser's.

    log_mel_reference.py PREPROCESSOR_CONFIG SAMPLES_F32 FRAMES OUT_F32

Reads float32 samples (16 kHz), pads them with silence to the 30 s window, and writes the
first FRAMES frames of the spectrogram ([mels, FRAMES], float32, row-major). The mel filters
are the ones the model's preprocessor_config.json holds, the transform numpy's own.
"""
import json
import sys

import numpy as np


def main():
    config_file, samples_file, frames, out_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    with open(config_file, encoding="utf-8") as f:
        config = json.load(f)
    n_fft, hop = config["n_fft"], config["hop_length"]
    window = config["chunk_length"] * config["sampling_rate"]
    filters = np.array(config["mel_filters"], dtype=np.float64)  # [mels, bins]
    audio = np.fromfile(samples_file, dtype=np.float32).astype(np.float64)[:window]
    audio = np.pad(audio, (0, window - len(audio)))
    padded = np.pad(audio, n_fft // 2, mode="reflect")
    hann = np.hanning(n_fft + 1)[:-1]  # periodic
    count = 1 + (len(padded) - n_fft) // hop
    starts = np.arange(count) * hop
    stft = np.fft.rfft(padded[starts[:, None] + np.arange(n_fft)] * hann, axis=1)
    power = np.abs(stft[:-1]) ** 2  # the last frame is dropped
    mel = power @ filters.T  # [frames, mels]
    log = np.log10(np.maximum(mel, 1e-10))
    log = np.maximum(log, log.max() - 8.0)
    log = (log + 4.0) / 4.0
    log.T[:, :frames].astype(np.float32).tofile(out_file)


if __name__ == "__main__":
    main()
