#!/usr/bin/python3
"""The tables of docs/frames-and-units.md on frame times off the IMU's clock by d (walk_error
--frame-offset d, the demonstration's 30 s walk, the engine's lines timed by --warning-times):

  clock-offsets.py errors     stereo images: the RMS error with the defaults, without the
                              filter's estimate of the shift, and with imuToCameraShiftSeconds d
  clock-offsets.py warnings   stereo images, mono images, mono features: the line "frame times
                              are ... s off the IMU's clock", when it came and the value it gave,
                              the error, and the error with the value given set
  clock-offsets.py features   mono features: the error with small offsets, and with 60 ms and
                              imuToCameraShiftSeconds 0.065
  clock-offsets.py sft        stereo images: noiseInitialSFT raised, the lines it gives
"""
import re
import sys

import figurelib
import walkerror

CLOCK_LINE = r"frame times are (-?[0-9.]+) s off the IMU's clock"
SHIFT_LINE = r"Large imu-to-camera time shift (-?[0-9.e+-]+)s"
RIGS = {"stereo images": ([], {}), "mono images": ([], {"useStereo": "false"}),
        "mono features": (["--features"], {"useStereo": "false"})}


def walk(rig, offset, settings=None):
    options, rig_settings = RIGS[rig]
    return lambda: walkerror.run(options + ["--frame-offset", offset, "--warning-times"],
                                 {**rig_settings, **(settings or {})})


def milliseconds(offset):
    value = round(float(offset) * 1000)
    return f"{value} ms".replace("-", "−")


def errors():
    rows = [("0", []), ("0.001", []), ("0.002", []), ("0.005", ["estimate"]), ("0.01", []),
            ("0.02", []), ("0.03", ["estimate", "set"]), ("0.05", []), ("-0.03", [])]
    runs = []
    for offset, extra in rows:
        runs.append(walk("stereo images", offset))
        runs.append(walk("stereo images", offset, {"estimateImuCameraTimeShift": "false"})
                    if "estimate" in extra else None)
        runs.append(walk("stereo images", offset, {"imuToCameraShiftSeconds": offset})
                    if "set" in extra else None)
    made = figurelib.in_parallel([r or (lambda: None) for r in runs])
    print("| d | defaults | `estimateImuCameraTimeShift: false` | `imuToCameraShiftSeconds` = d |")
    print("|---|---|---|---|")
    for index, (offset, _) in enumerate(rows):
        cells = [walkerror.metres(w.rms) if w else "" for w in made[3 * index:3 * index + 3]]
        print(f"| {milliseconds(offset)} | " + " | ".join(cells) + " |")


def warnings():
    offsets = {"stereo images": ["0.01", "0.02", "0.03", "0.05", "0.06", "0.1", "0.145", "-0.03",
                                 "-0.06", "-0.145"],
               "mono images": ["0.06", "0.1", "0.145", "-0.06", "-0.145"],
               "mono features": ["0.06", "0.1", "0.145", "-0.06", "-0.1", "-0.145"]}

    def row(rig, offset):
        shifted = walk(rig, offset)()
        told = [(t, re.search(CLOCK_LINE, line)) for t, line in shifted.timed]
        told = [(t, found.group(1)) for t, found in told if found]
        if not told:
            return (f"| {rig} | {milliseconds(offset)} | none | | "
                    f"{walkerror.metres(shifted.rms)} | |")
        time, value = told[0]
        mended = walk(rig, offset, {"imuToCameraShiftSeconds": value})()
        return (f"| {rig} | {milliseconds(offset)} | {time:.3f} s | {value} s | "
                f"{walkerror.metres(shifted.rms)} | {walkerror.metres(mended.rms)} |")

    rows = figurelib.in_parallel([lambda r=r, o=o: row(r, o)
                                  for r, list_ in offsets.items() for o in list_] +
                                 [lambda r=r: f"| {r} | on time | | | "
                                  f"{walkerror.metres(walk(r, '0')().rms)} | |"
                                  for r in offsets])
    print("| rig | d | the line came at | the value it gave | error | error with the value "
          "set |")
    print("|---|---|---|---|---|---|")
    print("\n".join(rows))


def features():
    offsets = ["0.003", "-0.003", "0.005", "-0.005", "0.01", "-0.01"]
    made = figurelib.in_parallel([walk("mono features", o) for o in offsets] +
                                 [walk("mono features", "0.06",
                                       {"imuToCameraShiftSeconds": 0.065})])
    print("| mono features, d | setting | error |")
    print("|---|---|---|")
    for offset, run in zip(offsets, made):
        print(f"| {milliseconds(offset)} | | {walkerror.metres(run.rms)} |")
    print(f"| 60 ms | `imuToCameraShiftSeconds: 0.065` | {walkerror.metres(made[-1].rms)} |")


def sft():
    values = ["1e-05", "0.0001", "0.0003", "0.005", "0.02"]
    offsets = ["0", "0.03", "-0.03"]

    def cell(value, offset):
        run = walk("stereo images", offset, {"noiseInitialSFT": value})()
        shifts = [re.search(SHIFT_LINE, line) for line in run.lines]
        shifts = [f"{float(s.group(1)):.3f}".replace("-", "−") for s in shifts if s]
        clock = [re.search(CLOCK_LINE, line) for _, line in run.timed]
        clock = [c.group(1).replace("-", "−") for c in clock if c]
        text = walkerror.metres(run.rms)
        if shifts:
            text += ", warns of " + ", ".join(shifts) + " s"
        if clock:
            text += f" (the clock's line: {clock[0]} s)"
        return text

    cells = figurelib.in_parallel([lambda v=v, o=o: cell(v, o) for v in values for o in offsets])
    print("| `noiseInitialSFT` | d = 0 | d = 30 ms | d = −30 ms |")
    print("|---|---|---|---|")
    for index, value in enumerate(values):
        name = f"{float(value):g}" + (" (the default)" if value == "1e-05" else "")
        print(f"| {name} | " + " | ".join(cells[3 * index:3 * index + 3]) + " |")


MODES = {"errors": errors, "warnings": warnings, "features": features, "sft": sft}
if len(sys.argv) != 2 or sys.argv[1] not in MODES:
    figurelib.fail(__doc__)
MODES[sys.argv[1]]()
