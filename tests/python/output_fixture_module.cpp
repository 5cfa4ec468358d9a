// quilvane_test_outputs: a test-only module (never installed) that hands engine outputs with
// given contents to Python, drawn from an output pool as the engine's output production does,
// for the tests of the `quilvane` module before a device session drives an engine.
#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "api/internal/output.hpp"
#include "python/interpreter_version.hpp"
#include "quilvane/camera.hpp"
#include "util/allocator.hpp"

namespace py = pybind11;

namespace {

using Output = api::InternalAPI::Output;
using Vector = std::array<double, 3>;
// (time, position, orientation x, y, z, w)
using PoseSpec = std::tuple<double, Vector, std::array<double, 4>>;
// (intrinsic matrix, width, height, cameraToOutput)
using CameraSpec = std::tuple<quilvane::Matrix3d, int, int, quilvane::Matrix4d>;

class OutputSource {
 public:
  std::shared_ptr<Output> next() {
    std::shared_ptr<Output> output = pool.tryAcquire();
    if (!output) throw std::runtime_error("every pooled output is held");
    const bool seen = std::any_of(made.begin(), made.end(),
                                  [&](const auto &item) { return item.lock() == output; });
    if (!seen) made.push_back(output);
    return output;
  }

  // Outputs that someone besides the pool holds.
  int held() const {
    return static_cast<int>(std::count_if(made.begin(), made.end(),
                                          [](const auto &item) { return item.use_count() > 1; }));
  }

  int pooled() const { return static_cast<int>(pool.size()); }

 private:
  util::ObjectPool<Output> pool{util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                                [] { return std::make_unique<Output>(); }};
  // Every output the pool has made; the pool holds them.
  std::vector<std::weak_ptr<Output>> made;
};

OutputSource &outputSource() {
  static OutputSource source;
  return source;
}

quilvane::Pose toPose(const PoseSpec &spec) {
  const auto &[time, position, orientation] = spec;
  return {time,
          {position[0], position[1], position[2]},
          {orientation[0], orientation[1], orientation[2], orientation[3]}};
}

// Every field is written, as output production does before it hands a pooled output out.
std::shared_ptr<quilvane::VioOutput> makeOutput(int status, const PoseSpec &pose,
                                                const Vector &velocity,
                                                const quilvane::Matrix3d &positionCovariance,
                                                const std::vector<PoseSpec> &poseTrail, int tag,
                                                const std::vector<CameraSpec> &cameras,
                                                const std::string &extraJson) {
  std::shared_ptr<Output> output = outputSource().next();
  output->status = static_cast<quilvane::TrackingStatus>(status);
  output->pose = toPose(pose);
  output->velocity = {velocity[0], velocity[1], velocity[2]};
  output->positionCovariance = positionCovariance;
  output->poseTrail.clear();
  for (const PoseSpec &trailPose : poseTrail) output->poseTrail.push_back(toPose(trailPose));
  output->tag = tag;
  output->cameras.clear();
  output->cameraToOutput.clear();
  for (const auto &[intrinsics, width, height, cameraToOutput] : cameras) {
    output->cameras.push_back(quilvane::Camera::buildPinhole(intrinsics, width, height));
    output->cameraToOutput.push_back(cameraToOutput);
  }
  output->extraJson = extraJson;
  return output;
}

}  // namespace

PYBIND11_MODULE(quilvane_test_outputs, module) {
  // The output, camera and value classes are registered by the module under test.
  py::module_::import("quilvane");
  module.def("makeOutput", &makeOutput, py::arg("status"), py::arg("pose"), py::arg("velocity"),
             py::arg("positionCovariance"), py::arg("poseTrail"), py::arg("tag"),
             py::arg("cameras"), py::arg("extraJson") = "");
  module.def("heldOutputs", [] { return outputSource().held(); });
  module.def("pooledOutputs", [] { return outputSource().pooled(); });
  module.def("builtForPythonVersion", &bindings::builtForPythonVersion);
  module.def("interpreterVersionMismatch", &bindings::interpreterVersionMismatch);
}
