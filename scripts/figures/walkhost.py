"""The demonstration's walk as build/examples/walk_data writes it, edited as the docs' recipes edit
it with awk and sed (frames left out, covered or swapped, IMU samples left out or changed), and
fed through build/examples/minimal_host, which prints one line per output."""
import csv
import os
import pathlib
import shutil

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

    def run(self, settings=""):
        """minimal_host on the edited folder, with the settings (YAML text)."""
        with figurelib.scratch_folder() as scratch:
            folder = pathlib.Path(scratch) / "walk"
            folder.mkdir()
            shutil.copy(self.source / "calibration.json", folder)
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


def _image_size(path):
    with open(path, "rb") as image:
        fields = image.read(64).split()
    return int(fields[1]), int(fields[2])


def counts_text(run):
    return ", ".join(f"{count} {status}" for status, count in run.counts().items() if count)
