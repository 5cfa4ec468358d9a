#!/usr/bin/python3
"""A table of minimal_host runs on the demonstration's walk: for each row's walk-host.py arguments
(the walk's length, its edits and the settings, split into words as a POSIX shell splits them; no
shell runs), the outputs of each status and the first TRACKING output.

  host-table.py 'ARGUMENTS' ..."""
import argparse
import shlex

import figurelib
import walkhost


def counts(arguments):
    parser = argparse.ArgumentParser()
    walkhost.add_arguments(parser)
    options = parser.parse_args(shlex.split(arguments))
    return walkhost.counts_text(walkhost.walk_of(options).run(options.settings))


rows = __import__("sys").argv[1:]
if not rows:
    figurelib.fail(__doc__)
made = figurelib.in_parallel([lambda r=r: counts(r) for r in rows])
print("| `walk-host.py` | outputs |")
print("|---|---|")
for row, text in zip(rows, made):
    # A line break of the settings would end the table's row: each line is a code span of its own.
    shown = "<br>".join(f"`{line}`" for line in row.split("\n"))
    print(f"| {shown} | {text} |")
