#!/usr/bin/python3
"""Checks that a media file holds a steady tone from start to end.

Decodes the file with ffmpeg to 44.1 kHz mono 16-bit samples, then for each
tenth of a second measures the level and the frequency (from zero crossings).
Fails when a block is silent or off frequency: a dropout, a gap or the wrong
signal in a recording shows up as such blocks.
Usage: tone_check.py <file> <hertz> [--skip S] [--allow-bad N]
"""
import argparse
import array
import math
import subprocess
import sys

RATE = 44100


def main():
    p = argparse.ArgumentParser()
    p.add_argument("file")
    p.add_argument("hertz", type=float)
    p.add_argument("--skip", type=float, default=0.0, help="seconds to leave out at the start")
    p.add_argument("--allow-bad", type=int, default=2,
                   help="blocks that may miss (the edges of a stream)")
    a = p.parse_args()
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", a.file, "-ac", "1", "-ar", str(RATE),
                          "-f", "s16le", "-"], check=True, stdout=subprocess.PIPE).stdout
    samples = array.array("h")
    samples.frombytes(raw[: len(raw) // 2 * 2])
    block = RATE // 10
    first = int(a.skip * RATE)
    bad, blocks, freqs = [], 0, []
    for start in range(first, len(samples) - block + 1, block):
        chunk = samples[start:start + block]
        rms = math.sqrt(sum(s * s for s in chunk) / block)
        crossings = sum(1 for x, y in zip(chunk, chunk[1:]) if (x < 0) != (y < 0))
        hz = crossings / 2 / (block / RATE)
        blocks += 1
        if rms < 1000 or abs(hz - a.hertz) > a.hertz * 0.03:
            bad.append((round(start / RATE, 1), round(rms), round(hz)))
        else:
            freqs.append(hz)
    print("%s: %.1f s, %d blocks, %d off (first: %s), mean %.0f Hz"
          % (a.file, len(samples) / RATE, blocks, len(bad), bad[:5],
             sum(freqs) / len(freqs) if freqs else 0))
    if blocks == 0 or len(bad) > a.allow_bad:
        sys.exit(1)


if __name__ == "__main__":
    main()
