#ifndef QUILVANE_TRACKER_FEATURES_SUBPIXEL_REFINER_HPP
#define QUILVANE_TRACKER_FEATURES_SUBPIXEL_REFINER_HPP

#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

struct TrackerParameters;

namespace tracker {

class TrackerImage;

// Moves detected corners to sub-pixel positions. One per processing context, made only when
// subPixMaxIter is above 0; calls on one refiner must not overlap.
class SubPixelRefiner {
 public:
  // Keeps a reference to the settings, which must outlive the refiner.
  static std::unique_ptr<SubPixelRefiner> create(const TrackerParameters &parameters);

  virtual ~SubPixelRefiner();
  // Refines in place with OpenCV's corner refinement (half-window subPixWindowSize, no zero
  // zone, subPixMaxIter iterations or subPixEpsilon). A point refined out of the frame keeps its
  // detected position. Throws cv::Exception for a subPixWindowSize below 1.
  virtual void refine(TrackerImage &image, std::vector<cv::Point2f> &points) = 0;
};

}  // namespace tracker

#endif
