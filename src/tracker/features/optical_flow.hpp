#ifndef QUILVANE_TRACKER_FEATURES_OPTICAL_FLOW_HPP
#define QUILVANE_TRACKER_FEATURES_OPTICAL_FLOW_HPP

#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "image-arrays/image.hpp"
#include "tracker/types/feature.hpp"

struct TrackerParameters;

namespace accelerated {
class Processor;
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

namespace tracker {

class ImagePyramid;

// Sparse pyramidal Lucas-Kanade flow between two prebuilt pyramids. Used by one caller at a
// time.
class OpticalFlow {
 public:
  // With a host-memory image factory, or without pyrLKUseGpu, the OpenCV flow, which keeps a
  // reference to the settings and a copy taken now; otherwise the GPU flow, which stops the
  // process with "no GPU support" in this build.
  static std::unique_ptr<OpticalFlow> create(
      accelerated::Processor &processor, accelerated::Image::Factory &imageFactory,
      accelerated::operations::StandardFactory &operationsFactory,
      const TrackerParameters &parameters);

  virtual ~OpticalFlow() = default;
  // Tracks `from` (pixels of the image of `previous`) into the image of `current`. `to` gets one
  // position per point (and holds the starting guesses on entry with useInitialFlow), `status`
  // one of OK, FLOW_FAILED and OUT_OF_IMAGE per point; a point tracked outside the target image
  // is OUT_OF_IMAGE even when OpenCV found it. maxIterations of 1 or more overrides
  // pyrLKMaxIter; then the other settings are those of creation time.
  virtual void compute(const ImagePyramid &previous, const ImagePyramid &current,
                       const std::vector<cv::Point2f> &from, std::vector<cv::Point2f> &to,
                       std::vector<Feature::Status> &status, bool useInitialFlow,
                       int maxIterations) = 0;
};

}  // namespace tracker

#endif
