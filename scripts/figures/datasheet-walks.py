#!/usr/bin/python3
"""The demonstration's walk of 60 s with the noise settings of a datasheet set as they stand (the
scan's datasheet- runs, with targetFps 20, the walk's frame rate), IMU draws 1 to 6, mono features
and stereo images:

  walk_error --seconds 60 [--features] --imu-seed N 'SETTINGS'"""
import figurelib
import walkerror

DATASHEET = {"maxTracks": 250, "targetFps": 20, "gravity": 9.81, "visualR": 1.0,
             "noiseProcessAcc": 0.04, "noiseProcessGyro": 0.0033936, "noiseProcessBAA": 0.003,
             "noiseProcessBGA": 1.9393e-05, "noiseProcessBAARev": 0, "noiseProcessBGARev": 0}
RIGS = [("mono features", ["--features"], {"useStereo": "false"}), ("stereo images", [], {})]

made = figurelib.in_parallel([
    lambda o=o, s=s: walkerror.run_all([(["--seconds", "60"] + o + ["--imu-seed", n],
                                         {**s, **DATASHEET}) for n in range(1, 7)])
    for _, o, s in RIGS])
print("| datasheet settings, 60 s | draw | RMS error | `TRACKING` from | losses told |")
print("|---|---|---|---|---|")
for (rig, _, _), walks in zip(RIGS, made):
    for draw, walk in enumerate(walks, 1):
        losses = sum(1 for line in walk.lines if "ran away at" in line or "reported lost at" in line)
        first = f"{walk.first:.2f} s" if walk.tracked else "never"
        print(f"| {rig} | {draw} | {walkerror.metres(walk.rms)} | {first} | {losses} |")
