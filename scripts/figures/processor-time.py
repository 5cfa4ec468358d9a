#!/usr/bin/python3
"""The processor time (user and system, all threads and child processes) that a program of the
clone takes, run with its arguments in a folder of its own, to two significant digits: a figure
of this machine.

  processor-time.py PROGRAM [ARGUMENT ...]"""
import sys

import figurelib

if len(sys.argv) < 2:
    figurelib.fail(__doc__)
seconds = figurelib.processor_seconds(sys.argv[1:])
print(f"{float(f'{seconds:.2g}'):g} s of processor time")
