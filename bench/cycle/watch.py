#!/usr/bin/python3
"""Watches one scheduled cycle of the real program from outside and prints
its figures as "key value" lines (seconds, wall clock).

- capture_created / first_data: when "_capture.wav" appears and first grows
  past its header, against the schedule's start instant. The file is written
  through a buffer, so first_data also gives the estimated instant of the first
  sample: first growth less the audio that the first write holds.
- At the end of the recording the save renames the capture to "_record.wav";
  the conversion starts on the next 100 ms tick. Right then this replaces it
  with a prepared long recording (same folder, one atomic rename), so the
  program converts and uploads that file: the stages after the recording do
  not care how long the recording took to make.
- converted / stored / confirmed: the server receives STOR, its copy reaches
  the local MP3's size, and the client says QUIT after the final reply.
"""
import os
import sys
import time

prog, start_instant, big, ftproot, ftplog, mp3, limit = sys.argv[1:8]
start_instant = float(start_instant)
limit = float(limit)
HEADER = 80
BYTES_PER_SEC = 44100 * 4
capture = os.path.join(prog, "_capture.wav")
record = os.path.join(prog, "_record.wav")
served = os.path.join(ftproot, mp3)
local = os.path.join(prog, mp3)
out = {}


def log_has(word, after=None):
    try:
        lines = open(ftplog).read().splitlines()
    except OSError:
        return False
    seen = after is None
    for line in lines:
        if after is not None and line.upper().startswith(after):
            seen = True
        elif seen and line.upper().startswith(word):
            return True
    return False


deadline = time.time() + limit
while time.time() < deadline:
    now = time.time()
    if "capture_created" not in out and os.path.exists(capture):
        out["capture_created"] = now - start_instant
    if "first_data" not in out:
        try:
            size = os.stat(capture).st_size
        except OSError:
            size = 0
        if size > HEADER:
            out["first_data"] = now - start_instant
            out["first_write_bytes"] = size - HEADER
            out["first_sample_est"] = now - start_instant - (size - HEADER) / BYTES_PER_SEC
    if "record_end" not in out and os.path.exists(record):
        os.replace(big, record)
        out["record_end"] = now
        out["swap_after"] = time.time() - now
    if "record_end" in out:
        end = out["record_end"]
        if "stor" not in out and log_has("STOR"):
            out["stor"] = now - end
        if "stor" in out and "stored" not in out:
            try:
                if os.stat(served).st_size == os.stat(local).st_size > 0:
                    out["stored"] = now - end
            except OSError:
                pass
        if "stor" in out and "confirmed" not in out and log_has("QUIT", after="STOR"):
            out["confirmed"] = now - end
            break
    time.sleep(0.002)

for key in ("capture_created", "first_data", "first_write_bytes", "first_sample_est",
            "swap_after", "stor", "stored", "confirmed"):
    value = out.get(key)
    print(key, "missing" if value is None else ("%.3f" % value if isinstance(value, float) else value))
sys.exit(0 if "confirmed" in out else 1)
