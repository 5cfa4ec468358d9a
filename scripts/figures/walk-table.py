#!/usr/bin/python3
"""A table of walk_error runs: for each row's arguments, the engine's lines (each after the time
of the IMU sample given when it came: --warning-times) and walk_error's figures.

  walk-table.py [--common 'ARGUMENTS'] 'ARGUMENTS' ...

Each ARGUMENTS is split into words as a POSIX shell splits them (no shell runs) and given to
build/examples/walk_error after the common ones, then --warning-times."""
import argparse
import shlex

import figurelib
import walkerror

parser = argparse.ArgumentParser(usage=__doc__)
parser.add_argument("--common", default="")
parser.add_argument("rows", nargs="+")
options = parser.parse_args()
common = shlex.split(options.common)
walks = figurelib.run_all([walkerror.command(common + shlex.split(row) + ["--warning-times"])
                           for row in options.rows], check=False)
print("| `walk_error` " + (f"`{options.common}` " if common else "") +
      "| the engine's lines | RMS error, largest, at the end | `TRACKING` outputs | the first |")
print("|---|---|---|---|---|")
for row, result in zip(options.rows, walks):
    walk = walkerror.Walk(result)
    lines = "<br>".join(f"`{line}`" for line in walk.lines) or "none"
    if walk.tracked:
        figures = (f"{walk.rms:.3f} m, {walk.max:.3f} m, {walk.end:.3f} m | {walk.tracking} of "
                   f"{walk.outputs} | {walk.first:.2f} s")
    else:
        figures = f"never `TRACKING` | 0 of {walk.outputs} |"
    print(f"| {f'`{row}`' if row.strip() else '(no more)'} | {lines} | {figures} |")
