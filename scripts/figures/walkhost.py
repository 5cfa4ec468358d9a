"""The demonstration's walk as build/examples/walk_data writes it, edited as the docs' recipes edit
it with awk and sed (frames left out, covered or swapped, IMU samples left out or changed), and
fed through build/examples/minimal_host, which prints one line per output."""
import csv
import json
import os
import pathlib

import figurelib

STATUSES = ["TRACKING", "LOST_TRACKING", "INIT"]


def walk_folder(seconds):
    """walk_data's folder of the walk of `seconds`, made once for its binary."""
    return figurelib.kept_folder(["build/examples/walk_data", "--seconds", str(seconds), "FOLDER"],
                                 "FOLDER") / "output"


def _rows(path):
    with open(path, newline="") as table:
        rows = list(csv.reader(table))
    return rows[0], rows[1:]


class Output:
    def __init__(self, line):
        self.line = line
        fields = line.split()
        self.time, self.status = float(fields[0]), fields[1]
        self.position = [float(v) for v in fields[2:5]]


class Run:
    def __init__(self, result):
        self.outputs = [Output(line) for line in result.stdout.splitlines() if line.strip()]
        self.lines = result.stderr.splitlines()

    def counts(self):
        """The outputs of each status, in the order TRACKING, LOST_TRACKING, INIT."""
        counted = {status: 0 for status in STATUSES}
        for output in self.outputs:
            counted[output.status] += 1
        return counted

    def first(self, status="TRACKING"):
        return next((o.time for o in self.outputs if o.status == status), None)

    def spells(self):
        """The outputs in spells of one status: (status, count, time of the first, of the last)."""
        found = []
        for output in self.outputs:
            if found and found[-1][0] == output.status:
                status, count, first, _ = found[-1]
                found[-1] = (status, count + 1, first, output.time)
            else:
                found.append((output.status, 1, output.time, output.time))
        return found


class Walk:
    """A copy of walk_data's folder of the walk of `seconds` to edit, its images shared."""

    def __init__(self, seconds):
        self.source = walk_folder(seconds)
        self.imu_header, self.imu = _rows(self.source / "imu.csv")
        self.frames_header, self.frames = _rows(self.source / "frames.csv")
        self.calibration = json.loads((self.source / "calibration.json").read_text())
        self.blank = False

    # The edits, each as the docs' recipes make it.
    def keep_every_second_frame(self):
        """awk -F, 'NR == 1 || NR % 2 == 0' frames.csv: the first, third, ... frame."""
        self.frames = self.frames[::2]

    def frames_from(self, start):
        self.frames = [f for f in self.frames if float(f[0]) >= start]

    def imu_from(self, start):
        self.imu = [s for s in self.imu if float(s[0]) >= start]

    def leave_out_imu(self, start, end):
        """No IMU samples of the times from start up to end."""
        self.imu = [s for s in self.imu if not start <= float(s[0]) < end]

    def set_imu(self, time, values):
        """Sets the named columns (ax ... gz) of the IMU sample at `time`."""
        matching = [s for s in self.imu if abs(float(s[0]) - time) < 1e-9]
        if not matching:
            figurelib.fail(f"no IMU sample at {time} s")
        for name, value in values.items():
            matching[0][self.imu_header.index(name)] = value

    def cover(self, start, end):
        """Frames from start up to end show a blank grey image (128), as a covered lens."""
        self.blank = True
        for frame in self.frames:
            if start <= float(frame[0]) < end:
                frame[1] = frame[2] = "blank.pgm"

    def swap(self):
        self.frames = [[f[0], f[2], f[1]] for f in self.frames]

    def invert_camera(self, index):
        """Camera `index`'s "imuToCamera" replaced by its inverse: rotation Rᵀ, translation −Rᵀt."""
        camera = self.calibration["cameras"][index]
        m = camera["imuToCamera"]
        r = [[m[j][i] for j in range(3)] for i in range(3)]
        t = [0.0 - sum(r[i][k] * m[k][3] for k in range(3)) for i in range(3)]
        camera["imuToCamera"] = [r[i] + [t[i]] for i in range(3)] + [[0, 0, 0, 1]]

    def run(self, settings=""):
        """minimal_host on the edited folder, with the settings (YAML text)."""
        with figurelib.scratch_folder() as scratch:
            folder = pathlib.Path(scratch) / "walk"
            folder.mkdir()
            (folder / "calibration.json").write_text(json.dumps(self.calibration, indent=2))
            os.symlink(self.source / "frames", folder / "frames")
            for name, header, rows in [("imu.csv", self.imu_header, self.imu),
                                       ("frames.csv", self.frames_header, self.frames)]:
                with open(folder / name, "w", newline="") as table:
                    csv.writer(table, lineterminator="\n").writerows([header] + rows)
            if self.blank:
                width, height = _image_size(self.source / self.frames[0][1])
                (folder / "blank.pgm").write_bytes(
                    f"P5\n{width} {height}\n255\n".encode() + bytes([128]) * (width * height))
            argv = ["build/examples/minimal_host", folder] + ([settings] if settings else [])
            return Run(figurelib.run(argv))


EDITS = """
Edits, applied in this order:
  --every-second-frame       the first, third, ... frame (awk -F, 'NR == 1 || NR % 2 == 0')
  --frames-from T            no frames before T s
  --imu-from T               no IMU samples before T s
  --leave-out-imu A:B        no IMU samples of the times from A up to B s
  --set-imu T NAME=V,...     the IMU sample at T s with the columns named (ax ... gz) set to V
  --cover A:B                the frames from A up to B s a blank grey image (a covered lens)
  --swap                     camera 1's image first in each pair
  --invert-camera I          camera I's imuToCamera in calibration.json given the other way round
  --imu-times-by F           the IMU samples' times multiplied by F (1000: in milliseconds)
  --frame-times-by F         the frames' times multiplied by F
"""


def _span(text):
    start, end = (float(v) for v in text.split(":"))
    return start, end


def add_arguments(parser):
    """The walk's length, the edits and the settings, as walk-host.py takes them."""
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--every-second-frame", action="store_true")
    parser.add_argument("--frames-from", type=float)
    parser.add_argument("--imu-from", type=float)
    parser.add_argument("--leave-out-imu", type=_span)
    parser.add_argument("--set-imu", nargs=2, metavar=("T", "NAME=V,..."))
    parser.add_argument("--cover", type=_span)
    parser.add_argument("--swap", action="store_true")
    parser.add_argument("--invert-camera", type=int)
    parser.add_argument("--imu-times-by", type=float)
    parser.add_argument("--frame-times-by", type=float)
    parser.add_argument("settings", nargs="?", default="")


def walk_of(options):
    """The walk of the parsed arguments with their edits made."""
    walk = Walk(f"{options.seconds:g}")
    if options.every_second_frame:
        walk.keep_every_second_frame()
    if options.frames_from is not None:
        walk.frames_from(options.frames_from)
    if options.imu_from is not None:
        walk.imu_from(options.imu_from)
    if options.leave_out_imu:
        walk.leave_out_imu(*options.leave_out_imu)
    if options.set_imu:
        time, values = options.set_imu
        walk.set_imu(float(time), dict(v.split("=") for v in values.split(",")))
    if options.cover:
        walk.cover(*options.cover)
    if options.swap:
        walk.swap()
    if options.invert_camera is not None:
        walk.invert_camera(options.invert_camera)
    if options.imu_times_by:
        walk.imu = [[f"{float(s[0]) * options.imu_times_by:.6f}"] + s[1:] for s in walk.imu]
    if options.frame_times_by:
        walk.frames = [[f"{float(f[0]) * options.frame_times_by:.6f}"] + f[1:]
                       for f in walk.frames]
    return walk


def _image_size(path):
    with open(path, "rb") as image:
        fields = image.read(64).split()
    return int(fields[1]), int(fields[2])


def counts_text(run):
    """The outputs of each status and the first TRACKING output."""
    first = run.first()
    return (", ".join(f"{count} {status}" for status, count in run.counts().items() if count) +
            " outputs; " + (f"the first TRACKING at {first:.2f} s" if first is not None
                            else "never TRACKING"))
