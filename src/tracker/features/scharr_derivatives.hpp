#ifndef QUILVANE_TRACKER_FEATURES_SCHARR_DERIVATIVES_HPP
#define QUILVANE_TRACKER_FEATURES_SCHARR_DERIVATIVES_HPP

namespace cv {
class Mat;
}

namespace tracker {

// The derivatives of an 8-bit single-channel image as cv::buildOpticalFlowPyramid stores them:
// Scharr's 3-10-3 smoothing across and -1 0 1 along each axis, BORDER_REFLECT_101 at the edges,
// (x, y) pairs of 16-bit signed integers. All sums are of integers and exact, so the values are
// OpenCV's. `derivatives` must be CV_16SC2 of the image's size; only its pixels are written.
void scharrDerivatives(const cv::Mat &image, cv::Mat &derivatives);

}  // namespace tracker

#endif
