#!/usr/bin/python3
"""What scripts/measure-recordings.sh gives on the real recordings extracted in FOLDER (relative to
the clone's root), one row per run: outputs by status, the first TRACKING output, the lines, and
how far the last TRACKING position lies from the first with the largest TRACKING speed.

  real-recordings.py FOLDER"""
import os
import re
import subprocess
import sys

import figurelib

if len(sys.argv) != 2:
    figurelib.fail(__doc__)
folder = (figurelib.ROOT / sys.argv[1]).resolve()
if not (folder / "phone-walk").is_dir() or not (folder / "euroc-micro").is_dir():
    figurelib.fail(f"no phone-walk/ and euroc-micro/ in {folder}: extract them first")
environment = dict(os.environ, JOBS=str(figurelib.jobs()),
                   RECORDING_RUN=str(figurelib.BUILD / "examples" / "recording_run"))
printed = subprocess.run([str(figurelib.ROOT / "scripts" / "measure-recordings.sh"), str(folder)],
                         capture_output=True, text=True, env=environment)
if printed.returncode != 0:
    figurelib.fail(printed.stdout + printed.stderr)

OUTPUTS = re.compile(r"outputs: INIT (\d+), TRACKING (\d+), LOST_TRACKING (\d+)"
                     r"(?:; first TRACKING at ([\d.]+) s)?")
ENDED = re.compile(r"TRACKING: the last position ([\d.]+) m from the first, largest speed "
                   r"([\d.]+) m/s")
LINES = re.compile(r"lines: (\d+)")
print("| run | INIT | TRACKING | LOST | first TRACKING | lines | last TRACKING position from the "
      "first | largest TRACKING speed |")
print("|---|---|---|---|---|---|---|---|")
for block in printed.stdout.split("\n== ")[0:]:
    name, _, body = block.lstrip("= ").partition("\n")
    outputs, ended, lines = OUTPUTS.search(body), ENDED.search(body), LINES.search(body)
    if not outputs:
        continue
    init, tracking, lost, first = outputs.groups()
    print(f"| {name} | {init} | {tracking} | {lost} | {first + ' s' if first else 'none'} | "
          f"{lines.group(1) if lines else 0} | {ended.group(1) + ' m' if ended else ''} | "
          f"{ended.group(2) + ' m/s' if ended else ''} |")
