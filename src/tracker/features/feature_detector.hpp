#ifndef QUILVANE_TRACKER_FEATURES_FEATURE_DETECTOR_HPP
#define QUILVANE_TRACKER_FEATURES_FEATURE_DETECTOR_HPP

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "image-arrays/image.hpp"

struct TrackerParameters;

namespace accelerated {
class Processor;
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

namespace tracker {

class TrackerImage;

// Finds new corners in the frames of one processing context, all of the size it was made for.
// Not safe for concurrent detections: buffers are shared by all calls.
class FeatureDetector {
 public:
  // Picks the detector named by featureDetector: "GPU-GFTT" (the default; minimum-eigenvalue
  // response with one candidate per cell), "FAST" or "GFTT". An unknown name stops the process;
  // validateFeatureDetector lets a builder refuse it earlier.
  static std::unique_ptr<FeatureDetector> create(
      int width, int height, accelerated::Processor &processor,
      accelerated::Image::Factory &imageFactory,
      accelerated::operations::StandardFactory &operationsFactory,
      const TrackerParameters &parameters);

  virtual ~FeatureDetector();
  // Replaces `out` with new corners of the frame, away from `existing` (the points already
  // tracked), minDistance in pixels of this frame.
  virtual void detect(TrackerImage &frame, std::vector<cv::Point2f> &out,
                      const std::vector<cv::Point2f> &existing, int minDistance) = 0;
  // The same on a raw frame image; `out` and `existing` must live until the future resolves.
  virtual accelerated::Future detectAsync(accelerated::Image &frame, std::vector<cv::Point2f> &out,
                                          const std::vector<cv::Point2f> &existing,
                                          int minDistance) = 0;
  // Whether frames should start detection early with detectAsync.
  virtual bool isAsync() const { return false; }
  // Draws the latest corner response, where the detector has one.
  virtual void visualize(cv::Mat &target) = 0;

  // Thins an ordered list in place: walking it in order, a point closer than minDistance to an
  // existing point or to a point kept before it is dropped (exactly minDistance is kept), and
  // the walk stops at maxTracks kept points. With minDistance <= 0 it only cuts to maxTracks.
  void selectByMinDistance(std::vector<cv::Point2f> &points,
                           const std::vector<cv::Point2f> &existing, int minDistance) const;

 protected:
  explicit FeatureDetector(const TrackerParameters &parameters) : parameters(parameters) {}

  const TrackerParameters &parameters;
};

// Throws std::invalid_argument naming the key and the value when featureDetector names no
// detector (the names are compared exactly, case included).
void validateFeatureDetector(const TrackerParameters &parameters);

// The detection settings the corner detectors and the sub-pixel refinement cannot work with,
// refused with std::invalid_argument naming the key and the value: an unknown featureDetector,
// gfttBlockSize below 1 and, with sub-pixel refinement on (subPixMaxIter above 0),
// subPixWindowSize below 1.
void validateDetectionSettings(const TrackerParameters &parameters);

// Refuses with std::invalid_argument a frame size the detection cannot work on with these
// settings: sub-pixel refinement needs both sides at least 2 subPixWindowSize + 5 pixels.
void validateDetectionFrameSize(const TrackerParameters &parameters, int width, int height);

}  // namespace tracker

#endif
