#ifndef QUILVANE_TRACKER_FRAMES_IMAGE_RGBD_HPP
#define QUILVANE_TRACKER_FRAMES_IMAGE_RGBD_HPP

#include <memory>
#include <utility>

#include "tracker/types/image.hpp"

struct Parameters;

namespace accelerated {
class Queue;
}  // namespace accelerated

namespace tracker {

// Colour-plus-depth frames as stereo pairs made up from one view. The first image is the
// colour frame, tracked as a plain frame, whose depth queries and point cloud come from the
// depth image. The second image stands for a virtual second camera with the colour camera's
// intrinsics at the pose of calibration entry 1: it shows the colour pixels, and its optical
// flow from the first image of its frame moves each point through its measured depth into
// that pose. Flow between the second images of two frames is refused.
//
// Depth images have the colour frame's size, one UINT8 or UINT16 channel in host memory, and
// stored value times depthScale is the depth along the optical axis (0: none). The factory
// must outlive its images, and the second image of a frame must not outlive the first.
class RgbdImageFactory {
 public:
  virtual ~RgbdImageFactory();
  // Throws std::invalid_argument, without changing the factory, for a frame create refuses: a
  // depth scale not finite and above 0, a depth image of another size than the colour frame or
  // unlike the factory's first depth image, a colour frame a plain factory refuses
  // (TrackerImageFactory::checkFrame).
  virtual void check(const accelerated::Image &colour, const accelerated::Image &depth,
                     double depthScale) const = 0;
  // The (colour, virtual second) images of one frame. The depth values are copied. Refuses what
  // check refuses, before anything is made.
  virtual std::pair<std::unique_ptr<TrackerImage>, std::unique_ptr<TrackerImage>> create(
      const std::shared_ptr<const Camera> &camera, accelerated::Image &colour,
      accelerated::Image &depth, double depthScale) = 0;
};

// Throws std::out_of_range when the calibration has fewer than two cameras.
std::unique_ptr<RgbdImageFactory> createRgbdImageFactory(
    accelerated::Queue &processor, accelerated::Image::Factory &imageFactory,
    accelerated::operations::StandardFactory &operationsFactory, const Parameters &parameters);

}  // namespace tracker

#endif
