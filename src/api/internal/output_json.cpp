/*
 * Turns outputs into JSON text in two stages that meet in a string. OutputJsonExtras::update edits
 * one kept document and prints it; outputJson parses such a text and lays the output's own members
 * over it. The kept document is state shared by successive update calls, so calls on one object
 * must not overlap.
 */
#include "api/internal/output_json.hpp"

#include <nlohmann/json.hpp>

#include "api/internal/output.hpp"
#include "util/logging.hpp"

namespace api {
namespace {

using nlohmann::json;

// Where every member of the extras starts; "velocityCovariance" and "stationaryImu" join with the
// first output. "stationary" stays false.
constexpr const char *EXTRAS_TEMPLATE = R"({
  "positionCovariance": null,
  "focalLength": 0.0,
  "travelledDistance": 0.0,
  "travelledDistanceXY": 0.0,
  "biasMean": {
    "gyroscopeAdditive": null,
    "accelerometerAdditive": null,
    "accelerometerTransform": null
  },
  "biasCovarianceDiagonal": {
    "gyroscopeAdditive": null,
    "accelerometerAdditive": null,
    "accelerometerTransform": null
  },
  "stationary": false,
  "stationaryVisual": false,
  "poseTrail": []
})";

json vectorJson(const quilvane::Vector3d &v) {
  // Each element is a pair that starts with a string, which nlohmann::json reads as an object and
  // not as an array of arrays.
  return {{"x", v.x}, {"y", v.y}, {"z", v.z}};
}

json quaternionJson(const quilvane::Quaternion &q) {
  return {{"w", q.w}, {"x", q.x}, {"y", q.y}, {"z", q.z}};
}

json matrixJson(const quilvane::Matrix3d &m) {
  json rows = json::array();
  // The three numbers in braces become one inner array, so the identity prints as
  // [[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,1.0]].
  for (const auto &row : m) rows.push_back({row[0], row[1], row[2]});
  return rows;
}

json coordinatesJson(const quilvane::WgsCoordinates &c) {
  return {{"latitude", c.latitude}, {"longitude", c.longitude}, {"altitude", c.altitude}};
}

// Gyroscope additive, accelerometer additive, accelerometer transform.
json biasJson(const std::array<quilvane::Vector3d, 3> &biases) {
  return {{"gyroscopeAdditive", vectorJson(biases[0])},
          {"accelerometerAdditive", vectorJson(biases[1])},
          {"accelerometerTransform", vectorJson(biases[2])}};
}

json poseJson(const quilvane::Pose &pose) {
  return {{"time", pose.time},
          {"position", vectorJson(pose.position)},
          {"orientation", quaternionJson(pose.orientation)}};
}

}  // namespace

const char *trackingStatusText(quilvane::TrackingStatus status) {
  switch (status) {
    case quilvane::TrackingStatus::INIT:
      return "INIT";
    case quilvane::TrackingStatus::TRACKING:
      return "TRACKING";
    case quilvane::TrackingStatus::LOST_TRACKING:
      return "LOST_TRACKING";
  }
  // Reached by a number outside the enumeration, which a cast such as the one in fillOutput can
  // let through. The switch has no default label, so a compiler that checks enum switches can
  // point out a newly added status.
  util::fatal("invalid tracking status");
}

std::string outputJson(const quilvane::VioOutput &output, const std::string &extraJson) {
  json value = json::object();
  // The extras go in first so that the assignments below win over an extra of the same name. Text
  // that does not parse, or that is no JSON object, makes nlohmann::json throw here.
  if (!extraJson.empty()) value.update(json::parse(extraJson));
  value["time"] = output.pose.time;
  value["position"] = vectorJson(output.pose.position);
  value["orientation"] = quaternionJson(output.pose.orientation);
  value["velocity"] = vectorJson(output.velocity);
  value["status"] = trackingStatusText(output.status);
  // Without a global pose no "globalPose" key is added, not even a null one.
  if (output.globalPose) {
    const quilvane::GnssVioOutput &global = *output.globalPose;
    value["globalPose"] = {{"coordinates", coordinatesJson(global.coordinates)},
                           {"orientation", quaternionJson(global.orientation)},
                           {"velocity", vectorJson(global.velocity)},
                           {"enuPositionCovariance", matrixJson(global.enuPositionCovariance)}};
  }
  return value.dump();
}

// The template is parsed once per object; update then replaces values in the resulting document.
OutputJsonExtras::OutputJsonExtras() : document(std::make_unique<json>(json::parse(EXTRAS_TEMPLATE))) {}

// Defined here because deleting the document needs the complete json type, and the header has only
// its forward declaration.
OutputJsonExtras::~OutputJsonExtras() = default;

// Every member except "stationary" is replaced on each call, so no value of the previous output
// stays in the text. The path lengths are arguments because the output's fields of the same names
// hold the totals from before this output.
std::string OutputJsonExtras::update(const InternalAPI::Output &output,
                                     const quilvane::Matrix3d &velocityCovariance,
                                     double travelledDistance, double travelledDistanceXY,
                                     bool withPoseTrail) {
  json &extras = *document;
  extras["positionCovariance"] = matrixJson(output.positionCovariance);
  extras["velocityCovariance"] = matrixJson(velocityCovariance);
  // Widening keeps the float's exact value, so its rounding shows in the text: 0.1f prints as
  // 0.10000000149011612.
  extras["focalLength"] = static_cast<double>(output.focalLength);
  extras["travelledDistance"] = travelledDistance;
  extras["travelledDistanceXY"] = travelledDistanceXY;
  extras["biasMean"] = biasJson(output.biasMean);
  extras["biasCovarianceDiagonal"] = biasJson(output.biasCovarianceDiagonal);
  extras["stationaryImu"] = output.stationaryImu;
  extras["stationaryVisual"] = output.stationaryVisual;
  // Cleared also when the trail is off, so that a trail switched off at run time does not stay
  // behind in every later output.
  json &poseTrail = extras["poseTrail"];
  // Clearing empties the array but keeps its type, so an empty trail prints as [] and not as null.
  poseTrail.clear();
  if (withPoseTrail) {
    for (const quilvane::Pose &pose : output.poseTrail) poseTrail.push_back(poseJson(pose));
  }
  return extras.dump();
}

}  // namespace api
