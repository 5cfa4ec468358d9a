#!/usr/bin/python3
"""noiseScale on the demonstration's 30 s walk (stereo images): the outputs of walk_error
--outputs FILE with 'noiseScale: S' for S = 1, 10, 100 (the default) and 1000 against those of
the default: the largest difference of a position, and the ratio of the position variances; and,
with the default, the standard deviations of the last output against its error (walk_error's
error at the end)."""
import pathlib

import figurelib
import walkerror

SCALES = ["1", "10", "100", "1000"]


def outputs(scale):
    with figurelib.scratch_folder() as folder:
        path = pathlib.Path(folder) / "outputs.txt"
        walk = walkerror.Walk(figurelib.run(walkerror.command(
            ["--outputs", path], {"noiseScale": scale})))
        rows = [[float(v) for v in line.split()] for line in path.read_text().splitlines()]
    return walk, rows


made = dict(zip(SCALES, figurelib.in_parallel([lambda s=s: outputs(s) for s in SCALES])))
_, reference = made["100"]
print("| `noiseScale` | largest difference of a position from the default's | position variance "
      "over the default's |")
print("|---|---|---|")
for scale in SCALES:
    _, rows = made[scale]
    if len(rows) != len(reference):
        figurelib.fail(f"noiseScale {scale} gave {len(rows)} outputs, the default {len(reference)}")
    difference = max(abs(a - b) for r, q in zip(rows, reference) for a, b in zip(r[2:5], q[2:5]))
    ratios = [(r[5] / q[5]) ** 2 for r, q in zip(rows, reference) if q[5] > 0]
    print(f"| {scale} | {difference:.1e} m | {min(ratios):.4g} to {max(ratios):.4g} |")
walk, rows = made["100"]
last = rows[-1]
print()
print(f"With the defaults, the standard deviations of the last output: {last[5]:.3f}, "
      f"{last[6]:.3f}, {last[7]:.3f} m (x, y, z); its error: {walk.end:.3f} m.")
