#!/usr/bin/python3
"""The table of docs/first-rig.md on targetFps: the demonstration's walk at 10 fps (every second
frame) with its lens covered from 10 s to 20 s, through minimal_host with the default targetFps
and with targetFps: 10: the first TRACKING output, the last before the loss and the first
LOST_TRACKING output, and the first TRACKING output after the lens is uncovered."""
import figurelib
import walkhost

COVERED, UNCOVERED = 10.0, 20.0


def row(settings):
    walk = walkhost.Walk("30")
    walk.keep_every_second_frame()
    walk.cover(COVERED, UNCOVERED)
    outputs = walk.run(settings).outputs
    first = next(o.time for o in outputs if o.status == "TRACKING")
    lost = next((i for i, o in enumerate(outputs) if o.time >= COVERED and o.status != "TRACKING"),
                None)
    if lost is None or outputs[lost].status != "LOST_TRACKING":
        figurelib.fail(f"with {settings or 'the defaults'} the covered lens lost no tracking")
    again = next((o.time for o in outputs[lost:] if o.status == "TRACKING"), None)
    again = f"{again:.2f} s" if again is not None else "never"
    return (f"{first:.2f} s | {outputs[lost - 1].time:.2f} s, {outputs[lost].time:.2f} s | "
            f"{again} |")


rows = figurelib.in_parallel([lambda: row(""), lambda: row("targetFps: 10")])
print("| at 10 fps | first `TRACKING` | lens covered at 10 s: last `TRACKING`, `LOST_TRACKING` "
      "from | uncovered at 20 s: `TRACKING` again |")
print("|---|---|---|---|")
print("| `targetFps` 30 (the default) | " + rows[0])
print("| `targetFps: 10` | " + rows[1])
