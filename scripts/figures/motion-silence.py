#!/usr/bin/python3
"""The loss line of the motion check ("... it moves the camera ... degrees off the way the
camera's tracks show ...") on correct walks through the engine, where every such line is a false
one: how many runs of each kind gave one.

  walk_error --features --seconds 30 --imu-seed N 'useStereo: false'     N = 1 to 8, also with
      --walk gentle, and with --accelerometer-bias 0.05
  walk_error --features --seconds 30 'useStereo: false
  rngSeed: N'                                                            N = 1 to 4
  walk_error --seconds 15 --imu-seed N, and with 'ransacRngSeed: N'      N = 1 to 4 (stereo)
"""
import figurelib
import walkerror

MOTION_LINE = "it moves the camera"
MONO = {"useStereo": "false"}
FEATURES = ["--features", "--seconds", "30"]
SETS = [
    ("the demonstration's walk, mono features, `--imu-seed` 1 to 8",
     [(FEATURES + ["--imu-seed", n], MONO) for n in range(1, 9)]),
    ("the gentle walk, mono features, `--imu-seed` 1 to 8",
     [(FEATURES + ["--walk", "gentle", "--imu-seed", n], MONO) for n in range(1, 9)]),
    ("the demonstration's walk, mono features, `--accelerometer-bias 0.05`, `--imu-seed` 1 to 8",
     [(FEATURES + ["--accelerometer-bias", "0.05", "--imu-seed", n], MONO) for n in range(1, 9)]),
    ("the demonstration's walk, mono features, `rngSeed` 1 to 4",
     [(FEATURES, {**MONO, "rngSeed": n}) for n in range(1, 5)]),
    ("the demonstration's walk of 15 s, stereo images, `--imu-seed` 1 to 4",
     [(["--seconds", "15", "--imu-seed", n], {}) for n in range(1, 5)]),
    ("the demonstration's walk of 15 s, stereo images, `ransacRngSeed` 1 to 4",
     [(["--seconds", "15"], {"ransacRngSeed": n}) for n in range(1, 5)]),
]
counted = figurelib.in_parallel([lambda runs=runs: walkerror.run_all(runs) for _, runs in SETS])
print("| correct walks | runs | with a loss told | of which by the motion check |")
print("|---|---|---|---|")
for (name, runs), walks in zip(SETS, counted):
    lost = sum(1 for w in walks if w.told(r"ran away at|reported lost at"))
    moved = sum(1 for w in walks if w.told(MOTION_LINE))
    print(f"| {name} | {len(walks)} | {lost} | {moved} |")
