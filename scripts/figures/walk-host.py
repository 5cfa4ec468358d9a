#!/usr/bin/python3
"""The demonstration's walk written by build/examples/walk_data, edited as the docs' recipes edit
it, and fed through build/examples/minimal_host with the settings given. Prints what the docs
read from minimal_host's output: the outputs of each status and the first TRACKING output
(counts), the spells of one status (spells, as `awk '{print $1, $2}' | uniq -c -f1` shows them),
the outputs of a span of time as minimal_host prints them (outputs:A:B), and the engine's lines
(lines).

  walk-host.py [--seconds S] [edits] [--show counts,spells,outputs:A:B,lines] [settings]
"""
import argparse

import figurelib
import walkhost


def main():
    parser = argparse.ArgumentParser(usage=__doc__ + walkhost.EDITS)
    walkhost.add_arguments(parser)
    parser.add_argument("--show", default="counts")
    options = parser.parse_args()
    run = walkhost.walk_of(options).run(options.settings)

    for part in options.show.split(","):
        if part == "counts":
            print(walkhost.counts_text(run))
        elif part == "spells":
            for status, count, first, last in run.spells():
                print(f"{count:5d} {status:<13} {first:.3f} to {last:.3f} s")
        elif part.startswith("outputs:"):
            start, end = (float(v) for v in part.split(":")[1:])
            print("\n".join(o.line for o in run.outputs if start <= o.time <= end))
        elif part == "lines":
            print("\n".join(run.lines))
        else:
            figurelib.fail("--show takes counts, spells, outputs:A:B and lines, not " + part)


main()
