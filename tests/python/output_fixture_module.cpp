// quilvane_test_outputs: a test-only module (never installed) that makes engine outputs with
// given contents, for the tests of the `quilvane` module before a device session drives an
// engine.
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <Eigen/Core>

#include "api/internal/conversions.hpp"
#include "python/interpreter_version.hpp"
#include "quilvane/camera.hpp"
#include "quilvane/output.hpp"

namespace py = pybind11;

namespace {

using Vector = std::array<double, 3>;
// (time, position, orientation x, y, z, w)
using PoseSpec = std::tuple<double, Vector, std::array<double, 4>>;
// (intrinsic matrix, width, height, cameraToOutput)
using CameraSpec = std::tuple<quilvane::Matrix3d, int, int, quilvane::Matrix4d>;

// TEMPORARY stand-in for the engine's output class.
class FixtureOutput : public quilvane::VioOutput {
 public:
  quilvane::CameraPose getCameraPose(int cameraIndex) const override {
    const std::size_t index = static_cast<std::size_t>(cameraIndex);
    if (index >= cameras.size()) throw std::out_of_range("camera index");
    const Eigen::Matrix4d m = api::poseToMatrix(pose) * api::fromRows(cameraToOutput[index]);
    return {quilvane::Pose::fromMatrix(pose.time, api::toRows(m)), cameras[index]};
  }
  std::vector<quilvane::Matrix4d> cameraToOutput;
  std::vector<std::shared_ptr<const quilvane::Camera>> cameras;
};

// Every output made here, to tell whether Python still keeps one alive.
std::vector<std::weak_ptr<const quilvane::VioOutput>> madeOutputs;

quilvane::Pose toPose(const PoseSpec &spec) {
  const auto &[time, position, orientation] = spec;
  return {time,
          {position[0], position[1], position[2]},
          {orientation[0], orientation[1], orientation[2], orientation[3]}};
}

std::shared_ptr<quilvane::VioOutput> makeOutput(int status, const PoseSpec &pose,
                                                const Vector &velocity,
                                                const quilvane::Matrix3d &positionCovariance,
                                                const std::vector<PoseSpec> &poseTrail, int tag,
                                                const std::vector<CameraSpec> &cameras) {
  auto output = std::make_shared<FixtureOutput>();
  output->status = static_cast<quilvane::TrackingStatus>(status);
  output->pose = toPose(pose);
  output->velocity = {velocity[0], velocity[1], velocity[2]};
  output->positionCovariance = positionCovariance;
  for (const PoseSpec &trailPose : poseTrail) output->poseTrail.push_back(toPose(trailPose));
  output->tag = tag;
  for (const auto &[intrinsics, width, height, cameraToOutput] : cameras) {
    output->cameras.push_back(quilvane::Camera::buildPinhole(intrinsics, width, height));
    output->cameraToOutput.push_back(cameraToOutput);
  }
  madeOutputs.push_back(output);
  return output;
}

int liveOutputs() {
  return static_cast<int>(std::count_if(madeOutputs.begin(), madeOutputs.end(),
                                        [](const auto &output) { return !output.expired(); }));
}

}  // namespace

PYBIND11_MODULE(quilvane_test_outputs, module) {
  // The output, camera and value classes are registered by the module under test.
  py::module_::import("quilvane");
  module.def("makeOutput", &makeOutput, py::arg("status"), py::arg("pose"), py::arg("velocity"),
             py::arg("positionCovariance"), py::arg("poseTrail"), py::arg("tag"),
             py::arg("cameras"));
  module.def("liveOutputs", &liveOutputs);
  module.def("builtForPythonVersion", &bindings::builtForPythonVersion);
  module.def("interpreterVersionMismatch", &bindings::interpreterVersionMismatch);
}
