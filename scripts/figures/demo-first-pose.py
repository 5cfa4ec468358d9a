#!/usr/bin/python3
"""The demonstration's error aligned at the first pose instead of by least squares: its
estimate.csv (the TRACKING outputs, aligned with the truth by least squares) turned about the
vertical and shifted so that its first pose has the true position and heading, against
truth.csv. Prints the RMS, largest and final position error."""
import csv
import math

import figurelib

folder = figurelib.kept_folder(["build/examples/vio_demo", "FOLDER"], "FOLDER") / "output"


def poses(name):
    with open(folder / name) as table:
        return [[float(v) for v in row] for row in list(csv.reader(table))[1:]]


def heading(qx, qy, qz, qw):
    """The direction of the IMU's x axis about the vertical, from the rotation IMU to world."""
    return math.atan2(2 * (qx * qy + qw * qz), 1 - 2 * (qy * qy + qz * qz))


estimate, truth = poses("estimate.csv"), poses("truth.csv")
turn = heading(*truth[0][4:8]) - heading(*estimate[0][4:8])
c, s = math.cos(turn), math.sin(turn)
errors = []
for e, t in zip(estimate, truth):
    dx, dy = e[1] - estimate[0][1], e[2] - estimate[0][2]
    placed = (truth[0][1] + c * dx - s * dy, truth[0][2] + s * dx + c * dy,
              truth[0][3] + e[3] - estimate[0][3])
    errors.append(math.dist(placed, t[1:4]))
rms = math.sqrt(sum(e * e for e in errors) / len(errors))
print(f"aligned at the first pose: {rms:.3f} m rms; max {max(errors):.3f} m, "
      f"at the end {errors[-1]:.3f} m")
