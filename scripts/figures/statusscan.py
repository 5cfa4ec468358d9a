"""Runs of build/bench/tracking_status_scan, one per run name (kept for the same binary, so that
every figure that needs a run shares it), read back: its summary line, its trace and the engine's
lines."""
import re

import figurelib

SCAN = "build/bench/tracking_status_scan"
SUMMARY = re.compile(r"^(?P<name>\S+)\s+outputs\s+(?P<outputs>\d+) tracking\s+(?P<tracking>\d+) "
                     r"from\s+(?P<first>-?[0-9.]+) s entered\s+(?P<entered>\d+) \| run away\s+"
                     r"(?P<runaway>\d+) \| losses told\s+(?P<losses>\d+) \| hash (?P<hash>\w+)$")
TRACE_COLUMNS = ["time", "status", "speed", "true_speed", "velocity_deviation",
                 "position_deviation", "median_depth", "accelerometer_bias",
                 "accelerometer_bias_deviation", "tilt_error", "position_error"]


class Output:
    def __init__(self, fields):
        for name, value in zip(TRACE_COLUMNS, fields[1:]):
            setattr(self, name, int(value) if name == "status" else float(value))


class ScanRun:
    def __init__(self, name, result):
        self.name = name
        self.lines = result.stderr.splitlines()
        self.trace = []
        self.summary = None
        for line in result.stdout.splitlines():
            found = SUMMARY.match(line)
            if found:
                self.summary = found
            elif line.startswith(name + " "):
                self.trace.append(Output(line.split()))
        if not self.summary:
            figurelib.fail(f"{SCAN} {name} printed no summary:\n{result.stdout[-2000:]}")

    def figure(self, name):
        value = self.summary.group(name)
        return float(value) if name == "first" else int(value)

    def tracking_outputs(self):
        return [o for o in self.trace if o.status == 1]

    def told(self, text):
        return [line for line in self.lines if text in line]


def names(correct=False):
    listed = figurelib.run([SCAN, "--list-correct" if correct else "--list"]).stdout
    return listed.split()


def run(name):
    return ScanRun(name, figurelib.run([SCAN, "--trace", "/dev/stdout", name]))


def run_all(run_names):
    return figurelib.in_parallel([lambda n=n: run(n) for n in run_names])


def summary_table(runs):
    """The scan's figures of each run as a Markdown table."""
    rows = ["| run | outputs | `TRACKING` | the first at | entered | `TRACKING` outputs of a "
            "run-away | losses told |", "|---|---|---|---|---|---|---|"]
    for r in runs:
        first = r.figure("first")
        rows.append(f"| `{r.name}` | {r.figure('outputs')} | {r.figure('tracking')} | " +
                    (f"{first:.2f} s" if first >= 0 else "never") +
                    f" | {r.figure('entered')} | {r.figure('runaway')} | {r.figure('losses')} |")
    return "\n".join(rows)
