"""Runs of build/examples/walk_error, the docs' measurement of the demonstration's walk under other
settings and sensor variants, read back: its error line and the engine's lines."""
import re

import figurelib

ERROR_LINE = re.compile(r"rms (?P<rms>[0-9.]+) m, max (?P<max>[0-9.]+) m, at the end "
                        r"(?P<end>[0-9.]+) m; TRACKING (?P<tracking>\d+) of (?P<outputs>\d+) "
                        r"outputs, the first at (?P<first>[0-9.]+) s")
NEVER_LINE = re.compile(r"never TRACKING \((?P<outputs>\d+) outputs\)")
TIMED_LINE = re.compile(r"^at (?P<time>[0-9.]+) s: (?P<line>.*)$")


class Walk:
    """One run's figures: rms, max, end (m), tracking and outputs (counts), first (s), and the
    engine's lines (with --warning-times, `timed` holds (time, line) pairs)."""

    def __init__(self, result):
        self.command_output = result.stdout
        self.lines = result.stderr.splitlines()
        self.timed = [(float(m.group("time")), m.group("line"))
                      for m in map(TIMED_LINE.match, self.lines) if m]
        found = ERROR_LINE.search(result.stdout)
        never = NEVER_LINE.search(result.stdout)
        if found:
            self.tracked = True
            for name in ["rms", "max", "end", "first"]:
                setattr(self, name, float(found.group(name)))
            self.tracking, self.outputs = int(found.group("tracking")), int(found.group("outputs"))
        elif never:
            self.tracked = False
            self.rms = self.max = self.end = self.first = None
            self.tracking, self.outputs = 0, int(never.group("outputs"))
        else:
            figurelib.fail("walk_error printed no error line:\n" + result.stdout + result.stderr)

    def told(self, pattern):
        """The first match of the pattern in the engine's lines, or None."""
        for line in self.lines:
            found = re.search(pattern, line)
            if found:
                return found
        return None


def settings_text(settings):
    """YAML text of the settings, one key a line, in their order."""
    return "\n".join(f"{key}: {value}" for key, value in settings.items())


def command(options=(), settings=None):
    argv = ["build/examples/walk_error", *[str(o) for o in options]]
    text = settings_text(settings or {})
    return argv + ([text] if text else [])


def run(options=(), settings=None):
    return Walk(figurelib.run(command(options, settings), check=False))


def run_all(runs):
    """run() of each (options, settings) pair, as many at once as the jobs allow."""
    results = figurelib.run_all([command(o, s) for o, s in runs], check=False)
    return [Walk(r) for r in results]


def metres(value, digits=3):
    return "never `TRACKING`" if value is None else f"{value:.{digits}f} m"
