/*
 * Finds new corner points with OpenCV's FAST and GFTT detectors while keeping them away from
 * existing points. The direct and the asynchronous call lead to the same private step, which
 * stores the distance, rebuilds the mask around the existing points and then runs a virtual
 * detection step. FAST overrides that step to order and thin its corners, while GFTT keeps the
 * base one. Mask, keypoints and distance are members, so one detector object must not serve two
 * calls at once.
 */
#include "tracker/features/opencv_detectors.hpp"

#include <algorithm>

#include <opencv2/features2d.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "tracker/types/image.hpp"
#include "util/logging.hpp"

namespace tracker {

// Pixels left at 1 may yield corners, those set to 0 may not. The full reset comes first because
// the caller reuses one mask from call to call.
void maskAroundPoints(cv::Mat &mask, const std::vector<cv::Point2f> &existing, int r) {
  mask.setTo(cv::Scalar::all(1));
  const float cols = float(mask.cols);
  const float rows = float(mask.rows);
  for (const cv::Point2f &p : existing) {
    // The negated form also skips NaN coordinates, whose conversion to int below would be
    // undefined.
    if (!(p.x > 0 && p.x < cols && p.y > 0 && p.y < rows)) continue;
    const int ix = int(p.x);
    const int iy = int(p.y);
    const int x0 = std::max(ix - r, 0);
    const int x1 = std::min(ix + r, mask.cols - 1);
    const int y0 = std::max(iy - r, 0);
    const int y1 = std::min(iy + r, mask.rows - 1);
    // cv::Range excludes its end: r = 5 at ix = 100 clears columns 95 to 104. With r = 0 the range
    // is empty and nothing is cleared.
    if (x1 > x0 && y1 > y0) mask(cv::Range(y0, y1), cv::Range(x0, x1)).setTo(cv::Scalar::all(0));
  }
}

namespace {

class OpenCvFeatureDetector : public FeatureDetector {
 public:
  void detect(TrackerImage &frame, std::vector<cv::Point2f> &out,
              const std::vector<cv::Point2f> &existing, int minDistance) final {
    detectOn(frame.getOpenCvImage(), out, existing, minDistance);
  }

  accelerated::Future detectAsync(accelerated::Image &frame, std::vector<cv::Point2f> &out,
                                  const std::vector<cv::Point2f> &existing, int minDistance) final {
    // Detection runs within this call, so the corners are already in place when the resolved
    // future is returned.
    detectOn(accelerated::opencv::ref(frame), out, existing, minDistance);
    return accelerated::Future::instantlyResolved();
  }

  void visualize(cv::Mat &) final { util::fatal("not supported"); }

 protected:
  // The mask is sized once, height rows by width columns; frames must match it, as OpenCV requires
  // of a detection mask.
  OpenCvFeatureDetector(int width, int height, const TrackerParameters &parameters,
                        cv::Ptr<cv::Feature2D> detector)
      : FeatureDetector(parameters),
        mask(height, width, CV_8UC1, cv::Scalar::all(1)),
        detector(std::move(detector)) {}

  // Runs the OpenCV detector under the mask; `out` gets the corners in the detector's order.
  virtual void detectWithMask(const cv::Mat &frame, std::vector<cv::Point2f> &out) {
    keypoints.clear();
    out.clear();
    detector->detect(frame, keypoints, mask);
    cv::KeyPoint::convert(keypoints, out);
  }

  // Set by detectOn before detectWithMask runs, so that an override can read it.
  int minDistance = 0;
  cv::Mat mask;
  cv::Ptr<cv::Feature2D> detector;
  std::vector<cv::KeyPoint> keypoints;

 private:
  void detectOn(const cv::Mat &frame, std::vector<cv::Point2f> &out,
                const std::vector<cv::Point2f> &existing, int distance) {
    minDistance = distance;
    maskAroundPoints(mask, existing, distance);
    detectWithMask(frame, out);
  }
};

class FastDetector : public OpenCvFeatureDetector {
 public:
  FastDetector(int width, int height, const TrackerParameters &parameters)
      : OpenCvFeatureDetector(width, height, parameters, makeDetector(parameters)) {}

 private:
  static cv::Ptr<cv::Feature2D> makeDetector(const TrackerParameters &parameters) {
    // The threshold given here is a starting value, replaced at once by the configured one.
    auto fast = cv::FastFeatureDetector::create(10, true, cv::FastFeatureDetector::TYPE_9_16);
    fast->setThreshold(parameters.fastThreshold);
    fast->setNonmaxSuppression(true);
    return fast;
  }

  void detectWithMask(const cv::Mat &frame, std::vector<cv::Point2f> &out) final {
    keypoints.clear();
    out.clear();
    detector->detect(frame, keypoints, mask);
    // Strongest corners go first into the thinning below; the stable sort keeps equal responses in
    // the detector's order.
    std::stable_sort(
        keypoints.begin(), keypoints.end(),
        [](const cv::KeyPoint &a, const cv::KeyPoint &b) { return a.response > b.response; });
    out.reserve(keypoints.size());
    for (const cv::KeyPoint &keypoint : keypoints) out.push_back(keypoint.pt);
    // The mask already kept the corners away from the existing points.
    selectByMinDistance(out, {}, minDistance);
  }
};

// OpenCV's GFTT spaces its corners itself, by the distance fixed at construction; the one passed
// to each detection only sizes the mask.
class GfttDetector : public OpenCvFeatureDetector {
 public:
  GfttDetector(int width, int height, const TrackerParameters &parameters)
      : OpenCvFeatureDetector(width, height, parameters, makeDetector(width, height, parameters)) {}

 private:
  // The spacing follows the shorter image side: at 640 x 480, a gfttMinDistance of 30 becomes 480
  // / 720.0 * 30 = 20 pixels.
  static cv::Ptr<cv::Feature2D> makeDetector(int width, int height,
                                             const TrackerParameters &parameters) {
    auto gftt = cv::GFTTDetector::create(1000, 0.01, 1.0, 3, false, 0.04);
    gftt->setMaxFeatures(parameters.maxTracks);
    gftt->setQualityLevel(parameters.gfttQualityLevel);
    // gfttMinDistance is given for 720-pixel images.
    gftt->setMinDistance(std::min(width, height) / 720.0 * parameters.gfttMinDistance);
    gftt->setBlockSize(parameters.gfttBlockSize);
    // With Harris off, corners are ranked by the smaller eigenvalue and the k set below has no
    // effect.
    gftt->setHarrisDetector(false);
    gftt->setK(parameters.gfttK);
    return gftt;
  }
};

}  // namespace

std::unique_ptr<FeatureDetector> createFastDetector(int width, int height,
                                                    const TrackerParameters &parameters) {
  return std::make_unique<FastDetector>(width, height, parameters);
}

std::unique_ptr<FeatureDetector> createGfttDetector(int width, int height,
                                                    const TrackerParameters &parameters) {
  return std::make_unique<GfttDetector>(width, height, parameters);
}

}  // namespace tracker
