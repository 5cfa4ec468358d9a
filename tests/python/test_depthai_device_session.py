"""Whole device sessions with the real engine: a fake device streams what an OAK device in its
default mode sends while it walks through the synthetic world (IMU packets, depth images and the
features its tracker reports), and the session's outputs come back to Python."""
import threading

import numpy as np
import pytest

import depthai as dai
import quilvane
import quilvane_test_plugin as plugin
from quilvane.depthai import Configuration, Pipeline

WIDTH, HEIGHT = 640, 400
DURATION, FRAME_RATE = 5.0, 20.0
TIME_OFFSET = 100.0  # the device's clock does not start at 0
# Aligned position error the session must stay within over the walk (about 4 m).
MAX_RMS_ERROR = 0.05  # metres
TIMEOUT = 60.0  # seconds; only reached when something is broken


@pytest.fixture(scope="module")
def walk():
    """The device's streams and ground truth, made once for the tests of this file."""
    imuToCamera = plugin.pipelineInternals(Pipeline(dai.Pipeline()))[1]
    return plugin.syntheticDevice(imuToCamera, DURATION, FRAME_RATE, TIME_OFFSET)


def start_device(walk, **flags):
    """A fake device with the synthetic camera's calibration, its queues loaded with the whole
    walk, and a session started on it."""
    daiPipeline = dai.Pipeline()
    pipeline = Pipeline(daiPipeline, Configuration(**flags))
    calibration = dai.CalibrationHandler.oakD()
    calibration.intrinsics[dai.CameraBoardSocket.RIGHT] = [list(row)
                                                           for row in walk["rightIntrinsics"]]
    device = dai.Device(daiPipeline, calibration=calibration)
    load_walk(device, walk)
    return device, pipeline.startSession(device)


def imu_message(rows):
    """Rows (t, acc x y z, gyro x y z) as one IMU message."""
    return dai.IMUData([
        dai.IMUPacket(dai.IMUReport(*row[1:4], row[0]), dai.IMUReport(*row[4:7], row[0]))
        for row in rows])


def load_walk(device, walk):
    """Each frame group comes after an IMU message with the samples up to the frame's time, as
    the device sends them; one round of the pump takes one of each."""
    queue = lambda suffix: device.outputQueue("quilvane_" + suffix)
    secondary = np.zeros(WIDTH * HEIGHT, np.uint8)  # not read in this mode
    imu = walk["imu"]
    start = 0
    for t, depth, features in walk["frames"]:
        end = int(np.searchsorted(imu[:, 0], t, side="right"))
        queue("imu").send(imu_message(imu[start:end]))
        start = end
        queue("secondary").send(dai.ImgFrame(secondary, WIDTH, HEIGHT, t))
        queue("depth").send(dai.ImgFrame(depth, WIDTH, HEIGHT, t))
        queue("trackedFeatures").send(
            dai.TrackedFeatures([dai.TrackedFeature(*feature) for feature in features]))
    queue("imu").send(imu_message(imu[start:]))


def take_remaining(session, outputs):
    while True:
        output = session.getOutput()
        if output is None:
            return outputs
        outputs.append(output)


def check_walk(walk, outputs):
    """Outputs in time order, tracking by the end, with numpy covariances, camera poses of the
    device's primary camera, and positions close to the truth."""
    frames = walk["frames"]
    assert len(outputs) > len(frames) // 2
    times = [output.pose.time for output in outputs]
    assert times == sorted(times) and len(set(times)) == len(times)
    assert outputs[-1].status == quilvane.TrackingStatus.TRACKING

    # The device presets ask for the primary camera's pose as the output's pose.
    truth = walk["truth"]
    estimated, expected = [], []
    for output in outputs:
        camera = output.getCameraPose(0).getPosition()
        position = output.pose.position
        assert (camera.x, camera.y, camera.z) == pytest.approx((position.x, position.y,
                                                                position.z))
        if output.status != quilvane.TrackingStatus.TRACKING:
            continue
        row = int(np.argmin(np.abs(truth[:, 0] - output.pose.time)))
        assert truth[row, 0] == pytest.approx(output.pose.time, abs=1e-6)  # a frame's time
        estimated.append((position.x, position.y, position.z))
        expected.append(truth[row, 4:7])
    assert len(estimated) > len(frames) // 2
    rms, largest, final, travelled = plugin.positionErrors(np.array(estimated),
                                                           np.array(expected))
    assert travelled > 3.0
    assert rms < MAX_RMS_ERROR, (rms, largest, final)

    last = outputs[-1]
    covariance = last.positionCovariance
    assert isinstance(covariance, np.ndarray)
    assert covariance.dtype == np.float64 and covariance.shape == (3, 3)
    assert np.allclose(covariance, covariance.T)
    assert np.all(np.linalg.eigvalsh(covariance) > 0.0)

    camera = last.getCameraPose(0)
    assert isinstance(camera.getCameraToWorldMatrix(), np.ndarray)
    # The device's calibration for 1280 x 800, scaled to the input size.
    assert np.allclose(camera.camera.getIntrinsicMatrix(),
                       np.array(walk["rightIntrinsics"]) * [[0.5], [0.5], [1.0]], rtol=1e-5)


def test_work_mode_session_on_the_walk(walk):
    device, session = start_device(walk, useReaderThread=False)
    with session:
        rounds, outputs = 0, []
        while session.work():
            rounds += 1
            take_remaining(session, outputs)  # as they come: the session keeps only the newest
        # One IMU message and one frame group a round, and a last IMU message.
        assert rounds == len(walk["frames"]) + 1
        assert all(queue.messages == [] for queue in device.queues.values())
    # Leaving the block closed the session; what the engine made before stays to be taken.
    with pytest.raises(RuntimeError, match="called on a closed session"):
        session.work()
    check_walk(walk, take_remaining(session, outputs))


def test_reader_thread_session_on_the_walk(walk):
    device, session = start_device(walk)
    lastFrame = walk["frames"][-1][0]
    # A session that stopped making outputs is closed, which ends the wait below with an error.
    watchdog = threading.Timer(TIMEOUT, session.close)
    watchdog.start()
    try:
        with session:
            outputs = []
            while not outputs or outputs[-1].pose.time < lastFrame - 0.5:
                outputs.append(session.waitForOutput())
    finally:
        watchdog.cancel()
    check_walk(walk, take_remaining(session, outputs))
    # The RGB camera is 3.75 cm along the primary camera's x axis (the fake device's oakD()).
    primary = outputs[-1].getCameraPose(0).getCameraToWorldMatrix()
    rgb = session.getRgbCameraPose(outputs[-1]).getPosition()
    assert (rgb.x, rgb.y, rgb.z) == pytest.approx((primary @ [-0.0375, 0.0, 0.0, 1.0])[:3])


@pytest.mark.parametrize("flags, fails, warned", [
    (dict(), True, False),
    (dict(ensureSufficientUsbSpeed=False), False, True),
    (dict(ensureSufficientUsbSpeed=False, silenceUsbWarnings=True), False, False),
])
def test_usb_speed_check_with_the_real_engine(capfd, flags, fails, warned):
    daiPipeline = dai.Pipeline()
    pipeline = Pipeline(daiPipeline, useReaderThread=False, **flags)
    device = dai.Device(daiPipeline, usbSpeed=dai.UsbSpeed.HIGH)
    if fails:
        with pytest.raises(RuntimeError, match="^Quilvane SDK:  error: LOW USB SPEED!\n"):
            pipeline.startSession(device)
        return
    with pipeline.startSession(device) as session:
        assert session.work() is False
    warning = capfd.readouterr().err
    assert ("Quilvane SDK: WARN: LOW USB SPEED!\n" in warning) == warned
    assert ("'HIGH' is lower than required" in warning) == warned
