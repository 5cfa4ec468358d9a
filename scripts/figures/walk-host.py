#!/usr/bin/python3
"""The demonstration's walk written by build/examples/walk_data, edited as the docs' recipes edit
it, and fed through build/examples/minimal_host with the settings given. Prints what the docs
read from minimal_host's output: the outputs of each status and the first TRACKING output
(counts), the spells of one status (spells, as `awk '{print $1, $2}' | uniq -c -f1` shows them),
and the engine's lines (lines).

  walk-host.py [--seconds S] [edits] [--show counts,spells,lines] [settings]

Edits, in this order:
  --every-second-frame       the first, third, ... frame (awk -F, 'NR == 1 || NR % 2 == 0')
  --frames-from T            no frames before T s
  --imu-from T               no IMU samples before T s
  --leave-out-imu A:B        no IMU samples of the times from A up to B s
  --set-imu T NAME=V,...     the IMU sample at T s with the columns named (ax ... gz) set to V
  --cover A:B                the frames from A up to B s a blank grey image (a covered lens)
  --swap                     camera 1's image first in each pair
"""
import argparse

import figurelib
import walkhost


def span(text):
    start, end = (float(v) for v in text.split(":"))
    return start, end


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--every-second-frame", action="store_true")
    parser.add_argument("--frames-from", type=float)
    parser.add_argument("--imu-from", type=float)
    parser.add_argument("--leave-out-imu", type=span)
    parser.add_argument("--set-imu", nargs=2, metavar=("T", "NAME=V,..."))
    parser.add_argument("--cover", type=span)
    parser.add_argument("--swap", action="store_true")
    parser.add_argument("--show", default="counts")
    parser.add_argument("settings", nargs="?", default="")
    options = parser.parse_args()

    walk = walkhost.Walk(f"{options.seconds:g}")
    if options.every_second_frame:
        walk.keep_every_second_frame()
    if options.frames_from is not None:
        walk.frames_from(options.frames_from)
    if options.imu_from is not None:
        walk.imu_from(options.imu_from)
    if options.leave_out_imu:
        walk.leave_out_imu(*options.leave_out_imu)
    if options.set_imu:
        time, values = options.set_imu
        walk.set_imu(float(time), dict(v.split("=") for v in values.split(",")))
    if options.cover:
        walk.cover(*options.cover)
    if options.swap:
        walk.swap()
    run = walk.run(options.settings)

    for part in options.show.split(","):
        if part == "counts":
            first = run.first()
            print(walkhost.counts_text(run) + " outputs; " +
                  (f"the first TRACKING at {first:.2f} s" if first is not None
                   else "never TRACKING"))
        elif part == "spells":
            for status, count, first, last in run.spells():
                print(f"{count:5d} {status:<13} {first:.3f} to {last:.3f} s")
        elif part == "lines":
            print("\n".join(run.lines))
        else:
            figurelib.fail("--show takes counts, spells and lines, not " + part)


main()
