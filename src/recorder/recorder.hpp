#ifndef QUILVANE_RECORDER_RECORDER_HPP
#define QUILVANE_RECORDER_RECORDER_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "quilvane/types.hpp"

namespace quilvane {
class VioOutput;
}

namespace recorder {

// Writes what a session receives and produces into one recording folder: "data.jsonl" (one
// JSON record per line, formatted and written in call order on the writer thread
// "vioRecJSONL"), videos of the camera and depth images (encoded by `ffmpeg` processes, fed on
// the caller's thread) and copies of the calibration and configuration texts.
//
// Line operations copy their arguments and return; they may be called from any thread. The
// frame operations write video frames on the caller's thread and must not run concurrently
// with each other. Destroying the recorder writes every queued line, then closes the videos
// and waits until the encoders have finished their files.
//
// Pixels: height rows of width pixels packed without padding; camera images in the layout of
// their ColorFormat code (GRAY, RGB, RGBA), depth images GRAY or GRAY16. The caller keeps
// every buffer; nothing is read after the operation returns.
class Recorder {
 public:
  // Creates the folder (and its parents) and starts "data.jsonl" with the version record.
  // Throws std::runtime_error naming the folder or file when either cannot be written.
  static std::unique_ptr<Recorder> build(const std::string &folder);

  virtual ~Recorder();

  virtual void addAcc(const quilvane::Vector3d &value, double time) = 0;
  virtual void addGyro(const quilvane::Vector3d &value, double time) = 0;
  virtual void addGps(double time, const quilvane::WgsCoordinates &coordinates,
                      const quilvane::Matrix3d &enuPositionCovariance, double accuracy) = 0;
  // Null pixels record the frame line only; null intrinsics write "cameraParameters": null.
  virtual void addFrameMono(int width, int height, const std::uint8_t *pixels,
                            const quilvane::FrameIntrinsics *intrinsics, int colorFormat,
                            double time, double fps) = 0;
  virtual void addFeatureFrame(int width, int height, const quilvane::MonocularFeature *features,
                               std::size_t count, double time) = 0;
  virtual void addFrameStereo(int width, int height, const std::uint8_t *firstPixels,
                              const std::uint8_t *secondPixels,
                              const quilvane::FrameIntrinsics *firstIntrinsics,
                              const quilvane::FrameIntrinsics *secondIntrinsics, int colorFormat,
                              double time, double fps) = 0;
  virtual void addFeatureFrameWithDepth(int width, int height,
                                        const quilvane::MonocularFeature *features,
                                        std::size_t count, const std::uint8_t *depthPixels,
                                        double time, double depthScale, double fps,
                                        int depthFormat) = 0;
  // Both pixel buffers are required.
  virtual void addFrameRgbd(int width, int height, const std::uint8_t *colorPixels,
                            const std::uint8_t *depthPixels, int colorFormat, double time,
                            double depthScale, double fps, int depthFormat) = 0;
  // The output's asJson() text is taken on the writer thread; the output is held until then.
  virtual void addOutput(std::shared_ptr<const quilvane::VioOutput> output) = 0;
  virtual void addPoseWithVelocity(const std::string &name, const quilvane::Pose &pose,
                                   const quilvane::Vector3d &velocity) = 0;
  virtual void addPose(const std::string &name, const quilvane::Pose &pose) = 0;
  // One JSON value as text. Text that is not one valid JSON value, or not UTF-8, is skipped
  // with a warning.
  virtual void addJsonString(const std::string &json) = 0;
  virtual void addJson(const nlohmann::json &value) = 0;

  // Copies of the texts, each followed by a line feed, written before the call returns into
  // "calibration.json", "configuration.json" and "vio_config.yaml". Throw std::runtime_error
  // when the file cannot be written.
  virtual void writeCalibration(const std::string &text) = 0;
  virtual void writeConfigurationJson(const std::string &text) = 0;
  virtual void writeConfigurationYaml(const std::string &text) = 0;
};

}  // namespace recorder

#endif
