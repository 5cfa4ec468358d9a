#ifndef QUILVANE_TRACKER_CAMERA_UNDISTORTION_HPP
#define QUILVANE_TRACKER_CAMERA_UNDISTORTION_HPP

#include <memory>
#include <string>

#include "image-arrays/future.hpp"
#include "image-arrays/image.hpp"

struct TrackerParameters;

namespace accelerated {
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

namespace tracker {

class Camera;

// Resamples frames of one camera index onto an ideal target camera: each output pixel takes
// the input at the pixel where the frame's camera sees the target pixel's ray (bilinear,
// neighbours clamped to the image), or 0 where no such pixel lies in the input. Every frame is
// resampled with its own camera; the mapping of the latest camera object is kept, so frames that
// share a camera cost one bilinear sample per pixel. Input and output are one-channel 8-bit
// images of the operation's size.
class UndistortOperation {
 public:
  struct Result {
    std::shared_ptr<const Camera> camera;       // the target camera
    // Pooled, reused once all holders let go; made outside the pool while every pooled one is
    // held.
    std::shared_ptr<accelerated::Image> image;
    accelerated::Future done;                   // resolves when `image` holds the frame
  };

  virtual ~UndistortOperation();
  // Throws std::invalid_argument for a host-memory input of another size or pixel type.
  virtual Result apply(accelerated::Image &input, std::shared_ptr<const Camera> frameCamera) = 0;
};

// The fragment shader of the GPU remap: the target camera's pixelToRay, the frame camera's
// rayToPixel and a main that samples the frame where the frame camera sees each output pixel's
// ray (the texture unit interpolates).
std::string undistortionShader(const Camera &targetCamera, const Camera &frameCamera);

// Onto a centred pinhole camera of focal length focalLength * rectificationZoom; null unless
// useRectification is set.
std::unique_ptr<UndistortOperation> createRectifyingUndistortion(
    int width, int height, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters, float focalLength);

// Onto the given camera (a rectified camera of a stereo pair); null unless useRectification is
// set.
std::unique_ptr<UndistortOperation> createUndistortion(
    int width, int height, std::shared_ptr<const Camera> targetCamera,
    accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory,
    const TrackerParameters &parameters);

}  // namespace tracker

#endif
