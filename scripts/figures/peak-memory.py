#!/usr/bin/python3
"""The peak resident memory of a program of the clone, run with its arguments in a folder of its
own, as `/usr/bin/time -f %M` gives it, in KB: a figure of this machine. A test program must run
a test.

  peak-memory.py PROGRAM [ARGUMENT ...]"""
import sys

import figurelib

if len(sys.argv) < 2:
    figurelib.fail(__doc__)
_, usage = figurelib.measured_run(sys.argv[1:])
print(f"peak resident memory {usage.ru_maxrss:,} KB".replace(",", " "))
