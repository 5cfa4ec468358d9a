#ifndef QUILVANE_VIO_HPP
#define QUILVANE_VIO_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "output.hpp"
#include "types.hpp"

namespace quilvane {

class Bitmap;
class Visualization;

// A running odometry engine. Times are seconds on one clock shared by all inputs. Outputs
// arrive through the output callback, on the engine's processing thread (or inside addGyro when
// the processing queue size is 0).
//
// Threads:
// - Every operation may be called from any thread, and different operations may run at the
//   same time on different threads: IMU, frame, GNSS and trigger inputs, setOutputCallback,
//   visualisations drawing (each visualisation from one thread at a time) and the internal
//   control operations. Frame inputs wait for each other; processing never overlaps with itself
//   (with processing queue size 0 it runs inside addGyro, one caller at a time).
// - With a processing queue, addGyro waits while the queue is full: inputs are slowed down,
//   never dropped.
// - Not concurrently with anything else: destruction. No operation may be running or start
//   once the destructor has begun; it lets the running processing finish and drops the rest.
// - The output callback runs on the processing thread under the engine's lock. It may read,
//   keep and hand on the output (hold it as long as needed: outputs are immutable once given)
//   and give it to visualisations. It must return quickly and must not call the engine:
//   operations that would wait for the processing or for the engine's lock (addGyro,
//   setOutputCallback, GNSS and pose inputs, covariance visualisations, the control
//   operations) throw std::logic_error when called from it. An exception that leaves the
//   callback is reported once as a warning; the output is still recorded and processing goes
//   on.
class Vio {
 public:
  class Builder;
  static Builder builder();

  virtual ~Vio() = default;

  // Replaces the callback; never while the old one runs. An empty callback drops the outputs
  // (they are still recorded).
  virtual void setOutputCallback(
      const std::function<void(std::shared_ptr<const VioOutput>)> &callback) = 0;

  // m/s^2 and rad/s in the IMU's axes. IMU samples whose time or reading is not finite, or
  // whose reading lies beyond any IMU's range (above 1e7 m/s^2 or 1e5 rad/s on an axis, far
  // above every real sensor), are dropped before they are recorded, with one warning per kind
  // of sample and fault; these calls never throw for a bad sample. Samples that look like other
  // units (IMU samples typically more than 0.1 s apart, a gyroscope reading above 35 rad/s, or
  // above 0.5 rad/s across gravity while the accelerometer shows the rig at rest, an accelerometer
  // far from gravity when the filter starts) are used as given, with one warning each
  // (docs/running.md lists them).
  virtual void addAcc(double t, const Vector3d &acceleration) = 0;
  // Each gyroscope sample also drives the processing: one job, which takes at most two samples
  // that give no output unless more than one frame waits; then it processes up to them at once,
  // so that frames behind a backlog of samples (after a pause of the frames) are not thinned out.
  // Samples before the first frame are dropped but the one at or before it; until it comes,
  // those of the last 10 s wait for it, so that frames that reach the engine late still start
  // the session.
  virtual void addGyro(double t, const Vector3d &angularVelocity) = 0;
  // covariance: of the position in local east-north-up metres (m^2). Any horizontal accuracy
  // from 0 up is taken and recorded (with useGnss, the fusion leaves out fixes above
  // maxGnssUncertainty, with one warning); a fix whose time or accuracy is not finite, whose
  // accuracy is negative, or that lies off the globe (a latitude outside [-90, 90], a longitude
  // outside [-360, 360], an altitude beyond 100 km up or down) is dropped, with one warning, and
  // not recorded.
  virtual void addGnss(double t, const WgsCoordinates &coordinates, const Matrix3d &covariance) = 0;

  // Frames. A frame the engine cannot use is refused with std::invalid_argument before anything
  // of it is recorded or processed, and the engine goes on as if it had not come:
  // - a colour format other than GRAY, RGB and RGBA (depth: GRAY or GRAY16), null pixels, a size
  //   of 0 or less, a negative tag (stereo pairs take any tag and hand it back); null features
  //   with a count above 0, a feature position that is not finite; a depthScale refused below;
  // - a size other than the calibration states for the camera ("imageWidth", "imageHeight",
  //   scaled with setCalibrationJSONScaled) or, where it states none, than the camera's first
  //   frame; a first frame too small for the detection settings (with sub-pixel refinement,
  //   both sides at least 2 subPixWindowSize + 5 pixels); a colour format, or under useStereo a
  //   depth format, other than the engine's first frame's;
  // - a frame of another kind than the engine's first accepted one: the odometry tracks either
  //   pixels, externally tracked features or colour plus depth, and with useStereo either
  //   single frames or stereo pairs (features with depth and colour plus depth are pairs then,
  //   which independentStereoOpticalFlow refuses).
  // A frame at the same time as the one before it is dropped with a warning.
  //
  // Pixels: rows back to back, 1 (GRAY), 3 (RGB) or 4 channels of one byte; read only during
  // the call.
  virtual void addFrameMonoData(double t, int width, int height, const std::uint8_t *pixels,
                                ColorFormat format, int tag) = 0;
  virtual void addFrameMonoFeatures(double t, int width, int height,
                                    const MonocularFeature *features, std::size_t count,
                                    int tag) = 0;
  virtual void addFrameStereoData(double t, int width, int height, const std::uint8_t *left,
                                  const std::uint8_t *right, ColorFormat format, int tag) = 0;
  // depth: one channel of the frame's size, GRAY (8 bits) or GRAY16 (16 bits) per value; for
  // addFrameMonoFeaturesDepth also null (features alone). value * depthScale is z-depth in
  // metres: the point's coordinate along camera 0's optical axis, not its distance from the
  // camera; 0 where there is none. A feature at pixel (x, y) takes the value in column x and row
  // y truncated toward zero (int(x), int(y)), not the nearest pixel: from 0 on, the column whose
  // centre is at most one pixel left of it, and for -1 < x < 0 column 0, whose centre is right of
  // it (rows alike); a feature outside (-1, width) x (-1, height) has no depth.
  // Under useStereo a depthScale that is not finite and above 0 is refused
  // (std::invalid_argument); without useStereo the depth is not used.
  virtual void addFrameMonoFeaturesDepth(double t, int width, int height,
                                         const MonocularFeature *features, std::size_t count,
                                         const std::uint8_t *depth, double depthScale,
                                         ColorFormat depthFormat, int tag) = 0;
  virtual void addFrameRgbd(double t, int width, int height, const std::uint8_t *color,
                            const std::uint8_t *depth, ColorFormat colorFormat,
                            ColorFormat depthFormat, double depthScale, int tag) = 0;
  // Asks for an output at t that carries the tag: once the processing has passed t (and a frame
  // has been processed), its pose is interpolated at t along the filter's recent frames (a t at
  // or before the oldest of them gets the current pose), its velocity and covariance are the
  // filter's current ones. Trigger outputs reach the callback whatever their status, also before
  // TRACKING without outputBeforeInit, and carry the filter's own status: INIT while it starts
  // again after a loss. Outputs never go back in time: a trigger older than the last output is
  // answered at that output's time (with one warning). A trigger whose time is not finite is
  // dropped, with one warning, and not recorded.
  virtual void addTrigger(double t, int tag) = 0;

  // A debug picture by name (quilvane/visualization.hpp); std::invalid_argument ("Unsupported
  // visualization type!") for a name it does not know, ("no GPU support") for "AR".
  virtual std::shared_ptr<Visualization> createVisualization(const std::string &name) = 0;

  // Frames as bitmaps, also over a region of a larger image (its row stride is honoured). The
  // errors of the frame inputs above; std::invalid_argument too for stereo bitmaps of
  // different formats or sizes.
  void addFrameMono(double t, const Bitmap &bitmap, int tag);
  void addFrameStereo(double t, const Bitmap &left, const Bitmap &right, int tag);
};

// Collects what an engine is built from. Copies share one set of settings: a setting made
// through any copy is seen by every copy and by every later build(). Setters return a copy so
// that calls chain:
//
//   auto vio = quilvane::Vio::builder().setCalibrationJSON(calibration).build();
//
// A builder must not be changed on one thread while another builds from it.
class Vio::Builder {
 public:
  // Required: the rig's cameras ("cameras") and optional "imuToOutput" and "imuToGnss".
  Builder setCalibrationJSON(const std::string &calibrationJson);
  // As setCalibrationJSON, for frames of `width` pixels: the intrinsics of every camera (those
  // the configuration gives included) and the calibrated frame sizes are scaled by width / the
  // "imageWidth" of the calibration's last camera that states one; build() throws when none
  // does. A width of 0 or less scales nothing; the height is not used.
  Builder setCalibrationJSONScaled(const std::string &calibrationJson, int width, int height);
  // Algorithm parameters as a flat JSON object of texts ({"maxTracks": "150"}), or as YAML;
  // give one or the other (both: build() throws).
  Builder setConfigurationJSON(const std::string &configurationJson);
  Builder setConfigurationYAML(const std::string &configurationYaml);
  // Non-empty: every input and output of the session is recorded into this folder (frames as
  // videos through the ffmpeg program; without it they are left out, with a warning).
  Builder setRecordingFolder(const std::string &folder);
  // Only record the inputs; nothing is processed and no output is made.
  Builder setRecordingOnly(bool recordingOnly);

  // A new, independent engine from the settings as they stand. Whatever the engine would fail
  // with later is refused here, and then no engine is made and nothing is written to the
  // folder (docs/running.md lists every refusal with its message):
  // - std::invalid_argument, naming the key (and the camera) and the value: no calibration; a
  //   calibration value of the wrong type or shape, a camera without "model"; both a YAML and a
  //   JSON configuration; a configuration value that does not read as its type ("invalid
  //   integer value for gfttBlockSize: abc") or names no value of its enumeration; a setting
  //   outside its bounds (those of the sizes the engine allocates are stated in
  //   docs/configuration.md) or that a part of the odometry cannot work with
  //   (scoreVisualUpdateTracks STATS); camera 0, camera 1 with useStereo, or a camera with an
  //   index above 1 without focal lengths in [1, 1e6] pixels from the calibration or the
  //   configuration (camera 1 takes camera 0's when it has none; frames bring no intrinsics),
  //   with a given principal point outside (0, 1e6], with more distortion coefficients than its
  //   model holds; a calibrated frame size too small for the detection settings; an
  //   IMU-to-camera transform (from the calibration, imuToCameraMatrix or
  //   secondImuToCameraMatrix) or imuToOutput that is not rigid: a rotation block that is a
  //   reflection or more than 0.002 from a rotation in an entry (a closer one, such as a
  //   rotation written with 3 decimals, is replaced by the nearest rotation, with a warning), or
  //   a translation longer than 1000 m (imuToGnss too); with useStereo, two cameras at one
  //   position; sideCameras naming a camera the calibration lacks (no public frame call feeds the
  //   cameras above 1: leave sideCameras at its default); a YAML or JSON configuration that
  //   names a key twice;
  // - std::runtime_error: a calibration, JSON configuration or ../data/cmd.json that is not
  //   JSON, a YAML configuration that is not YAML, a JSON configuration that is not a flat
  //   object of texts; configuration keys nobody reads ("unused key(s): ...", with the nearest
  //   known key where one is close), and any key in ../data/cmd.json but the developer tools'
  //   command-line settings (the same text, naming the file); a recording folder that cannot
  //   be made.
  std::unique_ptr<Vio> build();

  struct Data;

 private:
  friend class Vio;
  explicit Builder(std::shared_ptr<Data> data);
  std::shared_ptr<Data> data;
};

}  // namespace quilvane

#endif
