#ifndef QUILVANE_API_INTERNAL_OUTPUT_JSON_HPP
#define QUILVANE_API_INTERNAL_OUTPUT_JSON_HPP

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api/internal/internal_api.hpp"
#include "quilvane/output.hpp"

// The JSON form of an output, as asJson() returns it and recordings store it. Every object is
// printed compactly with its keys in ascending byte order; doubles take their shortest
// round-trip form, with ".0" when that has no fraction or exponent; NaN and infinity print as
// null. Vectors are {"x","y","z"}, quaternions {"w","x","y","z"}, 3x3 matrices arrays of rows.
namespace api {

// "INIT", "TRACKING" or "LOST_TRACKING"; any other value stops the process
// ("invalid tracking status").
const char *trackingStatusText(quilvane::TrackingStatus status);

// "time", "position", "orientation", "velocity", "status" and, with a global pose, "globalPose",
// over the members of extraJson (a JSON object, or empty for none).
std::string outputJson(const quilvane::VioOutput &output, const std::string &extraJson);

// The extras an engine adds to its outputs' JSON while outputJsonExtras is set: covariances,
// focal length, path lengths, IMU biases, stationarity and optionally the pose trail. One
// document, edited in place for every output.
class OutputJsonExtras {
 public:
  OutputJsonExtras();
  ~OutputJsonExtras();
  OutputJsonExtras(const OutputJsonExtras &) = delete;
  OutputJsonExtras &operator=(const OutputJsonExtras &) = delete;

  // The extras of a filled output, printed. The path lengths are the engine's totals after this
  // output. Without withPoseTrail "poseTrail" is [].
  std::string update(const InternalAPI::Output &output,
                     const quilvane::Matrix3d &velocityCovariance, double travelledDistance,
                     double travelledDistanceXY, bool withPoseTrail);

 private:
  std::unique_ptr<nlohmann::json> document;
};

}  // namespace api

#endif
