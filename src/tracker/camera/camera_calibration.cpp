/*
 * Free helpers that turn images by quarter turns, match one 8-bit grey image's brightness and
 * contrast to another's, and measure processor time; they share no state.
 */
#include "tracker/camera/camera_calibration.hpp"

#include <cmath>
#include <opencv2/core.hpp>

#include "util/helpers.hpp"
#include "util/logging.hpp"

void rotateImageQuarterTurns(const cv::Mat &source, cv::Mat &destination, int quarterTurns) {
  switch (util::positiveModulo(quarterTurns, 4)) {
    case 0:
      if (source.data != destination.data) source.copyTo(destination);
      break;
    case 1:
      cv::rotate(source, destination, cv::ROTATE_90_CLOCKWISE);
      break;
    case 2:
      cv::rotate(source, destination, cv::ROTATE_180);
      break;
    default:
      cv::rotate(source, destination, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
  }
}

void matchImageIntensity(const cv::Mat &reference, cv::Mat &image, double blend) {
  CV_Assert(reference.type() == CV_8UC1 && image.type() == CV_8UC1);
  cv::Scalar referenceMean, referenceDeviation, imageMean, imageDeviation;
  cv::meanStdDev(reference, referenceMean, referenceDeviation);
  cv::meanStdDev(image, imageMean, imageDeviation);
  const double sigmaReference = referenceDeviation[0], sigmaImage = imageDeviation[0];
  // A flat image has no contrast to scale; only its mean moves.
  const double gain =
      sigmaImage > 0 ? ((sigmaReference - sigmaImage) * blend + sigmaImage) / sigmaImage : 1.0;
  // With blend 1, reference mean 120 and deviation 40, image mean 100 and deviation 20, the gain
  // is 2 and the offset -80, so a pixel of 110 becomes 140. Blend 0 leaves the image unchanged.
  const double offset = blend * (referenceMean[0] - gain * imageMean[0]);
  for (int y = 0; y < image.rows; ++y) {
    uchar *row = image.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x) {
      const double value = std::round(row[x] * gain + offset);
      // Results outside 0 to 255 are clamped instead of wrapping.
      row[x] = cv::saturate_cast<uchar>(value);
    }
  }
}

// The start value must come from std::clock. Converting to double before the division keeps
// fractions of a second.
double processorMillisecondsSince(std::clock_t start) {
  return double(std::clock() - start) / CLOCKS_PER_SEC * 1000;
}
