/*
 * Turns samples, frames and poses into single lines of JSON text. Most methods overwrite the
 * values in a template kept by the object and dump it, while poses are filled in a template and
 * then copied under their name into a fresh record. Frame methods fill a frame template, open a
 * group, push copies of the frame into it and close the group, which also advances the group
 * counter. Because templates and counters are shared between calls, the order of the calls shapes
 * the output.
 */
#include "recorder/line_records.hpp"

#include <stdexcept>

#include "util/logging.hpp"

namespace recorder {
namespace {

using nlohmann::json;

// Gives an empty array, not null, for no features, so the key has the same type in each record.
json featureList(const std::vector<quilvane::MonocularFeature> &features) {
  json list = json::array();
  for (const quilvane::MonocularFeature &feature : features) {
    // Widened to double, so a float 0.1 reads 0.10000000149011612.
    list.push_back({{"id", feature.id}, {"point", {double(feature.x), double(feature.y)}}});
  }
  return list;
}

// Writing a key into a null value turns it into an object, so this works on a new value as well as
// on a template.
void setVector(json &object, const quilvane::Vector3d &v) {
  object["x"] = v.x;
  object["y"] = v.y;
  object["z"] = v.z;
}

// Overwrites position and orientation only; a velocity in the same template is left for the caller
// to set.
void setPose(json &record, const quilvane::Pose &pose) {
  setVector(record["position"], pose.position);
  json &orientation = record["orientation"];
  orientation["x"] = pose.orientation.x;
  orientation["y"] = pose.orientation.y;
  orientation["z"] = pose.orientation.z;
  orientation["w"] = pose.orientation.w;
}

// The record is built anew for each pose because its key is the caller's name: in a kept template,
// names from earlier poses would pile up. The dump is where a name that is not UTF-8 throws.
std::string namedPose(const std::string &name, const json &pose, double time) {
  json record = json::object();
  record["time"] = time;
  record[name] = pose;
  return record.dump();
}

}  // namespace

std::string colorFormatName(int code) {
  switch (code) {
    case 0:
      return "none";
    case 1:
      return "gray";
    case 2:
      return "rgb";
    case 3:
    case 4:
      return "rgba";
    case 5:
      return "gray16";
    default:
      util::fatal("Unsupported recorder color format %d", code);
  }
}

int parseColorFormat(const std::string &name) {
  if (name == "gray") return 1;
  if (name == "rgb") return 2;
  // Codes 3 and 4 share this name, so a format written as 4 is read back as 3.
  if (name == "rgba") return 3;
  if (name == "gray16") return 5;
  if (name == "none") return 0;
  util::fatal("Unsupported recorder color format %s", name.c_str());
}

// The templates fix the keys that a record has from the start. Most values are placeholders, but
// the empty "features" and the null "cameraParameters" do reach the output when rgbdFrame() runs
// before another method has set them.
LineRecords::LineRecords()
    : gyroscopeTemplate(json::parse(R"({"time": 0.0,
          "sensor": {"type": "gyroscope", "values": [0.0, 0.0, 0.0]}})")),
      accelerometerTemplate(json::parse(R"({"time": 0.0,
          "sensor": {"type": "accelerometer", "values": [0.0, 0.0, 0.0]}})")),
      gpsTemplate(json::parse(R"({"time": 0.0, "gps": {"latitude": 0.0, "longitude": 0.0,
          "altitude": 0.0, "accuracy": 0.0,
          "enuPositionCovariance": [[0, 0, 0], [0, 0, 0], [0, 0, 0]]}})")),
      cameraParametersTemplate(json::parse(R"({"focalLengthX": 0.0, "focalLengthY": 0.0,
          "principalPointX": 0.0, "principalPointY": 0.0})")),
      frameTemplate(json::parse(R"({"time": 0.0, "cameraInd": 0, "number": 0, "width": 0,
          "height": 0, "colorFormat": "", "features": [], "cameraParameters": null})")),
      depthFrameTemplate(json::parse(R"({"time": 0.0, "cameraInd": 0, "width": 0, "height": 0,
          "colorFormat": "", "depthScale": 0.0, "features": []})")),
      frameGroupTemplate(json::parse(R"({"time": 0.0, "number": 0, "frames": []})")),
      poseWithVelocityTemplate(json::parse(R"({"position": {"x": 0.0, "y": 0.0, "z": 0.0},
          "orientation": {"w": 0.0, "x": 0.0, "y": 0.0, "z": 0.0},
          "velocity": {"x": 0.0, "y": 0.0, "z": 0.0}})")),
      poseTemplate(json::parse(R"({"position": {"x": 0.0, "y": 0.0, "z": 0.0},
          "orientation": {"w": 0.0, "x": 0.0, "y": 0.0, "z": 0.0}})")) {}

std::string LineRecords::versionLine() {
  return R"({"version":"1.0.0"})";
}

// Only the time and the values change; the sensor type comes from the template. The library dumps
// a NaN or infinite number as null, since JSON has no form for either.
std::string LineRecords::accelerometer(const quilvane::Vector3d &value, double time) {
  accelerometerTemplate["time"] = time;
  accelerometerTemplate["sensor"]["values"] = {value.x, value.y, value.z};
  return accelerometerTemplate.dump();
}

std::string LineRecords::gyroscope(const quilvane::Vector3d &value, double time) {
  gyroscopeTemplate["time"] = time;
  gyroscopeTemplate["sensor"]["values"] = {value.x, value.y, value.z};
  return gyroscopeTemplate.dump();
}

std::string LineRecords::gps(double time, const quilvane::WgsCoordinates &coordinates,
                             const quilvane::Matrix3d &enuPositionCovariance, double accuracy) {
  gpsTemplate["time"] = time;
  json &gps = gpsTemplate["gps"];
  gps["latitude"] = coordinates.latitude;
  gps["longitude"] = coordinates.longitude;
  gps["altitude"] = coordinates.altitude;
  gps["accuracy"] = accuracy;
  json &covariance = gps["enuPositionCovariance"];
  // Fills the nested arrays in place, row by row, so covariance[0][2] in the record is row 0,
  // column 2 of the matrix.
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      covariance[row][column] = enuPositionCovariance[row][column];
    }
  }
  return gpsTemplate.dump();
}

// Sets the fields that mono, feature and stereo frames share, except "number", which each caller
// sets afterwards because stereo frames count differently. Features and camera parameters are
// replaced even when empty or null, so those of the previous frame do not carry over.
void LineRecords::fillCameraFrame(int cameraIndex, int width, int height,
                                  const quilvane::FrameIntrinsics *intrinsics, int colorCode,
                                  double time,
                                  const std::vector<quilvane::MonocularFeature> &features) {
  frameTemplate["time"] = time;
  frameTemplate["cameraInd"] = cameraIndex;
  frameTemplate["width"] = width;
  frameTemplate["height"] = height;
  frameTemplate["colorFormat"] = colorFormatName(colorCode);
  frameTemplate["features"] = featureList(features);
  if (intrinsics) {
    cameraParametersTemplate["focalLengthX"] = intrinsics->focalLengthX;
    cameraParametersTemplate["focalLengthY"] = intrinsics->focalLengthY;
    cameraParametersTemplate["principalPointX"] = intrinsics->principalPointX;
    cameraParametersTemplate["principalPointY"] = intrinsics->principalPointY;
    // Stored as a copy, so filling the parameters for the next camera leaves this frame as it is.
    frameTemplate["cameraParameters"] = cameraParametersTemplate;
  } else {
    frameTemplate["cameraParameters"] = nullptr;
  }
}

// Empties the frame list left by the previous group; without that, each line would repeat the
// frames before it. The group takes the current count as its number, so the first one is 0.
void LineRecords::startFrameGroup(double time) {
  frameGroupTemplate["time"] = time;
  frameGroupTemplate["number"] = frameGroupCount;
  frameGroupTemplate["frames"] = json::array();
}

std::string LineRecords::finishFrameGroup() {
  // Advanced only here, at the end, so that frames filled before or after startFrameGroup() can
  // use the same number as their group.
  ++frameGroupCount;
  return frameGroupTemplate.dump();
}

std::string LineRecords::monoFrame(int width, int height, bool hasPixels,
                                   const quilvane::FrameIntrinsics *intrinsics, int colorFormat,
                                   double time) {
  // The index is 0 for the only camera, and colour code 0 gives "none" when there are no pixels.
  fillCameraFrame(0, width, height, intrinsics, hasPixels ? colorFormat : 0, time, {});
  startFrameGroup(time);
  frameTemplate["number"] = frameGroupCount;
  frameGroupTemplate["frames"].push_back(frameTemplate);
  return finishFrameGroup();
}

std::string LineRecords::featureFrame(int width, int height,
                                      const std::vector<quilvane::MonocularFeature> &features,
                                      double time) {
  // A frame of features alone has no image, hence the null intrinsics and colour code 0.
  fillCameraFrame(0, width, height, nullptr, 0, time, features);
  startFrameGroup(time);
  frameTemplate["number"] = frameGroupCount;
  frameGroupTemplate["frames"].push_back(frameTemplate);
  return finishFrameGroup();
}

// Puts both cameras into one group, first camera first. Frame numbers here come from a counter for
// each camera rather than from the group: after five mono frames the first stereo group has number
// 5 while both its frames have number 0, and the next has 6 and 1.
std::string LineRecords::stereoFrame(int width, int height, bool hasFirstPixels,
                                     bool hasSecondPixels,
                                     const quilvane::FrameIntrinsics *firstIntrinsics,
                                     const quilvane::FrameIntrinsics *secondIntrinsics,
                                     int colorFormat, double time) {
  startFrameGroup(time);
  const bool hasPixels[2] = {hasFirstPixels, hasSecondPixels};
  const quilvane::FrameIntrinsics *intrinsics[2] = {firstIntrinsics, secondIntrinsics};
  for (int camera = 0; camera < 2; ++camera) {
    auto number = stereoFrameNumbers.find(camera);
    if (number == stereoFrameNumbers.end()) {
      // The first frame of a camera is stored as 0 and used as it is; later ones are advanced
      // before use.
      number = stereoFrameNumbers.emplace(camera, 0).first;
    } else {
      ++number->second;
    }
    fillCameraFrame(camera, width, height, intrinsics[camera], hasPixels[camera] ? colorFormat : 0,
                    time, {});
    frameTemplate["number"] = number->second;
    // push_back copies the template, so the second pass can overwrite it without changing the
    // first camera's frame.
    frameGroupTemplate["frames"].push_back(frameTemplate);
  }
  return finishFrameGroup();
}

// Leaves "features" and "number" to the callers. The keys "type" and "hasDepth" are not in the
// parsed template; the first call adds them. Without depth pixels the format reads "none", but the
// scale is still written.
void LineRecords::fillDepthFrame(int cameraIndex, int width, int height, bool hasDepth,
                                 int depthFormat, double depthScale, double time) {
  depthFrameTemplate["time"] = time;
  depthFrameTemplate["cameraInd"] = cameraIndex;
  depthFrameTemplate["type"] = "depth";
  depthFrameTemplate["width"] = width;
  depthFrameTemplate["height"] = height;
  depthFrameTemplate["hasDepth"] = hasDepth;
  depthFrameTemplate["colorFormat"] = colorFormatName(hasDepth ? depthFormat : 0);
  depthFrameTemplate["depthScale"] = depthScale;
}

// The features belong to the depth frame here, and the group holds that one frame, as camera 0.
// They stay in the depth template, so a later rgbdFrame() writes them again.
std::string LineRecords::featureFrameWithDepth(
    int width, int height, const std::vector<quilvane::MonocularFeature> &features, bool hasDepth,
    double time, double depthScale, int depthFormat) {
  fillDepthFrame(0, width, height, hasDepth, depthFormat, depthScale, time);
  depthFrameTemplate["features"] = featureList(features);
  startFrameGroup(time);
  depthFrameTemplate["number"] = frameGroupCount;
  frameGroupTemplate["frames"].push_back(depthFrameTemplate);
  return finishFrameGroup();
}

// Writes one group of two frames with the same number: colour as camera 0, depth as camera 1. Both
// are filled before the group is opened, which works because the count moves only in
// finishFrameGroup().
std::string LineRecords::rgbdFrame(int width, int height, int colorFormat, double time,
                                   double depthScale, int depthFormat) {
  // The colour frame keeps the features and camera parameters the template holds.
  frameTemplate["time"] = time;
  frameTemplate["cameraInd"] = 0;
  // Adds a key that the other methods using this template neither set nor remove, so mono and
  // stereo frames recorded later carry it too.
  frameTemplate["type"] = "depth";
  frameTemplate["width"] = width;
  frameTemplate["height"] = height;
  frameTemplate["colorFormat"] = colorFormatName(colorFormat);
  frameTemplate["number"] = frameGroupCount;
  fillDepthFrame(1, width, height, true, depthFormat, depthScale, time);
  depthFrameTemplate["number"] = frameGroupCount;
  startFrameGroup(time);
  frameGroupTemplate["frames"].push_back(frameTemplate);
  frameGroupTemplate["frames"].push_back(depthFrameTemplate);
  return finishFrameGroup();
}

// The time goes beside the named pose, not inside it, giving {"name":{...},"time":1.5} for a pose
// called "name".
std::string LineRecords::pose(const std::string &name, const quilvane::Pose &pose) {
  setPose(poseTemplate, pose);
  return namedPose(name, poseTemplate, pose.time);
}

std::string LineRecords::poseWithVelocity(const std::string &name, const quilvane::Pose &pose,
                                          const quilvane::Vector3d &velocity) {
  setPose(poseWithVelocityTemplate, pose);
  setVector(poseWithVelocityTemplate["velocity"], velocity);
  return namedPose(name, poseWithVelocityTemplate, pose.time);
}

std::string LineRecords::compactJson(const nlohmann::json &value) {
  return value.dump();
}

std::string LineRecords::rawJson(const std::string &text) {
  // With exceptions turned off, a failed parse yields a discarded value, which is turned into the
  // one exception type that callers are promised.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded())
    throw std::invalid_argument("the text is not one valid JSON value in UTF-8");
  // JSON allows a raw line feed only between tokens, so dropping one never changes a value. The
  // text {"a": 1} with a final line feed loses just that and keeps its space; with a line feed
  // after the brace it is dumped anew as {"a":1}. Two final line feeds also lead to the dump, as
  // the first is not the last character.
  const std::size_t lineFeed = text.find('\n');
  if (lineFeed == std::string::npos) return text;
  if (lineFeed + 1 == text.size()) return text.substr(0, lineFeed);
  return value.dump();
}

}  // namespace recorder
