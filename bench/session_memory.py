#!/usr/bin/python3
"""Memory of a device session whose outputs Python takes slowly.

A fake device (the tests' stand-in for the depthai package) streams a rig at rest in the
session's default mode (IMU packets, depth images and the features its tracker reports) to a
session pumped with work(); the real engine makes an output per frame while Python takes only
one output in TAKE_EVERY frames. Prints the process's resident memory every 1000 frames. The
session keeps at most 64 waiting outputs, which it shares with the engine; what remains to grow
is the engine's own pose history, which every output carries and which is bounded at 7500
poses, so memory levels off by then.

From the source tree, with the module built in build/:

    PYTHONPATH=build/python /usr/bin/python3 bench/session_memory.py [frames]
"""
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "python", "fake_depthai"))

import depthai as dai  # noqa: E402  the fake device
from quilvane.depthai import Pipeline  # noqa: E402

WIDTH, HEIGHT = 640, 400
FRAME_RATE, IMU_RATE = 20.0, 200.0
TAKE_EVERY = 4
REPORT_EVERY = 1000


def resident_megabytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def main(frames):
    daiPipeline = dai.Pipeline()
    pipeline = Pipeline(daiPipeline, useReaderThread=False)
    device = dai.Device(daiPipeline)
    queue = lambda suffix: device.outputQueue("quilvane_" + suffix)
    secondary = np.zeros(WIDTH * HEIGHT, np.uint8)
    depth = np.full(WIDTH * HEIGHT, 2000, np.uint16).view(np.uint8)  # 2 m
    grid = [(i + 1, 20.0 + 40.0 * (i % 15), 20.0 + 40.0 * (i // 15)) for i in range(150)]
    imuPerFrame = int(IMU_RATE / FRAME_RATE)
    taken = 0
    with pipeline.startSession(device) as session:
        print("frames  taken  resident MB")
        for frame in range(1, frames + 1):
            t = frame / FRAME_RATE
            queue("imu").send(dai.IMUData([
                dai.IMUPacket(dai.IMUReport(0.0, 0.0, 9.81, s), dai.IMUReport(0.0, 0.0, 0.0, s))
                for s in (t - k / IMU_RATE for k in reversed(range(imuPerFrame)))]))
            queue("secondary").send(dai.ImgFrame(secondary, WIDTH, HEIGHT, t))
            queue("depth").send(dai.ImgFrame(depth, WIDTH, HEIGHT, t))
            queue("trackedFeatures").send(
                dai.TrackedFeatures([dai.TrackedFeature(*feature) for feature in grid]))
            while session.work():
                pass
            if frame % TAKE_EVERY == 0 and session.getOutput() is not None:
                taken += 1
            if frame % REPORT_EVERY == 0:
                print("%6d %6d %12.1f" % (frame, taken, resident_megabytes()), flush=True)


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10000)
