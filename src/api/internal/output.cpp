/*
 * Answers the two questions an output is asked from the fields that output production has filled.
 * A camera's world pose is composed from the output pose and that camera's transform; the JSON is
 * printed anew on each call, with the output's own members laid over extraJson.
 */
#include "api/internal/output.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include <Eigen/Core>

#include "api/internal/conversions.hpp"
#include "api/internal/output_json.hpp"

namespace api {

quilvane::CameraPose cameraPoseOf(const quilvane::Pose &outputPose,
                                  const CameraToOutputList &cameraToOutput,
                                  const CameraList &cameras, int cameraIndex) {
  // A negative index counts as too large.
  const std::size_t index = static_cast<std::size_t>(cameraIndex);
  // The shorter list decides: with 2 transforms and 1 camera, index 1 throws.
  const std::size_t count = std::min(cameraToOutput.size(), cameras.size());
  if (index >= count) {
    throw std::out_of_range("camera index " + std::to_string(cameraIndex) +
                            " is out of range: the output has " + std::to_string(count) +
                            " camera(s)");
  }
  // The right factor applies first: camera to output frame, then output frame to world.
  const Eigen::Matrix4d cameraToWorld =
      poseToMatrix(outputPose) * fromRows(cameraToOutput[index]);
  return {quilvane::Pose::fromMatrix(outputPose.time, toRows(cameraToWorld)), cameras[index]};
}

InternalAPI::Output::Output() = default;
InternalAPI::Output::~Output() = default;

quilvane::CameraPose InternalAPI::Output::getCameraPose(int cameraIndex) const {
  return cameraPoseOf(pose, cameraToOutput, cameras, cameraIndex);
}

std::string InternalAPI::Output::asJson() const {
  return outputJson(*this, extraJson);
}

}  // namespace api
