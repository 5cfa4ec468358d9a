#ifndef QUILVANE_VIEWS_COVARIANCE_IMAGE_HPP
#define QUILVANE_VIEWS_COVARIANCE_IMAGE_HPP

#include <Eigen/Core>

namespace cv {
class Mat;
}

namespace views {

// Side of the square that shows one pair of state entries, in pixels.
constexpr int COVARIANCE_CELL_PIXELS = 10;

// Replaces `out` with a one-channel float picture (0 black, 1 white) of the filter covariance:
// the first 47 state entries (core and the first trail poses) followed by up to three landmarks
// starting at `firstLandmark`, one 10 x 10 square per pair of entries, with black lines
// between the blocks of the state layout. correlation: 1 - |correlation|; otherwise the size
// of each entry on a log scale from 1e-12 (white) to 0.1 (black). Non-finite values show white.
void drawCovarianceImage(cv::Mat &out, const Eigen::MatrixXd &covariance, int firstLandmark,
                         bool correlation);

}  // namespace views

#endif
