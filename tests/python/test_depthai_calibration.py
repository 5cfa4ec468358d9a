"""Device calibration as calibration JSON (cameras, matrices, number formats), the RGB camera's
data, and the engine presets of each configuration."""
import json

import numpy as np
import pytest

import depthai as dai
import quilvane_test_plugin as plugin
from quilvane.depthai import Configuration, Pipeline

LEFT, RIGHT, RGB = dai.CameraBoardSocket.LEFT, dai.CameraBoardSocket.RIGHT, dai.CameraBoardSocket.RGB
IMU_TO_CAMERA = [[0.0, -1.0, 0.0, -0.023099999874830246],
                 [1.0, 0.0, 0.0, 0.016720000654459],
                 [0.0, 0.0, 1.0, 0.0024999999441206455],
                 [0.0, 0.0, 0.0, 1.0]]
CM_TO_M = float(np.float32(0.01))


def translation(x, y=0.0, z=0.0):
    return [[1.0, 0.0, 0.0, x], [0.0, 1.0, 0.0, y], [0.0, 0.0, 1.0, z], [0.0, 0.0, 0.0, 1.0]]


def calibration_handler(leftToRight=None):
    intrinsics = {
        LEFT: [[800.0, 0.0, 600.0], [0.0, 801.0, 401.0], [0.0, 0.0, 1.0]],
        RIGHT: [[857.3427, 0.0, 640.5], [0.0, 857.3427, 400.25], [0.0, 0.0, 1.0]],
        RGB: [[1500.0, 0.0, 960.5], [0.0, 1499.0, 540.25], [0.0, 0.0, 1.0]],
    }
    extrinsics = {
        (LEFT, RIGHT): leftToRight or translation(7.5),
        (RGB, RIGHT): translation(-3.75, 0.5),
        (RGB, LEFT): translation(3.75, 0.25),
    }
    return dai.CalibrationHandler(intrinsics, extrinsics)


def calibrate(handler, **flags):
    device = dai.Device(dai.Pipeline(), calibration=handler)
    return plugin.getCalibration(Configuration(**flags), IMU_TO_CAMERA, device)


def test_default_calibration_json_text():
    text, _, _, _, _ = calibrate(calibration_handler())
    camera = ('{"focalLengthX":857.343,"focalLengthY":857.343,"principalPointX":640.5,'
              '"principalPointY":400.25,"imageWidth":1280,"imageHeight":800,'
              '"imuToCamera":[[0,-1,0,%s],[1,0,0,0.01672],[0,0,1,0.0025],[0,0,0,1]],'
              '"model":"pinhole"}')
    # Camera 1 is 7.5 cm (single precision, in metres) from camera 0 along x.
    assert text == '{"cameras":[' + camera % "-0.0231" + "," + camera % "0.0519" + "]}"
    assert json.loads(text)["cameras"][1]["imuToCamera"][0][3] == 0.0519


def test_device_calls_in_order():
    handler = calibration_handler()
    device = dai.Device(dai.Pipeline(), calibration=handler)
    plugin.getCalibration(Configuration(), IMU_TO_CAMERA, device)
    assert device.log == ["readCalibration()"]
    assert handler.log == [
        "getCameraExtrinsics(CameraBoardSocket.LEFT, CameraBoardSocket.RIGHT)",
        "getCameraIntrinsics(CameraBoardSocket.RIGHT)",
        "getCameraIntrinsics(CameraBoardSocket.RIGHT)",
        "getCameraExtrinsics(CameraBoardSocket.RGB, CameraBoardSocket.RIGHT)",
        "getCameraIntrinsics(CameraBoardSocket.RGB)",
    ]


def single(matrix):
    return [[float(np.float32(value)) for value in row] for row in matrix]


def metres(extrinsic):
    matrix = single(extrinsic)
    for row in range(3):
        matrix[row][3] *= CM_TO_M
    return matrix


def product(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def g(value):
    return "%g" % value


def camera_text(K, imuToCamera, model):
    K = single(K)
    rows = ",".join("[" + ",".join(g(value) for value in row) + "]" for row in imuToCamera)
    return ('{"focalLengthX":%s,"focalLengthY":%s,"principalPointX":%s,"principalPointY":%s,'
            '"imageWidth":1280,"imageHeight":800,"imuToCamera":[%s],"model":"%s"}'
            % (g(K[0][0]), g(K[1][1]), g(K[0][2]), g(K[1][2]), rows, model))


# A left-to-right transform with a rotation part and a small element printed in exponent form.
LEFT_TO_RIGHT = [[0.9998, -0.0175, 0.0012, -7.5012],
                 [0.0175, 0.9998, 0.00001, 0.0213],
                 [-0.0012, 0.0, 1.0, 0.1498],
                 [0.0, 0.0, 0.0, 1.0]]


# (flags, camera 0 socket and matrix ("A" or "P"), camera 1 socket and matrix, model)
MODES = [
    (dict(), (RIGHT, "A"), (RIGHT, "P"), "pinhole"),
    (dict(useFeatureTracker=False, inputResolution="800p"), (RIGHT, "A"), (RIGHT, "P"),
     "pinhole"),
    (dict(useStereo=False, forceRectified=True), (RIGHT, "P"), (RIGHT, "A"), "pinhole"),
    # The primary stream is the right camera's: its intrinsics, not the left camera's.
    (dict(useStereo=False), (RIGHT, "P"), (RIGHT, "A"), "kannala-brandt4"),
    (dict(useStereo=False, useFeatureTracker=False), (RIGHT, "P"), (RIGHT, "A"),
     "kannala-brandt4"),
]


@pytest.mark.parametrize("flags, first, second, model", MODES)
def test_cameras_of_each_mode(flags, first, second, model):
    handler = calibration_handler(LEFT_TO_RIGHT)
    text, rgbToPrimary, rgbIntrinsics, rgbWidth, rgbHeight = calibrate(handler, **flags)
    matrices = {"A": IMU_TO_CAMERA, "P": product(metres(LEFT_TO_RIGHT), IMU_TO_CAMERA)}
    cameras = [camera_text(handler.intrinsics[socket], matrices[which], model)
               for socket, which in (first, second)]
    assert text == '{"cameras":[' + ",".join(cameras) + "]}"
    assert " " not in text and "\n" not in text
    assert "e-05" in text
    # The RGB camera is placed relative to the camera of the primary stream's intrinsics.
    assert rgbToPrimary == metres(handler.extrinsics[(RGB, RIGHT)])
    assert rgbIntrinsics == single(handler.intrinsics[RGB])
    assert (rgbWidth, rgbHeight) == (1920, 1080)


def test_translation_is_converted_from_centimetres_in_single_precision():
    _, rgbToPrimary, _, _, _ = calibrate(calibration_handler(), useStereo=False)
    assert rgbToPrimary[0][3] == -3.75 * CM_TO_M
    assert rgbToPrimary[3] == [0.0, 0.0, 0.0, 1.0]
    handler = calibration_handler()
    handler.extrinsics[(RGB, RIGHT)] = translation(7.5)
    assert calibrate(handler)[1][0][3] == 0.07499999832361937


@pytest.mark.parametrize("value", [float("nan"), float("inf")])
def test_a_calibration_value_that_is_not_finite_is_refused(value):
    handler = calibration_handler()
    handler.intrinsics[RIGHT][0][0] = value
    with pytest.raises(RuntimeError) as error:
        calibrate(handler)
    assert str(error.value) == ("Quilvane SDK:  error: the device calibration holds a value "
                                "that is not a finite number")


def test_device_errors_and_malformed_matrices_propagate():
    handler = calibration_handler()
    del handler.extrinsics[(LEFT, RIGHT)]
    with pytest.raises(RuntimeError, match="fake depthai: no extrinsics"):
        calibrate(handler)
    handler = calibration_handler()
    handler.intrinsics[RIGHT] = [[857.0, 0.0], [0.0, 857.0]]
    with pytest.raises(IndexError):
        calibrate(handler)
    handler = calibration_handler()
    handler.intrinsics[RIGHT][1][1] = "857"
    with pytest.raises(RuntimeError):
        calibrate(handler)


FIXED_PRESETS = [
    "featureDetector: FAST",
    "processingQueueSize: 15",
    "noiseScale: 500",
    "trackMinFrames: 3",
    "trackChiTestOutlierR: 3",
    "trackOutlierThresholdGrowthFactor: 1.3",
    "hybridMapSize: 2",
    "useDecayingZeroVelocityUpdate: true",
    "sampleSyncLag: 2",
    "estimateImuCameraTimeShift: False",
    "outputCameraPose: True",
    "imuStationaryEnabled: True",
    "trackingStatusInitMinSeconds: 0.5",
    "useIndependentStereoTriangulation: True",
]
FAST = ["cameraTrailLength: 6", "cameraTrailHanoiLength: 4", "pyrLKMaxIter: 8",
        "pyrLKWindowSize: 12", "maxSuccessfulVisualUpdates: 5"]
SLOW = ["cameraTrailLength: 12", "cameraTrailHanoiLength: 8"]


@pytest.mark.parametrize("flags, lines", [
    (dict(), FIXED_PRESETS + SLOW + ["maxTracks: 5000"]),
    (dict(fastVio=True, useStereo=False, useFeatureTracker=False),
     FIXED_PRESETS + FAST + ["useStereo: false"]),
    (dict(useStereo=False), FIXED_PRESETS + SLOW + ["useStereo: false", "maxTracks: 5000"]),
    (dict(fastVio=True, useFeatureTracker=False), FIXED_PRESETS + FAST),
])
def test_presets_of_each_configuration(flags, lines):
    expected = "".join(line + "\n" for line in lines)
    assert plugin.getYAMLConfiguration(Configuration(**flags)) == expected
    assert plugin.pipelineInternals(Pipeline(dai.Pipeline(), **flags))[2] == expected
