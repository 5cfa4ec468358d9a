#ifndef QUILVANE_TRACKER_FEATURES_MIN_EIGEN_RESPONSE_HPP
#define QUILVANE_TRACKER_FEATURES_MIN_EIGEN_RESPONSE_HPP

#include <opencv2/core/mat.hpp>

namespace tracker {

// The corner response of cv::cornerMinEigenVal (Sobel aperture 3, reflect-101 borders): at every
// pixel of `region`, the smaller eigenvalue of the gradient covariance summed over a
// blockSize x blockSize window. The same values as OpenCV to float rounding, in one pass over
// the rows: the Sobel sums, their products and the window sums are exact integers, scaled once.
// `grey` is 8-bit, one channel; `response` must be 32-bit float of the same size, and its
// pixels outside `region` are left as they are. Block sizes outside 1 to 45 (whose sums would
// not fit the integers) are handed to OpenCV.
class MinEigenResponse {
 public:
  void compute(const cv::Mat &grey, int blockSize, const cv::Rect &region, cv::Mat &response);

 private:
  // Scratch rows, kept between calls.
  cv::Mat greyRows, covariances, windowRows, windowTotals;
};

}  // namespace tracker

#endif
