#ifndef QUILVANE_TRACKER_FRAMES_IMAGE_PRETRACKED_HPP
#define QUILVANE_TRACKER_FRAMES_IMAGE_PRETRACKED_HPP

#include <memory>
#include <utility>
#include <vector>

#include "tracker/types/image.hpp"
#include "tracker/types/feature.hpp"

struct Parameters;

namespace tracker {

// Throws std::invalid_argument ("pre-tracked image: feature 7 has a non-finite position") for a
// feature whose position is not finite: the flow would carry it into the tracker's output as a
// value.
void requireFinitePositions(const std::vector<Feature> &features);

// Frames of features tracked outside the system, without pixels of their own. Detection gives
// the features new in the frame (in identifier order); optical flow carries a point of the
// previous frame to the position its external identifier has in this frame, exactly matched
// by position; everything else fails. With a depth image, depth queries, the point cloud and
// a virtual second camera work as for colour-plus-depth frames.
//
// The first call fixes the size every image reports (later sizes are ignored) and its blank
// image. Depth images have one UINT8 or UINT16 channel in host memory and the frame's size.
// The factory must outlive its images; calls must not overlap.
class PretrackedImageFactory {
 public:
  virtual ~PretrackedImageFactory();
  // Throws std::invalid_argument, without changing the factory, for a depth image createStereo
  // refuses for a frame of this size: see DepthImageCopies::check.
  virtual void checkDepth(const accelerated::Image &depth, int width, int height) const = 0;
  // Only `id` and `pixel` of the features are read. Refuses features requireFinitePositions
  // refuses before the first call fixes the size. Throws std::out_of_range on the first call
  // when the calibration has fewer than two cameras.
  virtual std::unique_ptr<TrackerImage> create(int width, int height,
                                               const std::vector<Feature> &features,
                                               const std::shared_ptr<const Camera> &camera) = 0;
  // The (features, virtual second camera) images of one frame; the depth values are copied.
  // Refuses, before anything is kept, what create and checkDepth refuse and a depth scale not
  // finite and above 0.
  virtual std::pair<std::unique_ptr<TrackerImage>, std::unique_ptr<TrackerImage>> createStereo(
      int width, int height, const std::vector<Feature> &features,
      const std::shared_ptr<const Camera> &camera, double depthScale,
      accelerated::Image *depth) = 0;
};

std::unique_ptr<PretrackedImageFactory> createPretrackedImageFactory(const Parameters &parameters);

}  // namespace tracker

#endif
