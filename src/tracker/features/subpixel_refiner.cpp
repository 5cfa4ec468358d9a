/*
 * Refines corners with OpenCV's cornerSubPix, then puts back the detected position of each point
 * that left the frame.
 */
#include "tracker/features/subpixel_refiner.hpp"

#include <opencv2/imgproc.hpp>

#include "commandline/parameters.hpp"
#include "tracker/types/image.hpp"

namespace tracker {
namespace {

class OpenCvSubPixelRefiner : public SubPixelRefiner {
 public:
  explicit OpenCvSubPixelRefiner(const TrackerParameters &parameters) : settings(parameters) {}

  void refine(TrackerImage &image, std::vector<cv::Point2f> &points) final {
    if (points.empty()) return;
    const cv::Mat &frame = image.getOpenCvImage();
    // cornerSubPix overwrites the points, so the detected positions must be copied before the
    // call. The member buffer keeps its capacity from one call to the next.
    previousPositions = points;
    // A half-size: 5 makes OpenCV look at 11 x 11 pixels around each corner.
    const int window = settings.subPixWindowSize;
    cv::cornerSubPix(frame, points, cv::Size(window, window), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                      settings.subPixMaxIter, settings.subPixEpsilon));
    // The upper limits are exclusive: in a frame 640 wide, x = 639.9 is kept and x = 640 is put
    // back.
    const float cols = float(frame.cols);
    const float rows = float(frame.rows);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const cv::Point2f &p = points[i];
      // Written to also restore a non-finite result.
      if (!(p.x >= 0 && p.x < cols && p.y >= 0 && p.y < rows)) points[i] = previousPositions[i];
    }
  }

 private:
  const TrackerParameters &settings;
  std::vector<cv::Point2f> previousPositions;
};

}  // namespace

SubPixelRefiner::~SubPixelRefiner() = default;

std::unique_ptr<SubPixelRefiner> SubPixelRefiner::create(const TrackerParameters &parameters) {
  return std::make_unique<OpenCvSubPixelRefiner>(parameters);
}

}  // namespace tracker
