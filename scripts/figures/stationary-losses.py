#!/usr/bin/python3
"""The losses with imuStationaryEnabled on rigs that move smoothly, and what they name:

  walk_error --seconds 25 [--walk gentle] [--features] --imu-seed N --warning-times
      'imuStationaryEnabled: true'           N = 1 to 6; with --features also 'useStereo: false'

For each walk and rig: the losses told, those that name the still-IMU detector, and how long after
the last frame it held ("the last at ... s") each of those came."""
import re

import figurelib
import walkerror

LOSS = re.compile(r"(?:ran away|reported lost) at ([0-9.]+) s")
DETECTOR = re.compile(r"held the filter still while the camera moved, the last at ([0-9.]+) s")
KINDS = [("the demonstration's walk, stereo images", [], {}),
         ("the demonstration's walk, mono features", ["--features"], {"useStereo": "false"}),
         ("the gentle walk, stereo images", ["--walk", "gentle"], {}),
         ("the gentle walk, mono features", ["--walk", "gentle", "--features"],
          {"useStereo": "false"})]


def losses(walk):
    for line in walk.lines:
        loss = LOSS.search(line)
        if loss:
            held = DETECTOR.search(line)
            yield float(loss.group(1)), float(held.group(1)) if held else None


rows = figurelib.in_parallel([
    lambda o=o, s=s: walkerror.run_all(
        [(["--seconds", "25"] + o + ["--imu-seed", n, "--warning-times"],
          {**s, "imuStationaryEnabled": "true"}) for n in range(1, 7)])
    for _, o, s in KINDS])
print("| `imuStationaryEnabled: true`, draws 1 to 6 | losses told | naming the detector | "
      "after the last frame it held |")
print("|---|---|---|---|")
for (name, _, _), walks in zip(KINDS, rows):
    told = [loss for w in walks for loss in losses(w)]
    named = [at - held for at, held in told if held is not None]
    after = f"{min(named):.2f} to {max(named):.2f} s" if named else ""
    print(f"| {name} | {len(told)} | {len(named)} | {after} |")
