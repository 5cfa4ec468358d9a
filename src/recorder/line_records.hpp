#ifndef QUILVANE_RECORDER_LINE_RECORDS_HPP
#define QUILVANE_RECORDER_LINE_RECORDS_HPP

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quilvane/types.hpp"

namespace recorder {

// Name of a ColorFormat code in the records: 0 "none", 1 "gray", 2 "rgb", 3 and 4 "rgba",
// 5 "gray16"; any other code stops the process.
std::string colorFormatName(int code);
// The reverse, for readers of recordings; an unknown name stops the process.
int parseColorFormat(const std::string &name);

// Builds the lines of "data.jsonl": compact JSON with sorted keys. The records are filled from
// persistent templates, so a key that one record sets stays in later records of the same
// template; the frame counters run over the whole recording. Not thread-safe: one writer
// thread owns it.
class LineRecords {
 public:
  LineRecords();

  static std::string versionLine();

  std::string accelerometer(const quilvane::Vector3d &value, double time);
  std::string gyroscope(const quilvane::Vector3d &value, double time);
  std::string gps(double time, const quilvane::WgsCoordinates &coordinates,
                  const quilvane::Matrix3d &enuPositionCovariance, double accuracy);

  // A null intrinsics pointer writes "cameraParameters": null. Without pixels the frame's
  // colour format is "none".
  std::string monoFrame(int width, int height, bool hasPixels,
                        const quilvane::FrameIntrinsics *intrinsics, int colorFormat, double time);
  std::string featureFrame(int width, int height,
                           const std::vector<quilvane::MonocularFeature> &features, double time);
  std::string stereoFrame(int width, int height, bool hasFirstPixels, bool hasSecondPixels,
                          const quilvane::FrameIntrinsics *firstIntrinsics,
                          const quilvane::FrameIntrinsics *secondIntrinsics, int colorFormat,
                          double time);
  std::string featureFrameWithDepth(int width, int height,
                                    const std::vector<quilvane::MonocularFeature> &features,
                                    bool hasDepth, double time, double depthScale, int depthFormat);
  std::string rgbdFrame(int width, int height, int colorFormat, double time, double depthScale,
                        int depthFormat);

  // Throw nlohmann::json::type_error for a name that is not UTF-8.
  std::string pose(const std::string &name, const quilvane::Pose &pose);
  std::string poseWithVelocity(const std::string &name, const quilvane::Pose &pose,
                               const quilvane::Vector3d &velocity);

  // The value's compact text; throws nlohmann::json::type_error for text that is not UTF-8.
  static std::string compactJson(const nlohmann::json &value);
  // The line for one JSON value given as text: unchanged when it has no line feed but a final
  // one (which ends the line and is not part of the result), else its compact form. Throws
  // std::invalid_argument for text that is not one JSON value.
  static std::string rawJson(const std::string &text);

 private:
  void fillCameraFrame(int cameraIndex, int width, int height,
                       const quilvane::FrameIntrinsics *intrinsics, int colorCode, double time,
                       const std::vector<quilvane::MonocularFeature> &features);
  void fillDepthFrame(int cameraIndex, int width, int height, bool hasDepth, int depthFormat,
                      double depthScale, double time);
  void startFrameGroup(double time);
  std::string finishFrameGroup();

  nlohmann::json gyroscopeTemplate, accelerometerTemplate, gpsTemplate, cameraParametersTemplate,
      frameTemplate, depthFrameTemplate, frameGroupTemplate, poseWithVelocityTemplate, poseTemplate;
  int frameGroupCount = 0;
  std::map<int, int> stereoFrameNumbers;  // camera index -> number of its stereo frames - 1
};

}  // namespace recorder

#endif
