#ifndef QUILVANE_API_VISUALIZATIONS_HPP
#define QUILVANE_API_VISUALIZATIONS_HPP

#include <functional>
#include <memory>
#include <string>

#include "api/internal/internal_api.hpp"
#include "quilvane/visualization.hpp"

namespace accelerated {
class Image;
}
namespace cv {
class Mat;
}

namespace api {

// A visualisation with the drawing operations the engine's own users (the bindings, tests) call
// directly. An operation that a type does not offer throws std::logic_error naming the type.
class Visualization : public quilvane::Visualization {
 public:
  explicit Visualization(const char *name);
  ~Visualization() override;

  // From createDefaultImage.
  std::unique_ptr<quilvane::Bitmap> createDefaultBitmap() final;
  void update(std::shared_ptr<const quilvane::VioOutput> output) override;
  // draw into the bitmap's pixels; a picture drawn in a size or format of its own (the
  // covariance and statistics pictures, a frame of another size) is converted into the bitmap:
  // to 8 bits (0 to 1 becomes 0 to 255), to the bitmap's channels, and to its size
  // (nearest-neighbour).
  void visualize(quilvane::Bitmap &target) final;

  // Draws into `target`. A type whose picture has its own size and format replaces the matrix
  // with a new one.
  virtual void draw(cv::Mat &target) = 0;
  // Draws into a host-memory image shaped like createDefaultImage's.
  virtual void drawImage(accelerated::Image &target);
  virtual std::unique_ptr<accelerated::Image> createDefaultImage();

  // The type name the visualisation was made with.
  const char *const name;
};

// Makes the visualisation of that name for the engine, which it refers to and must not outlive:
// "VIDEO" (calls enableFrameRecords, so that the frame inputs prepare the records it draws),
// "KF_CORRELATION", "POSE", "COVARIANCE_MAGNITUDES", "TRACK_STATISTICS". Names are
// case-sensitive. std::invalid_argument "no GPU support" for "AR" and "Unsupported visualization
// type!" for any other name; neither enables anything.
std::shared_ptr<Visualization> createVisualization(const std::string &name, InternalAPI &engine,
                                                   const std::function<void()> &enableFrameRecords);

}  // namespace api

#endif
