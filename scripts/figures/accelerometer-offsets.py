#!/usr/bin/python3
"""The figures of docs/frames-and-units.md on an accelerometer that reads other than gravity:
walk_error's RMS error, mono (useStereo: false), for accelerometers scaled by F or with a bias
along gravity, with the defaults, with `gravity` set to the magnitude at rest that the warning
"Set gravity: ..., the magnitude at rest" gives, and with a wider noiseInitialBAA.

  accelerometer-offsets.py table       the gentle walk, draws 1 to 4: features and images
  accelerometer-offsets.py threshold   the gentle walk, draws 1 to 8, features, small offsets
  accelerometer-offsets.py demo        the demonstration's walk, one draw: mono features, mono
                                       images over 60 s and stereo images

A draw N is the IMU's noise (--imu-seed N) with rngSeed and ransacRngSeed N. The magnitude at
rest of a draw is the value its warning gives with mono features and the defaults; where the
defaults give none, the value it gives with `gravity: 9.5`."""
import statistics
import sys

import figurelib
import walkerror

GRAVITY = 9.819  # the default
REST = r"Set gravity: ([0-9.]+), the magnitude at rest"


def offset_options(offset):
    kind, value = offset
    return ["--accelerometer-scale", value] if kind == "scale" else ["--accelerometer-bias", value]


def offset_name(offset):
    kind, value = offset
    return f"× {value}" if kind == "scale" else f"bias +{value} m/s²"


class Draws:
    """The runs of one walk for some draws (None: the walk's own seeds, draw 1)."""

    def __init__(self, walk_options, draws, seconds=None):
        self.walk_options = list(walk_options) + (["--seconds", seconds] if seconds else [])
        self.draws = draws

    def options(self, draw, offset, features):
        seeds = ["--imu-seed", draw] if draw is not None else []
        return (self.walk_options + (["--features"] if features else []) + seeds +
                offset_options(offset))

    def settings(self, draw, extra):
        settings = {"useStereo": "false"}
        if draw is not None:
            settings.update(rngSeed=draw, ransacRngSeed=draw)
        settings.update(extra)
        return settings

    def runs(self, offset, features, extra_of_draw):
        """walk_error for each draw; extra_of_draw(draw) gives the settings added."""
        return walkerror.run_all([(self.options(d, offset, features),
                                   self.settings(d, extra_of_draw(d))) for d in self.draws])

    def magnitudes_at_rest(self, offset):
        """The magnitude at rest the warning gives, for each draw."""
        found = {}
        for draw, walk in zip(self.draws, self.runs(offset, True, lambda d: {})):
            told = walk.told(REST)
            if told:
                found[draw] = told.group(1)
        missing = [d for d in self.draws if d not in found]
        if missing:
            low = Draws(self.walk_options, missing)
            for draw, walk in zip(missing, low.runs(offset, True, lambda d: {"gravity": 9.5})):
                told = walk.told(REST)
                if not told:
                    figurelib.fail(f"no magnitude at rest for {offset_name(offset)}, draw {draw}")
                found[draw] = told.group(1)
        return found


def mean_cell(walks):
    """The mean RMS error of the draws that tracked, with those that never did."""
    tracked = [w.rms for w in walks if w.tracked]
    if not tracked:
        return "never `TRACKING`"
    mean = statistics.mean(tracked)
    text = f"{mean:.2f}" if mean < 10 else f"{mean:.0f}"
    never = len(walks) - len(tracked)
    return text + (f" ({never} never `TRACKING`)" if never else "")


def at_rest(magnitudes):
    mean = statistics.mean(float(v) for v in magnitudes.values())
    return f"{mean:.3f} m/s², {100 * (mean / GRAVITY - 1):+.2f} %"


def table():
    draws = Draws(["--walk", "gentle"], [1, 2, 3, 4])
    offsets = [("scale", "1"), ("scale", "1.004"), ("scale", "1.005"), ("scale", "1.01"),
               ("scale", "1.02"), ("scale", "0.99"), ("scale", "0.98"), ("bias", "0.1")]
    columns = [(True, lambda g: {}), (True, lambda g: {"gravity": g}),
               (True, lambda g: {"noiseInitialBAA": 0.001}),
               (True, lambda g: {"noiseInitialBAA": 0.003}),
               (True, lambda g: {"gravity": g, "noiseInitialBAA": 0.001}),
               (False, lambda g: {}), (False, lambda g: {"gravity": g})]

    def row(offset):
        rest = draws.magnitudes_at_rest(offset)
        cells = figurelib.in_parallel([
            (lambda features=features, extra=extra: mean_cell(
                draws.runs(offset, features, lambda d: extra(rest[d]))))
            for features, extra in columns])
        return f"| {offset_name(offset)} ({at_rest(rest)}) | " + " | ".join(cells) + " |"

    print("| accelerometer (at rest, against `gravity`) | mono features, defaults | `gravity` at "
          "rest | `noiseInitialBAA: 0.001` | `noiseInitialBAA: 0.003` | both (`gravity` at rest, "
          "0.001) | mono images, defaults | `gravity` at rest |")
    print("|---|---|---|---|---|---|---|---|")
    print("\n".join(figurelib.in_parallel([lambda o=o: row(o) for o in offsets])))


def threshold():
    draws = Draws(["--walk", "gentle"], list(range(1, 9)))
    offsets = [("scale", v) for v in ["1", "1.0044", "1.0064", "0.9974", "0.9964", "0.9934"]]

    def row(offset):
        rest = draws.magnitudes_at_rest(offset)
        defaults, set_ = figurelib.in_parallel([
            lambda: mean_cell(draws.runs(offset, True, lambda d: {})),
            lambda: mean_cell(draws.runs(offset, True, lambda d: {"gravity": rest[d]}))])
        return f"| {offset_name(offset)} ({at_rest(rest)}) | {defaults} | {set_} |"

    print("| accelerometer (at rest, against `gravity`) | mono features, defaults | `gravity` at "
          "rest |")
    print("|---|---|---|")
    print("\n".join(figurelib.in_parallel([lambda o=o: row(o) for o in offsets])))


def demo():
    rigs = [("mono features", ["--features"], None, True), ("mono images, 60 s", [], "60", True),
            ("stereo images", [], None, False)]
    offsets = [("scale", "1"), ("scale", "1.02"), ("scale", "0.98")]

    def row(name, options, seconds, mono):
        walks = Draws([], [None], seconds)
        runs = []
        for offset in offsets:
            extras = [{}]
            if offset != ("scale", "1"):
                extras.append({"gravity": walks.magnitudes_at_rest(offset)[None]})
            for extra in extras:
                settings = {"useStereo": "false", **extra} if mono else extra
                runs.append((walks.options(None, offset, False) + options, settings))
        return f"| {name} | " + " | ".join(walkerror.metres(w.rms)
                                            for w in walkerror.run_all(runs)) + " |"

    print("| the demonstration's walk | × 1 | × 1.02 | × 1.02, `gravity` at rest | × 0.98 | "
          "× 0.98, `gravity` at rest |")
    print("|---|---|---|---|---|---|")
    print("\n".join(figurelib.in_parallel([lambda r=r: row(*r) for r in rigs])))


MODES = {"table": table, "threshold": threshold, "demo": demo}
if len(sys.argv) != 2 or sys.argv[1] not in MODES:
    figurelib.fail(__doc__)
MODES[sys.argv[1]]()
