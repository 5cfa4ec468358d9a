#!/usr/bin/python3
"""Figures of build/bench/tracking_status_scan for docs/running.md, from its runs' summary lines,
their traces (--trace: each output's time, status, estimated and true speed, velocity and
position uncertainty, median depth of its points, accelerometer bias and its uncertainty, tilt
error) and the engine's lines. Each run is made once for the scan's binary.

  status-scan.py table NAME ...      the scan's figures of each run
  status-scan.py lines NAME ...      the engine's lines of each run
  status-scan.py correct             the correct runs: losses and lines, and the largest tilt error
                                     after their first 2 s of tracking
  status-scan.py runaways NAME ...   the TRACKING outputs the scan counts as run away (more than
                                     0.5 s after the speed passed twice the true one plus 1 m/s
                                     and stayed beyond it): their velocity uncertainty and tilt
  status-scan.py ranges NAME FROM TO the trace's values from FROM to TO s: velocity uncertainty,
                                     estimated and true speed, tilt error, by status
  status-scan.py velocity FROM TO NAME ...
                                     the velocity uncertainty of the TRACKING outputs from FROM to
                                     TO s (of every output, where a run never tracked)
  status-scan.py init NAME ...       the runs whose estimate ran away in INIT: the line, and the
                                     speeds of the trace at its time and at the end
  status-scan.py signs NAME ...      signs of the filter's own against the run-aways named
  status-scan.py draws N NAME ...    each run in draws 1 to N (NAME#K: every seed set to K): when
                                     it tracks, its TRACKING outputs below half the true speed
                                     (where that is above 0.3 m/s) and of a run-away, and the RMS
                                     error of its TRACKING outputs
"""
import math
import sys

import figurelib
import statusscan

STATUS_NAMES = {0: "INIT", 1: "TRACKING", 2: "LOST_TRACKING"}


def counted(run):
    """The TRACKING outputs the scan counts as those of a run-away."""
    found, beyond_since = [], None
    for o in run.trace:
        if o.speed > 2 * o.true_speed + 1:
            beyond_since = o.time if beyond_since is None else beyond_since
        else:
            beyond_since = None
        if o.status == 1 and beyond_since is not None and o.time > beyond_since + 0.5:
            found.append(o)
    return found


def span(values, digits=2):
    return f"{min(values):.{digits}f} to {max(values):.{digits}f}" if values else "none"


def table(names):
    print(statusscan.summary_table(statusscan.run_all(names)))


def lines(names):
    for run in statusscan.run_all(names):
        print(f"{run.name}:")
        print("\n".join("  " + line for line in run.lines) if run.lines else "  (no line)")


def correct():
    names = statusscan.names(correct=True)
    runs = statusscan.run_all(names)
    lost = [r.name for r in runs if r.figure("losses")]
    told = [r for r in runs if r.lines]
    never = [r.name for r in runs if r.figure("first") < 0]
    print(f"| the correct runs of the scan | {len(runs)} |")
    print("|---|---|")
    print(f"| with a loss told | {len(lost)}{': ' if lost else ''}"
          f"{', '.join(f'`{n}`' for n in lost)} |")
    print(f"| with a line of the engine | {len(told)}" + "".join(
        f"<br>`{r.name}`: " + "<br>".join(f"`{line}`" for line in r.lines) for r in told) + " |")
    print(f"| never `TRACKING` | {len(never)}{': ' if never else ''}"
          f"{', '.join(f'`{n}`' for n in never)} |")
    tilts = []
    for r in runs:
        tracking = r.tracking_outputs()
        if tracking:
            after = [o.tilt_error for o in tracking if o.time >= tracking[0].time + 2]
            if after:
                tilts.append((max(after), r.name))
    tilts.sort(reverse=True)
    cars = [t for t in tilts if "car" in t[1]]
    others = [t for t in tilts if "car" not in t[1]]
    print("| the largest tilt error after the first 2 s of `TRACKING` | " +
          ", ".join(f"{t:.1f} degrees (`{n}`)" for t, n in cars[:2] + others[:1]) + " |")


def runaways(names):
    print("| run | `TRACKING` outputs of a run-away | their velocity uncertainty | their tilt "
          "error |")
    print("|---|---|---|---|")
    for run in statusscan.run_all(names):
        outputs = counted(run)
        print(f"| `{run.name}` | {len(outputs)} | "
              f"{span([o.velocity_deviation for o in outputs])} m/s | "
              f"{span([o.tilt_error for o in outputs], 1)} degrees |")


def ranges(name, start, end):
    run = statusscan.run(name)
    print(f"| `{name}`, {start:g} to {end:g} s | outputs | velocity uncertainty | estimated speed "
          f"| true speed | tilt error |")
    print("|---|---|---|---|---|---|")
    for status, status_name in STATUS_NAMES.items():
        outputs = [o for o in run.trace if o.status == status and start <= o.time <= end]
        if outputs:
            print(f"| `{status_name}` | {len(outputs)} | "
                  f"{span([o.velocity_deviation for o in outputs])} m/s | "
                  f"{span([o.speed for o in outputs], 1)} m/s | "
                  f"{span([o.true_speed for o in outputs], 1)} m/s | "
                  f"{span([o.tilt_error for o in outputs], 1)} degrees |")


def velocity(start, end, names):
    print(f"| run, outputs from {start:g} to {end:g} s | outputs | their velocity uncertainty |")
    print("|---|---|---|")
    for run in statusscan.run_all(names):
        outputs = [o for o in run.trace if start <= o.time <= end and
                   (o.status == 1 or not run.tracking_outputs())]
        print(f"| `{run.name}` | {len(outputs)} | "
              f"{span([o.velocity_deviation for o in outputs])} m/s |")


def init(names):
    for run in statusscan.run_all(names):
        told = run.told("ran away in INIT")
        if not told:
            print(f"{run.name}: no line")
            continue
        last = run.trace[-1]
        print(f"{run.name}: {told[0]}")
        print(f"  at the end, {last.time:.1f} s: estimated speed {last.speed:.0f} m/s, "
              f"true {last.true_speed:.1f} m/s")


def growth(outputs, value):
    """The largest value over its smallest in the 5 s before, since the first output given."""
    largest = 0.0
    for i, o in enumerate(outputs):
        window = [value(p) for p in outputs[:i + 1] if p.time >= o.time - 5]
        smallest = min(window)
        if smallest > 0:
            largest = max(largest, value(o) / smallest)
    return largest


SIGNS = [
    ("growth of the median depth of the points (8th)", True,
     lambda outputs: growth([o for o in outputs if o.median_depth > 0], lambda o: o.median_depth)),
    ("growth of the position uncertainty (7th)", True,
     lambda outputs: growth(outputs, lambda o: o.position_deviation)),
    ("growth of the velocity uncertainty (6th)", True,
     lambda outputs: growth(outputs, lambda o: o.velocity_deviation)),
    ("the accelerometer bias the filter holds over its uncertainty (9th over 10th)", False,
     lambda outputs: max(o.accelerometer_bias / o.accelerometer_bias_deviation
                         for o in outputs if o.accelerometer_bias_deviation > 0)),
    ("the tilt error (11th), the truth's, degrees", False,
     lambda outputs: max(o.tilt_error for o in outputs)),
]


def before_counted(run):
    """The TRACKING outputs from the entry into TRACKING of the spell in which the scan first
    counts one as run away, up to that one."""
    first = counted(run)[0]
    index = run.trace.index(first)
    start = index
    while start > 0 and run.trace[start - 1].status == 1:
        start -= 1
    return run.trace[start:index + 1]


def signs(runaway_names):
    correct_runs = statusscan.run_all(statusscan.names(correct=True))
    moving = statusscan.run("mono-walk-moving-start")
    # A run that no longer runs away has nothing before its first counted output.
    wrong = [r for r in statusscan.run_all(runaway_names) if counted(r)]
    print("| sign (column of the trace) | correct runs, largest | mono walk started in motion "
          "(`mono-walk-moving-start`) | run-aways, before they are counted |")
    print("|---|---|---|---|")
    for name, _, sign in SIGNS:
        largest = sorted(((sign(r.tracking_outputs()), r.name) for r in correct_runs
                          if r.tracking_outputs()), reverse=True)
        top = ", ".join(f"{v:.3g} (`{n}`)" for v, n in largest[:3])
        moved = sign(moving.tracking_outputs())
        values = [sign(before_counted(r)) for r in wrong]
        print(f"| {name} | {top} | {moved:.3g} | {min(values):.3g} to {max(values):.3g} |")


def slow(run):
    """The TRACKING outputs below half the true speed, where the rig moves at 0.3 m/s or more."""
    return [o for o in run.tracking_outputs()
            if o.true_speed > 0.3 and o.speed < 0.5 * o.true_speed]


def rms_error(run):
    errors = [o.position_error for o in run.tracking_outputs() if o.position_error >= 0]
    return math.sqrt(sum(e * e for e in errors) / len(errors)) if errors else None


def affected(counts):
    """How many draws have any, and the range of their counts."""
    some = [c for c in counts if c]
    if not some:
        return "0"
    return f"{len(some)} ({min(some)}" + (f" to {max(some)}" if max(some) > min(some) else "") + \
        " outputs)"


def draws(count, names):
    print(f"| run, draws 1 to {count} | reach `TRACKING` | the first `TRACKING` output | "
          "draws with outputs below half the true speed | draws with outputs of a run-away | "
          "RMS error |")
    print("|---|---|---|---|---|---|")
    for name in names:
        runs = statusscan.run_all([f"{name}#{k}" for k in range(1, count + 1)])
        tracked = [r for r in runs if r.tracking_outputs()]
        firsts = [r.figure("first") for r in tracked]
        errors = [e for e in (rms_error(r) for r in tracked) if e is not None]
        print(f"| `{name}` | {len(tracked)} | {span(firsts)} s | "
              f"{affected([len(slow(r)) for r in runs])} | "
              f"{affected([len(counted(r)) for r in runs])} | {span(errors)} m |")


MODES = {"table": lambda a: table(a), "lines": lambda a: lines(a), "correct": lambda a: correct(),
         "runaways": lambda a: runaways(a),
         "ranges": lambda a: ranges(a[0], float(a[1]), float(a[2])),
         "velocity": lambda a: velocity(float(a[0]), float(a[1]), a[2:]),
         "init": lambda a: init(a), "signs": lambda a: signs(a),
         "draws": lambda a: draws(int(a[0]), a[1:])}
if len(sys.argv) < 2 or sys.argv[1] not in MODES:
    figurelib.fail(__doc__)
MODES[sys.argv[1]](sys.argv[2:])
