"""The module entry: version test, attributes and their order, enumeration, docstrings."""
import os
import subprocess
import sys
import textwrap

import pytest

import quilvane
import quilvane_test_outputs as fixture

CLASSES = ["TrackingStatus", "Vector3d", "Quaternion", "Pose", "Camera", "CameraPose",
           "VioOutput"]


def public_names(namespace):
    return [name for name in vars(namespace) if not name.startswith("_")]


def test_module_attributes_are_the_classes_and_the_submodule_in_order_of_registration():
    assert public_names(quilvane) == CLASSES + ["depthai"]
    assert all(isinstance(getattr(quilvane, name), type) for name in CLASSES)
    assert quilvane.__doc__ is None


def test_class_attributes_in_order_of_registration():
    assert public_names(quilvane.Vector3d) == ["x", "y", "z"]
    assert public_names(quilvane.Quaternion) == ["w", "x", "y", "z"]
    assert public_names(quilvane.Pose) == ["time", "position", "orientation", "asMatrix"]
    assert public_names(quilvane.Camera) == ["getIntrinsicMatrix", "getProjectionMatrixOpenGL"]
    assert public_names(quilvane.CameraPose) == [
        "camera", "getWorldToCameraMatrix", "getCameraToWorldMatrix", "getPosition"]
    assert public_names(quilvane.VioOutput) == [
        "status", "pose", "positionCovariance", "velocity", "poseTrail", "tag", "getCameraPose",
        "asJson"]


def test_tracking_status_is_a_strict_enumeration_kept_out_of_the_module_namespace():
    status = quilvane.TrackingStatus
    assert [(name, int(member)) for name, member in status.__members__.items()] == [
        ("INIT", 0), ("TRACKING", 1), ("LOST_TRACKING", 2)]
    for name in status.__members__:
        assert not hasattr(quilvane, name)
    assert int(status.LOST_TRACKING) == 2
    assert status.INIT != 0
    assert status.INIT == status(0)
    assert status(value=1) == status.TRACKING
    with pytest.raises(TypeError):
        status.INIT < status.TRACKING


@pytest.mark.parametrize("name", CLASSES[1:])
def test_value_and_output_classes_cannot_be_created_from_python(name):
    with pytest.raises(TypeError):
        getattr(quilvane, name)()


CLASS_DOCSTRINGS = [
    (quilvane.Vector3d, "Vector in R^3. Can represent, e.g., velocity, position or angular "
     "velocity. Each property is a ``float``."),
    (quilvane.Quaternion, "Quaternion representation of a rotation. Hamilton convention. Each "
     "property is a ``float``."),
    (quilvane.Pose, "Represents the pose (position & orientation) of a device at a given time: "
     "for the outputs of an OAK session, the pose of the primary camera. See "
     ":class:`.CameraPose` for the poses of the other cameras."),
    (quilvane.Camera, "Represents the intrinsic parameters of a particular camera. If the input "
     "image is distorted, the camera and projection matrices correspond to the undistorted / "
     "rectified image. "),
    (quilvane.CameraPose, "Represents the pose (position & orientation) and other parameters of "
     "a particular camera."),
    (quilvane.VioOutput, "Main output structure. A property that gives an object (``status``, "
     "``pose`` and its ``position`` and ``orientation``, ``velocity``, the poses of "
     "``poseTrail``) is a view tied to this output, not a copy: keeping it keeps the whole output "
     "alive, and keeping those of many outputs grows memory. To keep a value, copy it out: "
     "``int(output.status)``, ``output.pose.position.x``, or ``output.pose.asMatrix()``, which "
     "returns a new array."),
    (quilvane.Pose.time, "``float`` timestamp in seconds, on the clock of the input timestamps; "
     "in an OAK device session synchronized with ``time.monotonic()``"),
    (quilvane.Pose.position, ":class:`.Vector3d` position of the IMU / camera"),
    (quilvane.Pose.orientation,
     ":class:`.Quaternion` orientation of the IMU / camera, local-to-world: rotates coordinates "
     "in the IMU / camera frame into world coordinates"),
    (quilvane.CameraPose.camera, ":class:`.Camera`: camera parameteres"),
    (quilvane.VioOutput.status, "current :class:`.TrackingStatus`"),
    (quilvane.VioOutput.pose, "latest :class:`.Pose`"),
    (quilvane.VioOutput.positionCovariance,
     "the filter's own covariance of the IMU's position (not of the pose's frame), 3x3 matrix in "
     "world coordinates, m^2; it scales with the square of the engine's noiseScale (500 in OAK "
     "sessions), which leaves the estimates as they are"),
    (quilvane.VioOutput.velocity,
     "velocity of the IMU (not of the pose's frame) in world coordinates, m/s (:class:`.Vector3d`)"),
    (quilvane.VioOutput.poseTrail,
     "trail of smoothed historical poses (list of :class:`.Pose` objects)"),
    (quilvane.VioOutput.tag,
     "tag of the input behind this output: ``addTrigger``'s for a trigger output, the frame's for "
     "a frame output (0 for the frames of an OAK session)"),
]

# The binding library puts the signature before a method's own text.
METHOD_DOCSTRINGS = [
    (quilvane.Camera.getIntrinsicMatrix,
     "3x3 intrinsic camera matrix (OpenCV convention, undistorted)."),
    (quilvane.Camera.getProjectionMatrixOpenGL, "4x4 projection matrix for OpenGL (undistorted)"),
    (quilvane.CameraPose.getWorldToCameraMatrix, "4x4 homogeneous world-to-camera matrix"),
    (quilvane.CameraPose.getCameraToWorldMatrix, "4x4 homogeneous camera-to-world matrix"),
    (quilvane.CameraPose.getPosition, ":class:`.Vector3d` position of the camera"),
    (quilvane.VioOutput.getCameraPose, ":class:`.CameraPose` corresponding to a camera whose "
     "index is given as the parameter. Index 0 is the *primary* camera; index 1 the *secondary* "
     "camera, which outputs have only when the session gives the engine both images "
     "(useStereo=True, useFeatureTracker=False). A camera the output has no pose for raises "
     "IndexError."),
    (quilvane.VioOutput.asJson, "a JSON representation of this object"),
]


@pytest.mark.parametrize("documented, text", CLASS_DOCSTRINGS)
def test_class_and_property_docstrings_verbatim(documented, text):
    assert documented.__doc__ == text


@pytest.mark.parametrize("method, text", METHOD_DOCSTRINGS)
def test_method_docstrings_verbatim_after_the_signature(method, text):
    signature, own_text = method.__doc__.split("\n\n", 1)
    assert signature.startswith(method.__name__ + "(self: quilvane.")
    assert own_text == text + "\n"


def test_undocumented_attributes_have_no_text_of_their_own():
    assert quilvane.Vector3d.x.__doc__ == ""
    assert quilvane.Quaternion.w.__doc__ == ""
    assert "\n\n" not in quilvane.Pose.asMatrix.__doc__


@pytest.mark.parametrize("method, names", [
    (quilvane.Camera.getProjectionMatrixOpenGL, "near: float, far: float"),
    (quilvane.VioOutput.getCameraPose, "cameraIndex: int"),
    (quilvane.depthai.Pipeline.startSession, "device: object"),
    (quilvane.depthai.Session.addTrigger, "time: float, tag: int"),
    (quilvane.depthai.Session.getRgbCameraPose, "output: quilvane.VioOutput"),
])
def test_signatures_name_the_arguments_which_stay_positional_only(method, names):
    signature = method.__doc__.split("\n", 1)[0]
    assert ", " + names + ", /)" in signature


def test_the_module_is_built_for_the_interpreter_that_runs_it():
    assert fixture.builtForPythonVersion() == "%d.%d" % sys.version_info[:2]


MISMATCH = ("Python version mismatch: module was compiled for Python 3.6, but the interpreter "
            "version is incompatible: {}.")


@pytest.mark.parametrize("running, accepted", [
    ("3.6.15 (default, Apr 10 2021, 00:00:00) \n[GCC 10.2.1]", True),
    ("3.6", True),
    ("3.6.0rc1", True),
    ("3.7.3 (default)", False),
    ("3.60.0", False),
    ("3.5.9", False),
    ("", False),
])
def test_version_test_accepts_only_the_version_built_for(running, accepted):
    expected = "" if accepted else MISMATCH.format(running)
    assert fixture.interpreterVersionMismatch("3.6", running) == expected


def test_version_test_compares_the_whole_minor_version():
    assert fixture.interpreterVersionMismatch("3.1", "3.11.2") != ""
    assert fixture.interpreterVersionMismatch("3.11", "3.1.2") != ""
    assert fixture.interpreterVersionMismatch("3.11", sys.version) == ""


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=os.environ,
                          capture_output=True, text=True, timeout=60)


def test_numpy_is_imported_only_by_the_first_matrix_result():
    result = run_python("""
        import sys
        import quilvane, quilvane_test_outputs as fixture
        assert "numpy" not in sys.modules
        pose = (1.0, (1.0, 2.0, 3.0), (0.0, 0.0, 0.0, 1.0))
        output = fixture.makeOutput(1, pose, (0.0, 0.0, 0.0), [[0.0] * 3] * 3, [], 0, [])
        assert output.pose.position.y == 2.0 and "numpy" not in sys.modules
        output.pose.asMatrix()
        assert "numpy" in sys.modules
    """)
    assert result.returncode == 0, result.stderr


def test_without_numpy_matrix_results_raise_import_error_and_the_rest_works():
    result = run_python("""
        import sys
        sys.modules["numpy"] = None  # import numpy now fails
        import quilvane, quilvane_test_outputs as fixture
        pose = (1.0, (1.0, 2.0, 3.0), (0.0, 0.0, 0.0, 1.0))
        output = fixture.makeOutput(1, pose, (0.0, 0.0, 0.0), [[0.0] * 3] * 3, [], 0, [])
        for matrix in (output.pose.asMatrix, lambda: output.positionCovariance):
            try:
                matrix()
                raise SystemExit("no ImportError")
            except ImportError:
                pass
        assert output.status == quilvane.TrackingStatus.TRACKING
        assert output.pose.position.z == 3.0
    """)
    assert result.returncode == 0, result.stderr
