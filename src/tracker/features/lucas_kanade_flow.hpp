#ifndef QUILVANE_TRACKER_FEATURES_LUCAS_KANADE_FLOW_HPP
#define QUILVANE_TRACKER_FEATURES_LUCAS_KANADE_FLOW_HPP

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace tracker {

// Sparse pyramidal Lucas-Kanade flow that gives bit for bit the results of
// cv::calcOpticalFlowPyrLK without error output, on pyramids made by cv::buildOpticalFlowPyramid
// with derivatives: the same fixed-point bilinear weights and interpolation, the same float
// sums in the same order (those of OpenCV's 128-bit vector path on x86-64), the same
// minimum-eigenvalue and termination tests. It is faster because it walks the whole window in
// vector steps (OpenCV leaves the columns past the last multiple of 8 to scalar code) and
// replaces a float sum by the integer sum it equals whenever no partial sum can round.
//
// Only what matches exactly is taken (see reproduces()); the caller keeps OpenCV's call for the
// rest. Used by one caller at a time; the work is shared out on OpenCV's threads.
class LucasKanadeFlow {
 public:
  struct Settings {
    int window = 0;  // side of the square window
    int maxLevel = 0;
    int maxIterations = 0;
    double epsilon = 0.0;
    double minEigThreshold = 0.0;
    bool useInitialFlow = false;
  };

  // With wideVectors false, only the 128-bit path that processors without AVX2 take.
  explicit LucasKanadeFlow(bool wideVectors = true) : wideVectors(wideVectors) {}

  // Whether compute() gives OpenCV's results for these pyramids (the layout of
  // cv::buildOpticalFlowPyramid with derivatives, or for `current` also without them, 8-bit
  // single-channel levels of equal sizes in both, each level padded by at least the window), a
  // window of 8 to 255 and a level count of 0 or more. False on builds whose OpenCV sums
  // differently: a check at first use compares the two on a test scene.
  static bool reproduces(const std::vector<cv::Mat> &previous, const std::vector<cv::Mat> &current,
                         const Settings &settings);

  // As cv::calcOpticalFlowPyrLK(previous, current, from, to, status, noArray(), ...): `to`
  // holds the starting guesses on entry with useInitialFlow, `status` gets 1 for a tracked
  // point and 0 for a lost one. Only for inputs that reproduces() accepts.
  void compute(const std::vector<cv::Mat> &previous, const std::vector<cv::Mat> &current,
               const std::vector<cv::Point2f> &from, std::vector<cv::Point2f> &to,
               std::vector<std::uint8_t> &status, const Settings &settings);

 private:
  // Window buffers of one stripe of points, kept between calls.
  struct Scratch {
    std::vector<std::int16_t> intensities, gradients, tailMagnitudes, tailDifferences;
  };
  std::vector<Scratch> scratch;
  bool wideVectors;
};

}  // namespace tracker

#endif
