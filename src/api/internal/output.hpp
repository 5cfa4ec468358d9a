#ifndef QUILVANE_API_INTERNAL_OUTPUT_HPP
#define QUILVANE_API_INTERNAL_OUTPUT_HPP

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "api/internal/internal_api.hpp"
#include "api/internal/pose_history.hpp"
#include "quilvane/output.hpp"

namespace views {
struct FrameVisualizationData;
}

namespace api {

// Per camera index, the camera-to-output transform and the public camera (an entry no frame has
// filled yet holds no camera).
using CameraToOutputList = std::vector<quilvane::Matrix4d>;
using CameraList = std::vector<std::shared_ptr<const quilvane::Camera>>;

// The pose of camera cameraIndex for an output-frame pose: outputPose * cameraToOutput[index].
// std::out_of_range naming the index when either list has no entry for it.
quilvane::CameraPose cameraPoseOf(const quilvane::Pose &outputPose,
                                  const CameraToOutputList &cameraToOutput,
                                  const CameraList &cameras, int cameraIndex);

// One output of the engine. Pooled: output production rewrites every field before handing an
// object out, and nobody changes it while a holder has it. A new object is all zero and empty.
class InternalAPI::Output : public quilvane::VioOutput {
 public:
  Output();
  ~Output() override;

  quilvane::CameraPose getCameraPose(int cameraIndex) const override;
  // The output JSON, without the output's own pose trail.
  std::string asJson() const override;

  // Of the frame behind this output, -1 when there is none.
  float focalLength = 0.f;
  bool stationaryVisual = false;
  bool stationaryImu = false;
  // The engine's path lengths as they stood before this output (m).
  double travelledDistance = 0.0;
  double travelledDistanceXY = 0.0;
  // Gyroscope additive, accelerometer additive, accelerometer transform.
  std::array<quilvane::Vector3d, 3> biasMean{};
  std::array<quilvane::Vector3d, 3> biasCovarianceDiagonal{};
  // What the odometry did with the frame behind this output, for the debug views; may be null.
  std::shared_ptr<const views::FrameVisualizationData> frameVisualizationData;
  // The engine's histories as they stood at this output.
  PoseHistories poseHistories;
  // Compact JSON object merged into asJson(); empty without outputJsonExtras.
  std::string extraJson;
  CameraToOutputList cameraToOutput;
  CameraList cameras;
};

}  // namespace api

#endif
