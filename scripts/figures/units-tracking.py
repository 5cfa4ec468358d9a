#!/usr/bin/python3
"""The TRACKING outputs of rigs whose readings are in other units, draws 1 to 4:

  walk_error --seconds 10 --imu-seed N (--accelerometer-scale 0.10194 or --gyroscope-scale
      57.29578) [--leave-out-frames 0:0.5 --leave-out-imu 0:0.5] ['useStereo: false']

the accelerometer in g or the gyroscope in degrees per second, stereo or mono images, at rest at
the start or from 0.5 s on, in motion. Each cell gives the TRACKING outputs of the four draws,
and the first of them where there are any."""
import figurelib
import walkerror

UNITS = [("accelerometer in g", ["--accelerometer-scale", "0.10194"]),
         ("gyroscope in degrees per second", ["--gyroscope-scale", "57.29578"])]
STARTS = [("at rest", []), ("in motion", ["--leave-out-frames", "0:0.5", "--leave-out-imu", "0:0.5"])]
RIGS = [("stereo", {}), ("mono", {"useStereo": "false"})]


def cell(walks):
    return ", ".join(f"{w.tracking} (from {w.first:.2f} s)" if w.tracking else "0" for w in walks)


rows = [(u, s, r, uo + so, rs) for u, uo in UNITS for s, so in STARTS for r, rs in RIGS]
made = figurelib.in_parallel([
    lambda o=o, s=s: walkerror.run_all([(["--seconds", "10", "--imu-seed", n] + o, s)
                                        for n in range(1, 5)]) for _, _, _, o, s in rows])
print("| readings | start | rig | `TRACKING` outputs, draws 1 to 4 |")
print("|---|---|---|---|")
for (unit, start, rig, _, _), walks in zip(rows, made):
    print(f"| {unit} | {start} | {rig} | {cell(walks)} |")
