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

// A running odometry engine. Inputs may come from any thread; times are seconds on one clock
// shared by all inputs. Outputs arrive through the output callback, on the engine's processing
// thread (or inside addGyro when the processing queue size is 0).
class Vio {
 public:
  class Builder;
  static Builder builder();

  virtual ~Vio() = default;

  // The callback runs under the engine's lock: it must return quickly and must not call back
  // into the engine. An empty callback drops the outputs.
  virtual void setOutputCallback(
      const std::function<void(std::shared_ptr<const VioOutput>)> &callback) = 0;

  virtual void addAcc(double t, const Vector3d &acceleration) = 0;
  // Each gyroscope sample also drives the processing.
  virtual void addGyro(double t, const Vector3d &angularVelocity) = 0;
  // covariance: of the position in local east-north-up metres (m^2).
  virtual void addGnss(double t, const WgsCoordinates &coordinates,
                       const Matrix3d &covariance) = 0;

  // Pixels: rows back to back, 1 (GRAY), 3 (RGB) or 4 channels of one byte; read only during
  // the call.
  virtual void addFrameMonoData(double t, int width, int height, const std::uint8_t *pixels,
                                ColorFormat format, int tag) = 0;
  virtual void addFrameMonoFeatures(double t, int width, int height,
                                    const MonocularFeature *features, std::size_t count,
                                    int tag) = 0;
  virtual void addFrameStereoData(double t, int width, int height, const std::uint8_t *left,
                                  const std::uint8_t *right, ColorFormat format, int tag) = 0;
  // depth: one channel, GRAY (8 bits) or GRAY16 (16 bits) per value, or null; distance =
  // value * depthScale.
  virtual void addFrameMonoFeaturesDepth(double t, int width, int height,
                                         const MonocularFeature *features, std::size_t count,
                                         const std::uint8_t *depth, double depthScale,
                                         ColorFormat depthFormat, int tag) = 0;
  virtual void addFrameRgbd(double t, int width, int height, const std::uint8_t *color,
                            const std::uint8_t *depth, ColorFormat colorFormat,
                            ColorFormat depthFormat, double depthScale, int tag) = 0;
  // The output built nearest to t carries the tag.
  virtual void addTrigger(double t, int tag) = 0;

  // A debug picture by name (quilvane/visualization.hpp); std::invalid_argument ("Unsupported
  // visualization type!") for a name it does not know, ("no GPU support") for "AR".
  virtual std::shared_ptr<Visualization> createVisualization(const std::string &name) = 0;

  void addFrameMono(double t, const Bitmap &bitmap, int tag);
  void addFrameStereo(double t, const Bitmap &left, const Bitmap &right, int tag);
};

}  // namespace quilvane

#endif
