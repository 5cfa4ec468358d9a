"""The plug-in's adapters over depthai objects: input resolutions, IMU reports, queue answers,
frame sizes, times and pixel buffers, tracked features."""

import numpy as np
import pytest

import depthai as dai
import quilvane_test_plugin as plugin

PREFIX = "Quilvane SDK:  error: "
SensorResolution = dai.MonoCameraProperties.SensorResolution


@pytest.mark.parametrize("text, width, height, sensor", [
    ("400p", 640, 400, SensorResolution.THE_400_P),
    ("800p", 1280, 800, SensorResolution.THE_800_P),
])
def test_input_resolutions(text, width, height, sensor):
    assert plugin.convertInputResolution(text) == (width, height, sensor)


@pytest.mark.parametrize("text, message", [
    ("720p", "unsupported gray inputResolution: THE_720_P"),
    ("400P", "invalid inputResolution 400P"),
    ("", "invalid inputResolution "),
])
def test_unsupported_input_resolutions(text, message):
    with pytest.raises(RuntimeError) as error:
        plugin.convertInputResolution(text)
    assert str(error.value) == PREFIX + message


class Recorder:
    """An object that answers attribute reads from a table and records their order."""

    def __init__(self, reads, **values):
        self._reads, self._values = reads, values

    def __getattr__(self, name):
        self._reads.append(name)
        return self._values[name]


def test_imu_report_time_and_single_precision_values():
    reads = []
    timestamp = Recorder(reads, sec=12, nsec=500000000)
    report = Recorder(reads, timestamp=timestamp, x=0.1, y=-2, z=1e-3)
    x, y, z, time = plugin.readImuReport(report)
    assert time == 12.5
    assert x == 0.10000000149011612 and x == float(np.float32(0.1))
    assert y == -2.0
    assert z == float(np.float32(1e-3))
    assert reads == ["timestamp", "sec", "nsec", "x", "y", "z"]


def test_imu_report_of_the_fake_device_round_trips_its_time():
    report = dai.IMUReport(1.0, 2.0, 3.0, 1234.000123456)
    assert plugin.readImuReport(report)[3] == pytest.approx(1234.000123456, abs=1e-9)


def test_imu_report_refuses_values_that_are_not_numbers():
    with pytest.raises(RuntimeError):
        plugin.readImuReport(dai.IMUReport("0.1", 0.0, 0.0, 1.0))


class Answer:
    def __init__(self, value):
        self.value = value

    def has(self):
        return self.value


class Falsy:
    def __bool__(self):
        return False


@pytest.mark.parametrize("answer, expected", [(True, True), (False, False), (None, False),
                                              (Falsy(), False)])
def test_queue_has_converts_truth_values(answer, expected):
    assert plugin.queueHas(Answer(answer)) is expected


def test_queue_has_refuses_text():
    with pytest.raises(RuntimeError):
        plugin.queueHas(Answer("yes"))


def frame(width=4, height=2, data=None, seconds=1.25):
    if data is None:
        data = np.arange(width * height, dtype=np.uint8)
    return dai.ImgFrame(data, width, height, seconds)


def test_frame_size_and_time():
    assert plugin.frameSize(frame(640, 400)) == (640, 400)
    assert plugin.frameTimestamp(frame(seconds=1.25)) == 1.25


@pytest.mark.parametrize("width", [640.0, 2 ** 31, "640"])
def test_frame_size_refuses_floats_and_out_of_range_values(width):
    with pytest.raises(RuntimeError):
        plugin.frameSize(frame(width=width, data=np.zeros(8, dtype=np.uint8)))


@pytest.mark.parametrize("data", [
    np.zeros(8, dtype=np.uint8),
    np.zeros((2, 4), dtype=np.uint8),
])
def test_pixels_are_the_frames_own_bytes(data):
    message = frame(data=data)
    assert plugin.framePixelAddress(message, "primary", 8) == data.ctypes.data


@pytest.mark.parametrize("data", [
    np.zeros((2, 8), dtype=np.uint8)[:, ::2],  # strided
    np.zeros(8, dtype=np.uint16),
    np.zeros(8, dtype=np.int8),
    bytes(8),
    [0] * 8,
])
def test_pixels_that_are_not_a_contiguous_byte_array_are_refused(data):
    with pytest.raises(RuntimeError) as error:
        plugin.framePixelAddress(frame(data=data), "primary", 8)
    assert str(error.value) == (
        PREFIX + "pixel data of the primary image is not a C-contiguous uint8 numpy array")


# A 4x2 frame: 8 bytes grey, 16 bytes depth.
@pytest.mark.parametrize("name, size, expected, message", [
    ("depth", 15, 16, "has 15 bytes, fewer than the 16"),  # one byte short
    ("primary", 7, 8, "has 7 bytes, fewer than the 8"),
    ("primary", 24, 8, "has 24 bytes, more than the 8"),  # three bytes a pixel: RGB
    ("primary", 16, 8, "has 16 bytes, more than the 8"),  # two bytes a pixel
    ("primary", 9, 8, "has 9 bytes, more than the 8"),
    ("depth", 8, 16, "has 8 bytes, fewer than the 16"),  # one byte a pixel
])
def test_pixels_of_another_size_than_the_frame_needs_are_refused(name, size, expected,
                                                                 message):
    with pytest.raises(RuntimeError) as error:
        plugin.framePixelAddress(frame(data=np.zeros(size, dtype=np.uint8)), name, expected)
    assert str(error.value) == (
        PREFIX + "pixel data of the " + name + " image " + message + " of its dimensions")


def test_tracked_features_replace_the_buffer_in_order():
    message = dai.TrackedFeatures([dai.TrackedFeature(7, 10.5, 20.25),
                                   dai.TrackedFeature(3, 0.1, 799)])
    assert plugin.trackedFeatures(message) == [(7, 10.5, 20.25),
                                               (3, float(np.float32(0.1)), 799.0)]
    assert plugin.trackedFeatures(dai.TrackedFeatures([])) == []


def test_tracked_feature_ids_must_be_integers():
    with pytest.raises(RuntimeError):
        plugin.trackedFeatures(dai.TrackedFeatures([dai.TrackedFeature(1.0, 0.0, 0.0)]))
