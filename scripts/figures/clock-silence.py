#!/usr/bin/python3
"""The warning "frame times are ... s off the IMU's clock" on runs whose frames are on the IMU's
clock, where every such line is a false one: how many of the runs of each kind gave one.

  walk_error --walk gentle [--features] --imu-seed N 'useStereo: false
  rngSeed: N
  ransacRngSeed: N'                        N = 1 to 20 with images, 1 to 40 with features, and
                                           1 to 4 with features and --accelerometer-scale 1.02
  walk_error --features --imu-seed N ...   the demonstration's walk, N = 1 to 40
  build/bench/clock_check_scan NAME        each of its runs
  build/bench/tracking_status_scan NAME    each of its runs but those with a late camera clock
"""
import re

import figurelib
import statusscan
import walkerror

CLOCK_LINE = "off the IMU's clock"


def draws(options, count):
    return [(options + ["--imu-seed", n],
             {"useStereo": "false", "rngSeed": n, "ransacRngSeed": n}) for n in range(1, count + 1)]


def walks(runs):
    made = walkerror.run_all(runs)
    return len(made), sum(1 for w in made if any(CLOCK_LINE in line for line in w.lines))


def clock_scan():
    scan = "build/bench/clock_check_scan"
    names = figurelib.run([scan, "--list"]).stdout.split()
    results = figurelib.run_all([[scan, name] for name in names])
    told = [int(re.search(r"clock lines (\d+)", r.stdout).group(1)) for r in results]
    return len(names), sum(1 for t in told if t)


def status_scan():
    names = [n for n in statusscan.names() if not re.search(r"late\d", n)]
    runs = statusscan.run_all(names)
    return len(names), sum(1 for r in runs if r.told(CLOCK_LINE))


rows = [
    ("gentle mono walks with images", lambda: walks(draws(["--walk", "gentle"], 20))),
    ("gentle mono walks with features", lambda: walks(draws(["--walk", "gentle", "--features"],
                                                            40))),
    ("gentle mono walks with features, the accelerometer 2 % high",
     lambda: walks(draws(["--walk", "gentle", "--features", "--accelerometer-scale", "1.02"], 4))),
    ("the demonstration's walk with mono features", lambda: walks(draws(["--features"], 40))),
    ("`build/bench/clock_check_scan`", clock_scan),
    ("`build/bench/tracking_status_scan` without a late camera clock", status_scan),
]
counted = figurelib.in_parallel([count for _, count in rows])
print("| runs on the IMU's clock | runs | with a line \"frame times are ... s off the IMU's "
      "clock\" |")
print("|---|---|---|")
for (name, _), (runs, told) in zip(rows, counted):
    print(f"| {name} | {runs} | {told} |")
