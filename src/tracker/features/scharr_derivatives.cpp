#include "tracker/features/scharr_derivatives.hpp"

#include <cstdint>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "util/cpu_clones.hpp"

namespace tracker {
namespace {

// The vertical pass of a row: smoothed[i + 1] = 3 (above + below) + 10 row and
// difference[i + 1] = below - above, for the n pixels; entries 0 and n + 1 are left for the
// border. At most 16 x 255 in magnitude: 16 bits hold them.
QUILVANE_AVX2_CLONES void verticalPass(const std::uint8_t *__restrict above,
                                       const std::uint8_t *__restrict row,
                                       const std::uint8_t *__restrict below, int n,
                                       std::int16_t *__restrict smoothed,
                                       std::int16_t *__restrict difference) {
  for (int i = 0; i < n; ++i) {
    smoothed[i + 1] = std::int16_t(3 * (above[i] + below[i]) + 10 * row[i]);
    difference[i + 1] = std::int16_t(below[i] - above[i]);
  }
}

// The horizontal pass over the bordered vertical sums: x and y derivative of each pixel.
QUILVANE_AVX2_CLONES void horizontalPass(const std::int16_t *__restrict smoothed,
                                         const std::int16_t *__restrict difference, int n,
                                         std::int16_t *__restrict out) {
  for (int i = 0; i < n; ++i) {
    out[2 * i] = std::int16_t(smoothed[i + 2] - smoothed[i]);
    out[2 * i + 1] =
        std::int16_t(3 * (difference[i] + difference[i + 2]) + 10 * difference[i + 1]);
  }
}

// BORDER_REFLECT_101 for one pixel past either end: -1 reads 1, n reads n - 2 (a single pixel
// reads itself).
int before(int n) { return n > 1 ? 1 : 0; }
int after(int n) { return n > 1 ? n - 2 : 0; }

}  // namespace

void scharrDerivatives(const cv::Mat &image, cv::Mat &derivatives) {
  CV_Assert(image.type() == CV_8UC1 && derivatives.type() == CV_16SC2 &&
            derivatives.size() == image.size());
  const int rows = image.rows, cols = image.cols;
  // Bordered vertical sums of one row: one pixel more on either side.
  thread_local std::vector<std::int16_t> smoothed, difference;
  smoothed.resize(std::size_t(cols) + 2);
  difference.resize(std::size_t(cols) + 2);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t *above = image.ptr<std::uint8_t>(y > 0 ? y - 1 : before(rows));
    const std::uint8_t *below = image.ptr<std::uint8_t>(y < rows - 1 ? y + 1 : after(rows));
    verticalPass(above, image.ptr<std::uint8_t>(y), below, cols, smoothed.data(),
                 difference.data());
    smoothed[0] = smoothed[std::size_t(before(cols)) + 1];
    difference[0] = difference[std::size_t(before(cols)) + 1];
    smoothed[std::size_t(cols) + 1] = smoothed[std::size_t(after(cols)) + 1];
    difference[std::size_t(cols) + 1] = difference[std::size_t(after(cols)) + 1];
    horizontalPass(smoothed.data(), difference.data(), cols, derivatives.ptr<std::int16_t>(y));
  }
}

}  // namespace tracker
