#!/usr/bin/python3
"""The demonstration's walk written in the EuRoC layout by build/examples/walk_data (--euroc, in
a folder named as the second argument) and read through build/examples/recording_run, with the
settings given after it. Prints what recording_run prints.

  recording-walk.py SECONDS NAME [settings]"""
import sys

import figurelib

if len(sys.argv) < 3:
    figurelib.fail(__doc__)
seconds, name, settings = sys.argv[1], sys.argv[2], sys.argv[3:]
with figurelib.scratch_folder() as scratch:
    recording = f"{scratch}/{name}"
    figurelib.run(["build/examples/walk_data", "--seconds", seconds, "--euroc", recording])
    print(figurelib.run(["build/examples/recording_run", recording, *settings]).stdout, end="")
