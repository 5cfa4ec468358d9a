#!/usr/bin/python3
"""The table of docs/running.md on a start in motion: walk_error's RMS error over 10 s from a start
at rest (the walk's first 10 s) and over 10 s from a start at walking speed (the walk from 2 s to
12 s), for the IMU's noise draws 1 to 4, stereo images and mono features, with the defaults and
with wider initial uncertainties:

  build/examples/walk_error --imu-seed N --seconds 10 [--features] ['settings']
  build/examples/walk_error --imu-seed N --seconds 12 --leave-out-frames 0:2 --leave-out-imu 0:2
      [--features] ['settings']

Each cell gives the four draws; a run the engine lost gives the time of its first loss."""
import re

import figurelib
import walkerror

STARTS = {"at rest": ["--seconds", "10"],
          "in motion": ["--seconds", "12", "--leave-out-frames", "0:2", "--leave-out-imu", "0:2"]}
RIGS = {"stereo images": ([], {}), "mono, features given": (["--features"], {"useStereo": "false"})}
COLUMNS = [{}, {"noiseInitialVel": "2.0"}, {"noiseInitialVel": "2.0", "noiseInitialOri": "0.1"}]
LOSS = re.compile(r"(?:ran away|reported lost) at ([0-9.]+) s")


def figure(walk):
    if not walk.tracked:
        return "never `TRACKING`"
    text = f"{walk.rms:.3f}" if walk.rms < 1 else f"{walk.rms:.2g}"
    losses = [LOSS.search(line) for line in walk.lines]
    losses = [float(m.group(1)) for m in losses if m]
    return text + (f" (lost at {losses[0]:.2f} s)" if losses else "")


runs = []
for rig, (rig_options, rig_settings) in RIGS.items():
    for start, start_options in STARTS.items():
        for extra in COLUMNS:
            for draw in range(1, 5):
                runs.append((["--imu-seed", draw] + start_options + rig_options,
                             {**rig_settings, **extra}))
walks = walkerror.run_all(runs)
print("| rig | start | defaults | `noiseInitialVel: 2.0` | `noiseInitialVel: 2.0`, "
      "`noiseInitialOri: 0.1` |")
print("|---|---|---|---|---|")
index = 0
for rig in RIGS:
    for start in STARTS:
        cells = []
        for _ in COLUMNS:
            cells.append(", ".join(figure(w) for w in walks[index:index + 4]))
            index += 4
        print(f"| {rig} | {start} | " + " | ".join(cells) + " |")
