"""Outputs with known contents for the tests of the `quilvane` module.

The module under test and the test-only modules quilvane_test_outputs and quilvane_test_plugin
come from the build tree (PYTHONPATH, set by the CTest entry). The device package `depthai` is
the tests' own stand-in in fake_depthai/, put first on the search path here."""
import gc
import os
import sys

import pytest

FAKE_DEPTHAI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_depthai")
sys.path.insert(0, FAKE_DEPTHAI)

import quilvane  # noqa: E402
import quilvane_test_outputs as fixture  # noqa: E402

# A unit quaternion, stored (x, y, z, w).
ORIENTATION = (0.1, -0.5, 0.3, 0.8062257748298549)
POSE = (12.0, (1.0, 2.0, 3.0), ORIENTATION)
VELOCITY = (0.5, -0.25, 2.0)
# No symmetry, so that a transposed copy shows.
COVARIANCE = [[0.11, 0.12, 0.13], [0.21, 0.22, 0.23], [0.31, 0.32, 0.33]]
TRAIL = [(11.9 - 0.1 * i, (float(i), -1.0, 0.5), (0.0, 0.0, 0.0, 1.0)) for i in range(4)]
PRIMARY_K = [[500.0, 0.0, 320.0], [0.0, 500.0, 240.0], [0.0, 0.0, 1.0]]
SECONDARY_K = [[450.0, 0.0, 300.0], [0.0, 460.0, 200.0], [0.0, 0.0, 1.0]]
IDENTITY = [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]
# The secondary camera sits 10 cm along the output frame's x axis.
SECONDARY_TO_OUTPUT = [[1.0, 0.0, 0.0, 0.1], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0],
                       [0.0, 0.0, 0.0, 1.0]]
CAMERAS = [(PRIMARY_K, 640, 480, IDENTITY), (SECONDARY_K, 600, 400, SECONDARY_TO_OUTPUT)]
TAG = 7


def make_output(status=quilvane.TrackingStatus.TRACKING, pose=POSE, trail=TRAIL, tag=TAG,
                cameras=CAMERAS, extra_json=""):
    """An output of the fixture's output pool, every field written."""
    return fixture.makeOutput(int(status), pose, VELOCITY, COVARIANCE, trail, tag, cameras,
                              extra_json)


def rotation_matrix(x, y, z, w):
    """R(q) of a Hamilton quaternion, written out."""
    return [[w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)],
            [2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)],
            [2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z]]


def pose_matrix(position, orientation):
    """[R(q) position; 0 0 0 1] as nested lists."""
    rotation = rotation_matrix(*orientation)
    return [rotation[r] + [position[r]] for r in range(3)] + [[0.0, 0.0, 0.0, 1.0]]


def held_outputs():
    """How many pooled outputs someone besides the pool holds."""
    gc.collect()
    return fixture.heldOutputs()


@pytest.fixture
def output():
    return make_output()
