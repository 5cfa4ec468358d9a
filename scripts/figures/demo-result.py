#!/usr/bin/python3
"""The result block that the demonstration (build/examples/vio_demo, which `bash scripts/demo.sh`
builds and runs) prints at its end: from its line "Result (" to its line of TRACKING outputs."""
import figurelib

printed = (figurelib.kept_folder(["build/examples/vio_demo", "FOLDER"], "FOLDER") /
           "printed.txt").read_text().splitlines()
starts = [i for i, line in enumerate(printed) if line.startswith("Result (")]
ends = [i for i, line in enumerate(printed) if line.startswith(("  tracking ", "  the engine never"))]
if not starts or not ends or ends[-1] < starts[-1]:
    figurelib.fail("the demonstration printed no result block:\n" + "\n".join(printed))
print("\n".join(printed[starts[-1]:ends[-1] + 1]))
