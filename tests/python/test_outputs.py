"""VioOutput, CameraPose and Camera as Python sees them."""
import json
import math

import numpy as np
import pytest

import quilvane
import quilvane_test_outputs as fixture
from conftest import (COVARIANCE, IDENTITY, ORIENTATION, POSE, PRIMARY_K, SECONDARY_K,
                      SECONDARY_TO_OUTPUT, TAG, TRAIL, VELOCITY, held_outputs, make_output,
                      pose_matrix)


def test_status_tag_and_velocity(output):
    assert output.status == quilvane.TrackingStatus.TRACKING
    assert isinstance(output.status, quilvane.TrackingStatus)
    assert type(output.tag) is int and output.tag == TAG
    velocity = output.velocity
    assert (velocity.x, velocity.y, velocity.z) == VELOCITY
    lost = make_output(status=quilvane.TrackingStatus.LOST_TRACKING, tag=0)
    assert lost.status == quilvane.TrackingStatus.LOST_TRACKING and lost.tag == 0


def test_position_covariance_is_a_new_array_in_row_order(output):
    first, second = output.positionCovariance, output.positionCovariance
    assert first.shape == (3, 3) and first.dtype == np.float64 and first.flags.owndata
    assert first.tolist() == COVARIANCE
    first[0, 1] = 99.0
    assert second[0, 1] == COVARIANCE[0][1]
    assert output.positionCovariance.tolist() == COVARIANCE


def test_pose_trail_is_a_new_list_of_views_in_the_outputs_order(output):
    trail = output.poseTrail
    assert type(trail) is list and len(trail) == len(TRAIL)
    for pose, (time, position, orientation) in zip(trail, TRAIL):
        assert pose.time == time
        assert (pose.position.x, pose.position.y, pose.position.z) == position
        assert (pose.orientation.x, pose.orientation.y, pose.orientation.z,
                pose.orientation.w) == orientation
    again = output.poseTrail
    assert again is not trail
    assert [a is b for a, b in zip(trail, again)] == [True] * len(TRAIL)  # the same views
    trail.clear()
    assert len(output.poseTrail) == len(TRAIL)
    assert make_output(trail=[]).poseTrail == []


@pytest.mark.parametrize("take", [
    lambda o: o.pose.position,
    lambda o: o.pose.orientation,
    lambda o: o.velocity,
    lambda o: o.status,
    lambda o: o.poseTrail[2],
])
def test_a_view_keeps_its_output_alive(take):
    baseline = held_outputs()
    output = make_output()
    view = take(output)
    del output
    assert held_outputs() == baseline + 1
    assert repr(view)  # readable
    del view
    assert held_outputs() == baseline


def test_a_view_of_a_dropped_output_still_reads_its_values():
    position = make_output().pose.position
    trail_pose = make_output().poseTrail[1]
    assert (position.x, position.y, position.z) == POSE[1]
    assert trail_pose.time == TRAIL[1][0] and trail_pose.position.x == TRAIL[1][1][0]


def test_copies_and_camera_poses_do_not_keep_the_output_alive():
    baseline = held_outputs()
    output = make_output()
    covariance, matrix = output.positionCovariance, output.pose.asMatrix()
    camera_pose, trail = output.getCameraPose(1), output.poseTrail
    # The copies the documentation tells to keep instead of views.
    status, x, time = int(output.status), output.pose.position.x, output.pose.time
    trail.clear()
    del output
    assert held_outputs() == baseline
    assert (status, x, time) == (int(quilvane.TrackingStatus.TRACKING), POSE[1][0], POSE[0])
    assert covariance.tolist() == COVARIANCE
    np.testing.assert_allclose(matrix, pose_matrix(POSE[1], ORIENTATION), atol=1e-15)
    # The camera pose keeps its camera.
    np.testing.assert_array_equal(camera_pose.camera.getIntrinsicMatrix(), SECONDARY_K)


def expected_camera_to_world(camera_to_output):
    return np.array(pose_matrix(POSE[1], ORIENTATION)) @ np.array(camera_to_output)


@pytest.mark.parametrize("index, camera_to_output, intrinsics", [
    (0, IDENTITY, PRIMARY_K), (1, SECONDARY_TO_OUTPUT, SECONDARY_K)])
def test_camera_poses_of_the_primary_and_secondary_camera(output, index, camera_to_output,
                                                          intrinsics):
    camera_pose = output.getCameraPose(index)
    assert isinstance(camera_pose, quilvane.CameraPose)
    camera_to_world = camera_pose.getCameraToWorldMatrix()
    world_to_camera = camera_pose.getWorldToCameraMatrix()
    for matrix in (camera_to_world, world_to_camera):
        assert matrix.shape == (4, 4) and matrix.dtype == np.float64
    expected = expected_camera_to_world(camera_to_output)
    np.testing.assert_allclose(camera_to_world, expected, rtol=0, atol=1e-14)
    np.testing.assert_allclose(world_to_camera @ camera_to_world, np.eye(4), rtol=0, atol=1e-14)
    position = camera_pose.getPosition()
    assert isinstance(position, quilvane.Vector3d)
    np.testing.assert_allclose([position.x, position.y, position.z], expected[:3, 3], atol=1e-14)
    assert isinstance(camera_pose.camera, quilvane.Camera)
    assert camera_pose.camera.getIntrinsicMatrix().tolist() == intrinsics


@pytest.mark.parametrize("index", [2, -1, 2 ** 31 - 1])
def test_camera_index_outside_the_outputs_cameras_raises_index_error(output, index):
    with pytest.raises(IndexError):
        output.getCameraPose(index)


def test_output_without_cameras_has_no_camera_pose():
    with pytest.raises(IndexError):
        make_output(cameras=[]).getCameraPose(0)


@pytest.mark.parametrize("index", [0.0, "0", None, 2 ** 31, -2 ** 31 - 1, 2 ** 64])
def test_camera_index_that_is_no_32_bit_integer_raises_type_error(output, index):
    with pytest.raises(TypeError):
        output.getCameraPose(index)


def test_intrinsic_matrix_is_a_new_row_major_array(output):
    camera = output.getCameraPose(1).camera
    matrix = camera.getIntrinsicMatrix()
    assert matrix.shape == (3, 3) and matrix.dtype == np.float64 and matrix.flags.owndata
    assert matrix.tolist() == SECONDARY_K
    matrix[0, 0] = 0
    assert camera.getIntrinsicMatrix().tolist() == SECONDARY_K


def opengl_projection(k, width, height, near, far):
    fx, fy, cx, cy = k[0][0], k[1][1], k[0][2], k[1][2]
    return [[2 * fx / width, 0, 2 * cx / width - 1, 0],
            [0, -2 * fy / height, 1 - 2 * cy / height, 0],
            [0, 0, (far + near) / (far - near), -2 * far * near / (far - near)],
            [0, 0, 1, 0]]


def test_opengl_projection_uses_the_single_precision_plane_distances(output):
    camera = output.getCameraPose(0).camera
    projection = camera.getProjectionMatrixOpenGL(0.1, 100.0)
    assert projection.shape == (4, 4) and projection.dtype == np.float64
    single = opengl_projection(PRIMARY_K, 640, 480, float(np.float32(0.1)), 100.0)
    double = opengl_projection(PRIMARY_K, 640, 480, 0.1, 100.0)
    np.testing.assert_allclose(projection, single, rtol=1e-15, atol=1e-15)
    assert abs(projection[2][2] - double[2][2]) > 1e-12
    np.testing.assert_array_equal(camera.getProjectionMatrixOpenGL(1, 100),
                                  camera.getProjectionMatrixOpenGL(1.0, 100.0))


# Narrowed to single precision, a distance beyond its range is infinite and is passed on: the
# depth row of the matrix, which divides by far - near, is not a number; the other rows do not
# depend on the distances.
@pytest.mark.parametrize("near, far", [(1e300, 100.0), (0.1, -1e39), (0.1, math.inf)])
def test_opengl_plane_distances_beyond_single_precision_become_infinite(output, near, far):
    projection = output.getCameraPose(0).camera.getProjectionMatrixOpenGL(near, far)
    finite = np.array(opengl_projection(PRIMARY_K, 640, 480, 0.1, 100.0))
    np.testing.assert_allclose(projection[[0, 1, 3]], finite[[0, 1, 3]], rtol=1e-15, atol=1e-15)
    assert np.isnan(projection[2]).all()


@pytest.mark.parametrize("near, far", [("0.1", 100.0), (None, 100.0), (0.1, [100.0])])
def test_opengl_plane_distances_that_are_not_numbers_are_refused(output, near, far):
    with pytest.raises(TypeError):
        output.getCameraPose(0).camera.getProjectionMatrixOpenGL(near, far)


@pytest.mark.parametrize("call", [
    lambda o: o.getCameraPose(cameraIndex=0),
    lambda o: o.getCameraPose(arg0=0),
    lambda o: o.getCameraPose(0).camera.getProjectionMatrixOpenGL(0.1, far=100.0),
    lambda o: o.getCameraPose(0).camera.getProjectionMatrixOpenGL(arg0=0.1, arg1=100.0),
])
def test_arguments_are_positional_only(output, call):
    with pytest.raises(TypeError):
        call(output)


@pytest.mark.parametrize("name", ["status", "pose", "positionCovariance", "velocity",
                                  "poseTrail", "tag", "extra"])
def test_output_attributes_cannot_be_assigned(output, name):
    with pytest.raises(AttributeError):
        setattr(output, name, getattr(output, name, 0))


def test_camera_and_camera_pose_take_no_attributes(output):
    camera_pose = output.getCameraPose(0)
    for obj, name in [(camera_pose, "camera"), (camera_pose, "pose"), (camera_pose.camera, "k")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, None)


def test_a_held_output_is_never_reused_and_released_ones_are():
    held = make_output()
    position = held.pose.position
    baseline = fixture.pooledOutputs()
    for i in range(3 * baseline):
        other = make_output(pose=(float(i), (9.0, 9.0, 9.0), (0.0, 0.0, 0.0, 1.0)), tag=i)
        assert other.tag == i
        del other
    # Python's references are the only thing keeping an output from the pool.
    assert fixture.pooledOutputs() == baseline
    assert held.tag == TAG and held.pose.time == POSE[0]
    assert (position.x, position.y, position.z) == POSE[1]
    assert held.positionCovariance.tolist() == COVARIANCE


def test_json_of_an_output_parses_with_the_outputs_values(output):
    text = output.asJson()
    assert type(text) is str and " " not in text
    document = json.loads(text)
    assert list(document) == ["orientation", "position", "status", "time", "velocity"]
    assert document == {
        "orientation": dict(zip("xyzw", ORIENTATION)),
        "position": dict(zip("xyz", POSE[1])),
        "status": "TRACKING",
        "time": POSE[0],
        "velocity": dict(zip("xyz", VELOCITY)),
    }
    assert '"time":12.0' in text


def test_json_of_an_output_carries_its_extras():
    extras = '{"focalLength":-1.0,"poseTrail":[],"stationary":false}'
    document = json.loads(make_output(status=quilvane.TrackingStatus.INIT,
                                      extra_json=extras).asJson())
    assert document["status"] == "INIT"
    assert (document["focalLength"], document["poseTrail"], document["stationary"]) == (
        -1.0, [], False)
