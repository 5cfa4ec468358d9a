#!/usr/bin/python3
"""The tables of docs/frames-and-units.md on the IMU noise settings: walk_error's RMS error on the
demonstration's 30 s walk (stereo images) with noiseProcessAcc A and noiseProcessGyro G,

  build/examples/walk_error [--imu-seed N] [--imu-noise F] 'noiseProcessAcc: A
  noiseProcessGyro: G'

for three draws of the IMU's noise and for the same IMU with half and twice its noise (draw 1),
then other values with draw 1."""
import figurelib
import walkerror

DEFAULTS = (0.003, 0.00017)
DATASHEET = (2.08e-4, 2.47e-5)  # the walk's IMU: 150 ug/sqrt(Hz), 0.01 deg/s/sqrt(Hz), 200 Hz


def times(pair, factor):
    return (float(f"{pair[0] * factor:.3g}"), float(f"{pair[1] * factor:.3g}"))


def error(pair, seed=None, noise=None, extra=None):
    options = (["--imu-seed", seed] if seed else []) + (["--imu-noise", noise] if noise else [])
    settings = {"noiseProcessAcc": f"{pair[0]:g}", "noiseProcessGyro": f"{pair[1]:g}"}
    settings.update(extra or {})
    return lambda: walkerror.run(options, settings)


# (row, the values, the cells: (seed, noise, values for this cell or None)).
ROWS = [
    (f"the defaults, {DEFAULTS[0]:g} and {DEFAULTS[1]:g}", DEFAULTS,
     [(None, None), (2, None), (3, None), (None, 0.5), (None, 2)]),
    (f"from the datasheet, {DATASHEET[0]:g} and {DATASHEET[1]:g} (for twice the noise "
     f"{times(DATASHEET, 2)[0]:g} and {times(DATASHEET, 2)[1]:g})", DATASHEET,
     [(None, None), (2, None), (3, None), None, (None, 2)]),
    ("twice the defaults", times(DEFAULTS, 2), [(None, None), (2, None), (3, None), None,
                                               (None, 2)]),
    ("half the defaults", times(DEFAULTS, 0.5), [(None, None), None, None, (None, 0.5), None]),
]
OTHERS = [
    ("the datasheet's accelerometer value alone", (DATASHEET[0], DEFAULTS[1]), None),
    ("the datasheet's gyroscope value alone", (DEFAULTS[0], DATASHEET[1]), None),
    ("twice the datasheet's values", times(DATASHEET, 2), None),
    ("four times the datasheet's values", times(DATASHEET, 4), None),
    ("four times the defaults", times(DEFAULTS, 4), None),
    ("the datasheet's values, `visualR: 0.005`", DATASHEET, {"visualR": 0.005}),
]


def cell(pair, spec):
    if spec is None:
        return lambda: ""
    seed, noise = spec
    # Twice the noise with the datasheet's values takes the datasheet's values of that IMU.
    values = times(pair, 2) if noise == 2 and pair == DATASHEET else pair
    run = error(values, seed, noise)
    return lambda: walkerror.metres(run().rms)


cells = figurelib.in_parallel([cell(pair, spec) for _, pair, specs in ROWS for spec in specs])
print("| `noiseProcessAcc`, `noiseProcessGyro` | seed 1 | seed 2 | seed 3 | half the noise | "
      "twice the noise |")
print("|---|---|---|---|---|---|")
for index, (name, _, _) in enumerate(ROWS):
    print(f"| {name} | " + " | ".join(cells[5 * index:5 * index + 5]) + " |")

others = figurelib.in_parallel([error(pair, extra=extra) for _, pair, extra in OTHERS])
print()
print("| seed 1 | `noiseProcessAcc`, `noiseProcessGyro` | RMS error | the engine's lines |")
print("|---|---|---|---|")
for (name, pair, _), walk in zip(OTHERS, others):
    lines = "; ".join(f"`{line}`" for line in walk.lines) or "none"
    print(f"| {name} | {pair[0]:g}, {pair[1]:g} | {walkerror.metres(walk.rms)} | {lines} |")
