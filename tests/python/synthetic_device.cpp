/*
 * Builds the data of a simulated device for Python tests and scores a position track against the
 * truth. A scenario supplies inertial samples, camera poses and a world; the samples are rotated
 * into the axes of the device described by the caller's imuToCamera, while depth images and
 * features are taken from the rig's first camera. The same time offset goes on samples, frames and
 * truth, so they stay on one clock. Nothing is shared between calls: each one builds its own
 * scenario and returns plain Python objects.
 */
#include "synthetic_device.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <Eigen/Dense>
#include <opencv2/core.hpp>
#include <pybind11/numpy.h>

#include "tools/simulation/alignment.hpp"
#include "tools/simulation/features.hpp"
#include "tools/simulation/renderer.hpp"
#include "tools/simulation/scenario.hpp"

namespace py = pybind11;

namespace testing_support {
namespace {

// A device carried by hand shakes far above its sensor's own noise: accelerometer vibration per
// sample, m/s^2. The device presets take an accelerometer as calm as a resting device's for a
// device at rest, which the smooth synthetic path alone would be at times.
constexpr double ACCELEROMETER_VIBRATION = 0.1;

Eigen::Matrix4d fromRows(const quilvane::Matrix4d &rows) {
  Eigen::Matrix4d m;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) m(r, c) = rows[r][c];
  }
  return m;
}

// Turns a single-channel float image in metres into 16-bit millimetres, then into a flat byte
// array in row order and the machine's own byte order. A depth of 2.5 m becomes 2500, stored as
// bytes 196, 9 on a little-endian machine.
py::array_t<std::uint8_t> depthBytes(const cv::Mat &depthMetres) {
  std::vector<std::uint16_t> millimetres(depthMetres.total());
  for (int row = 0; row < depthMetres.rows; ++row) {
    for (int column = 0; column < depthMetres.cols; ++column) {
      const double mm = std::round(depthMetres.at<float>(row, column) * 1000.0);
      // Clamping comes before the cast, because a value outside 16 bits would not convert
      // meaningfully: 70 m is stored as 65535, not wrapped to a near depth.
      millimetres[row * depthMetres.cols + column] =
          static_cast<std::uint16_t>(std::clamp(mm, 0.0, 65535.0));
    }
  }
  py::array_t<std::uint8_t> bytes(static_cast<py::ssize_t>(2 * millimetres.size()));
  std::memcpy(bytes.mutable_data(), millimetres.data(), 2 * millimetres.size());
  return bytes;
}

simulation::Positions toPositions(const py::object &rows) {
  // Lists and arrays of other number types are converted to contiguous doubles. When that fails,
  // `ensure` returns an empty handle and clears the Python error, hence the test of `array` below.
  const auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(rows);
  // The order matters: the dimension count has to be known to be 2 before shape(1) is asked for.
  // An array of shape (0, 3) passes and gives no positions.
  if (!array || array.ndim() != 2 || array.shape(1) != 3) {
    throw std::invalid_argument("positions must be an array of rows (x, y, z)");
  }
  simulation::Positions positions;
  for (py::ssize_t i = 0; i < array.shape(0); ++i) {
    positions.emplace_back(array.at(i, 0), array.at(i, 1), array.at(i, 2));
  }
  return positions;
}

}  // namespace

py::dict syntheticDevice(const quilvane::Matrix4d &imuToCamera, double duration,
                         double frameRate, double timeOffset) {
  simulation::ScenarioSettings settings;
  settings.duration = duration;
  settings.frameRate = frameRate;
  settings.trajectory.stationaryDuration = 1.0;
  settings.imu = simulation::ImuSettings::consumerGrade();
  // Must follow the preset, which replaces all the IMU settings and would overwrite this value.
  settings.imu.accelerometerNoise = ACCELEROMETER_VIBRATION;
  const simulation::Scenario scenario(settings);

  // Camera from the synthetic IMU: the rig's first camera's rotation and the device's lever arm.
  const Eigen::Matrix4d deviceImuToCamera = fromRows(imuToCamera);
  const Eigen::Matrix3d simulatedImuToCamera =
      scenario.rig().calibrations().at(0).imuToCamera.topLeftCorner<3, 3>();
  // Goes from the simulated IMU to the camera, then from the camera to the device's IMU; the
  // transpose is the inverse because that block is a rotation. If both rotations are equal, the
  // product is the identity and samples keep their axes.
  const Eigen::Matrix3d simulatedToDevice =
      deviceImuToCamera.topLeftCorner<3, 3>().transpose() * simulatedImuToCamera;
  const Eigen::Matrix3d cameraToSimulated = simulatedImuToCamera.transpose();
  // Solves R p + t = 0 for the camera centre p in simulated IMU axes. With no rotation and a
  // translation of (0.1, 0, 0), the centre is (-0.1, 0, 0).
  const Eigen::Vector3d cameraInImu = -cameraToSimulated * deviceImuToCamera.topRightCorner<3, 1>();

  py::dict device;
  // Doubling the image size doubles focal lengths and principal point alike: a focal length of 400
  // is stored as 800.
  const tracker::CameraIntrinsics &intrinsics = scenario.rig().calibrations().at(0).intrinsics;
  // The device stores its calibration for 1280 x 800 images, twice the input size.
  device["rightIntrinsics"] = py::make_tuple(
      py::make_tuple(2 * intrinsics.focalLengthX, 0.0, 2 * intrinsics.principalPointX),
      py::make_tuple(0.0, 2 * intrinsics.focalLengthY, 2 * intrinsics.principalPointY),
      py::make_tuple(0.0, 0.0, 1.0));

  const std::vector<simulation::ImuSample> samples = scenario.imuSamples();
  // Each row holds time, accelerometer x, y, z and gyroscope x, y, z.
  py::array_t<double> imu({static_cast<py::ssize_t>(samples.size()), py::ssize_t(7)});
  auto imuRows = imu.mutable_unchecked<2>();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // A rotation is enough for both sensors, since the two IMU frames share an origin and differ
    // just in their axes.
    const Eigen::Vector3d acc = simulatedToDevice * samples[i].accelerometer;
    const Eigen::Vector3d gyro = simulatedToDevice * samples[i].gyroscope;
    const double values[7] = {samples[i].time + timeOffset, acc.x(), acc.y(), acc.z(),
                              gyro.x(), gyro.y(), gyro.z()};
    for (int k = 0; k < 7; ++k) imuRows(i, k) = values[k];
  }
  device["imu"] = imu;

  const simulation::Renderer renderer(scenario.rig().camera(0));
  const simulation::FeatureObserver observer(scenario.world(), settings.features);
  py::list frames;
  // Each row holds time, IMU position and camera position, both in the world frame.
  py::array_t<double> truth({static_cast<py::ssize_t>(scenario.frameCount()), py::ssize_t(7)});
  auto truthRows = truth.mutable_unchecked<2>();
  for (int frame = 0; frame < scenario.frameCount(); ++frame) {
    const double t = scenario.frameTime(frame);
    const simulation::TrajectoryState state = scenario.groundTruth(t);
    simulation::CameraPose pose;
    pose.cameraToWorld = state.imuToWorld * cameraToSimulated;
    // The lever arm is turned into world axes before it is added, so the camera swings around the
    // IMU as the device rotates.
    pose.position = state.position + state.imuToWorld * cameraInImu;
    cv::Mat depth;
    renderer.render(scenario.world(), pose, &depth);
    py::list features;
    for (const auto &observation :
         observer.observe(*scenario.rig().camera(0), pose, frame, 0)) {
      features.append(py::make_tuple(observation.id, observation.pixel.x(),
                                     observation.pixel.y()));
    }
    // The feature list is created anew in each pass, so frames do not share one.
    frames.append(py::make_tuple(t + timeOffset, depthBytes(depth), features));
    truthRows(frame, 0) = t + timeOffset;
    for (int k = 0; k < 3; ++k) {
      truthRows(frame, k + 1) = state.position(k);
      truthRows(frame, k + 4) = pose.position(k);
    }
  }
  device["frames"] = frames;
  device["truth"] = truth;
  return device;
}

// Aligns the estimate to the truth before measuring, so a different choice of origin does not
// count as error. The true path's length comes last, letting a test judge errors relative to
// distance. Either argument raises an error if its rows are not (x, y, z).
py::tuple positionErrors(const py::object &estimated, const py::object &truth) {
  const simulation::Positions truePositions = toPositions(truth);
  const simulation::PositionErrors errors =
      simulation::positionErrorsAfterAlignment(toPositions(estimated), truePositions);
  return py::make_tuple(errors.rms, errors.max, errors.final,
                        simulation::distanceTravelled(truePositions));
}

}  // namespace testing_support
