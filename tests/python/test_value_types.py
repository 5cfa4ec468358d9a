"""Vector3d, Quaternion and Pose: views into outputs, matrices, conversions of assigned values."""
import numpy as np
import pytest

import quilvane
from conftest import ORIENTATION, POSE, make_output, pose_matrix


def quaternion_of_rotation(r):
    """(x, y, z, w) of a rotation matrix whose trace is positive."""
    w = np.sqrt(1.0 + r[0][0] + r[1][1] + r[2][2]) / 2
    return ((r[2][1] - r[1][2]) / (4 * w), (r[0][2] - r[2][0]) / (4 * w),
            (r[1][0] - r[0][1]) / (4 * w), w)


def test_pose_fields_reach_python_with_their_types(output):
    pose = output.pose
    assert isinstance(pose, quilvane.Pose)
    assert isinstance(pose.position, quilvane.Vector3d)
    assert isinstance(pose.orientation, quilvane.Quaternion)
    assert type(pose.time) is float and pose.time == POSE[0]
    assert (pose.position.x, pose.position.y, pose.position.z) == POSE[1]
    # Python names w first; the values are the stored x, y, z, w.
    q = pose.orientation
    assert (q.x, q.y, q.z, q.w) == ORIENTATION


def test_pose_matrix_is_a_new_row_major_float64_array(output):
    matrix = output.pose.asMatrix()
    assert type(matrix) is np.ndarray
    assert matrix.shape == (4, 4) and matrix.dtype == np.float64
    assert matrix.flags.c_contiguous and matrix.flags.owndata
    np.testing.assert_allclose(matrix, pose_matrix(POSE[1], ORIENTATION), rtol=0, atol=1e-15)
    assert list(matrix[:3, 3]) == list(POSE[1])
    assert list(matrix[3]) == [0.0, 0.0, 0.0, 1.0]


def test_changing_a_pose_matrix_leaves_the_pose_as_it_was(output):
    matrix = output.pose.asMatrix()
    matrix[:] = 0
    assert output.pose.position.x == POSE[1][0]
    np.testing.assert_allclose(output.pose.asMatrix(), pose_matrix(POSE[1], ORIENTATION),
                               rtol=0, atol=1e-15)
    assert output.pose.asMatrix() is not output.pose.asMatrix()


def test_pose_matrix_round_trip(output):
    matrix = output.pose.asMatrix()
    q = quaternion_of_rotation(matrix[:3, :3])
    np.testing.assert_allclose(q, ORIENTATION, rtol=0, atol=1e-15)
    # Camera 0 sits at the output frame: its pose is the output pose rebuilt from its matrix.
    camera_pose = output.getCameraPose(0)
    np.testing.assert_allclose(camera_pose.getCameraToWorldMatrix(), matrix, rtol=0, atol=1e-15)


def owned_vector():
    """A Vector3d that Python owns: a camera position is a new object."""
    return make_output().getCameraPose(0).getPosition()


@pytest.mark.parametrize("value, stored", [(3, 3.0), (2.5, 2.5), (np.float32(0.5), 0.5),
                                           (True, 1.0), (float("inf"), float("inf"))])
def test_owned_vector_takes_anything_convertible_to_float(value, stored):
    vector = owned_vector()
    vector.x = value
    assert type(vector.x) is float and vector.x == stored


@pytest.mark.parametrize("value", ["1.0", None, [1.0], 10 ** 400, 1j])
def test_owned_vector_refuses_what_does_not_convert_and_keeps_its_value(value):
    vector = owned_vector()
    before = vector.y
    with pytest.raises(TypeError):
        vector.y = value
    assert vector.y == before


@pytest.mark.parametrize("assign", [
    lambda o: setattr(o.pose, "time", 1.0),
    lambda o: setattr(o.pose.position, "x", 5.0),
    lambda o: setattr(o.pose.orientation, "w", 1.0),
    lambda o: setattr(o.pose, "position", o.getCameraPose(1).getPosition()),
    lambda o: setattr(o.velocity, "z", 0.0),
    lambda o: setattr(o.poseTrail[0], "time", 0.0),
])
def test_outputs_are_read_only_through_their_views(output, assign):
    before = (output.asJson(), output.pose.asMatrix(), output.poseTrail[0].time,
              output.velocity.z)
    with pytest.raises(AttributeError, match="read-only"):
        assign(output)
    after = (output.asJson(), output.pose.asMatrix(), output.poseTrail[0].time, output.velocity.z)
    assert before[0] == after[0]
    np.testing.assert_array_equal(before[1], after[1])
    assert before[2:] == after[2:]


def test_a_value_of_the_wrong_type_is_refused_before_anything_else(output):
    with pytest.raises(TypeError):
        output.pose.position = output.pose
    with pytest.raises(TypeError):
        output.pose.orientation = output.pose.position


def test_value_objects_take_no_other_attributes(output):
    for value in [output.pose, output.pose.position, output.pose.orientation, owned_vector()]:
        with pytest.raises(AttributeError):
            value.extra = 1
