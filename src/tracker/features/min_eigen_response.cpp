#include "tracker/features/min_eigen_response.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "util/cpu_clones.hpp"

namespace tracker {
namespace {

// Gradients are at most 4 x 255 = 1020 (Sobel 3 x 3 of 8-bit pixels), so a window of up to
// 45 x 45 squared gradients sums within 32 bits.
constexpr int MAX_BLOCK_SIZE = 45;

// OpenCV's BORDER_REFLECT_101: -1 reads 1, n reads n - 2.
int reflect101(int i, int n) {
  if (n == 1) return 0;
  while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
  return i;
}

// 8-bit pixels as 32-bit integers.
QUILVANE_AVX2_CLONES void widen(const std::uint8_t *__restrict in, int n,
                                std::int32_t *__restrict out) {
  for (int i = 0; i < n; ++i) out[i] = in[i];
}

// The products of the Sobel gradients (xx, xy, yy) of one row, from the row above, the row and
// the row below, each holding n + 2 pixels: the n columns and one more on either side.
QUILVANE_AVX2_CLONES void gradientProducts(const std::int32_t *__restrict above,
                                           const std::int32_t *__restrict row,
                                           const std::int32_t *__restrict below, int n,
                                           std::int32_t *__restrict xx, std::int32_t *__restrict xy,
                                           std::int32_t *__restrict yy) {
  for (int i = 0; i < n; ++i) {
    const std::int32_t dx = (above[i + 2] - above[i]) + 2 * (row[i + 2] - row[i]) +
                            (below[i + 2] - below[i]);
    const std::int32_t dy = (below[i] + 2 * below[i + 1] + below[i + 2]) -
                            (above[i] + 2 * above[i + 1] + above[i + 2]);
    xx[i] = dx * dx;
    xy[i] = dx * dy;
    yy[i] = dy * dy;
  }
}

// Sums of `size` consecutive values: out[i] = in[i] + ... + in[i + size - 1], i < n.
QUILVANE_AVX2_CLONES void windowSums(const std::int32_t *in, int n, int size, std::int32_t *out) {
  for (int i = 0; i < n; ++i) out[i] = in[i];
  for (int k = 1; k < size; ++k) {
    for (int i = 0; i < n; ++i) out[i] += in[i + k];
  }
}

// Element-wise sums of `size` rows of n values.
QUILVANE_AVX2_CLONES void addRows(const std::int32_t *const *rows, int size, int n,
                                  std::int32_t *out) {
  for (int i = 0; i < n; ++i) out[i] = rows[0][i];
  for (int k = 1; k < size; ++k) {
    const std::int32_t *row = rows[k];
    for (int i = 0; i < n; ++i) out[i] += row[i];
  }
}

// The smaller eigenvalue of [[xx, xy], [xy, yy]] times the scale, written as
// cv::cornerMinEigenVal writes it, from the halved diagonal.
QUILVANE_AVX2_CLONES void minEigenvalues(const std::int32_t *xx, const std::int32_t *xy,
                                         const std::int32_t *yy, int n, float halfScale,
                                         float scale, float *out) {
  for (int i = 0; i < n; ++i) {
    const float a = float(xx[i]) * halfScale;
    const float b = float(xy[i]) * scale;
    const float c = float(yy[i]) * halfScale;
    const float t = a - c;
    out[i] = (a + c) - std::sqrt(t * t + b * b);
  }
}

}  // namespace

void MinEigenResponse::compute(const cv::Mat &grey, int blockSize, const cv::Rect &region,
                               cv::Mat &response) {
  CV_Assert(grey.type() == CV_8UC1 && response.type() == CV_32FC1 &&
            response.size() == grey.size());
  const cv::Rect area = region & cv::Rect(0, 0, grey.cols, grey.rows);
  if (area.empty()) return;
  if (blockSize < 1 || blockSize > MAX_BLOCK_SIZE) {
    cv::Mat whole;
    cv::cornerMinEigenVal(grey, whole, blockSize, 3, cv::BORDER_DEFAULT);
    whole(area).copyTo(response(area));
    return;
  }
  const int width = grey.cols, height = grey.rows;
  // The window of a pixel covers offsets -before .. after, as OpenCV anchors it.
  const int before = blockSize / 2, after = blockSize - 1 - before;

  // Covariance columns the windows read, [first, last), which may lie outside the image
  // (reflected), and the image columns computed for them, [from, to).
  const int first = area.x - before, last = area.x + area.width + after;
  int from = std::max(0, first), to = std::min(width, last);
  if (first < 0) to = std::max(to, std::min(width, 1 - first));
  if (last > width) from = std::min(from, std::max(0, 2 * width - last - 1));
  const int origin = std::min(first, from);
  const int span = std::max(last, to) - origin;
  const int computed = to - from;
  const int n = area.width;

  // Three grey rows of the computed columns and one more either side, keyed by image row.
  greyRows.create(3, computed + 2, CV_32S);
  int greyRowOf[3] = {-1, -1, -1};
  const auto greyRow = [&](int y) -> const std::int32_t * {
    std::int32_t *row = greyRows.ptr<std::int32_t>(y % 3);
    if (greyRowOf[y % 3] == y) return row;
    greyRowOf[y % 3] = y;
    const std::uint8_t *pixels = grey.ptr<std::uint8_t>(y);
    widen(pixels + from, computed, row + 1);
    row[0] = pixels[reflect101(from - 1, width)];
    row[computed + 1] = pixels[reflect101(to, width)];
    return row;
  };

  // Products of one covariance row over [origin, origin + span), and a ring of blockSize rows
  // of their horizontal window sums over the region's columns (xx, xy, yy, n each).
  covariances.create(3, span, CV_32S);
  windowRows.create(blockSize, 3 * n, CV_32S);
  const auto sumCovarianceRow = [&](int virtualRow, std::int32_t *sums) {
    const int y = reflect101(virtualRow, height);
    const std::int32_t *above = greyRow(reflect101(y - 1, height));
    const std::int32_t *row = greyRow(y);
    const std::int32_t *below = greyRow(reflect101(y + 1, height));
    std::int32_t *products[3];
    for (int k = 0; k < 3; ++k) products[k] = covariances.ptr<std::int32_t>(k);
    gradientProducts(above, row, below, computed, products[0] + (from - origin),
                     products[1] + (from - origin), products[2] + (from - origin));
    for (int k = 0; k < 3; ++k) {
      // Columns outside the image read the covariances of their reflections.
      std::int32_t *values = products[k] - origin;
      for (int c = origin; c < from; ++c) values[c] = values[reflect101(c, width)];
      for (int c = to; c < origin + span; ++c) values[c] = values[reflect101(c, width)];
      windowSums(values + first, n, blockSize, sums + k * n);
    }
  };

  // OpenCV scales the Sobel sums by 1 / (4 blockSize 255): the products by its square.
  const double sobelScale = 1.0 / (4.0 * blockSize * 255.0);
  const float scale = float(sobelScale * sobelScale);
  const float halfScale = float(0.5 * sobelScale * sobelScale);
  const int top = area.y - before;
  for (int v = top; v < top + blockSize - 1; ++v) {
    sumCovarianceRow(v, windowRows.ptr<std::int32_t>((v - top) % blockSize));
  }
  const std::int32_t *window[MAX_BLOCK_SIZE];
  for (int k = 0; k < blockSize; ++k) window[k] = windowRows.ptr<std::int32_t>(k);
  windowTotals.create(1, 3 * n, CV_32S);
  std::int32_t *totals = windowTotals.ptr<std::int32_t>();
  for (int y = area.y; y < area.y + area.height; ++y) {
    const int newest = y + after;
    sumCovarianceRow(newest, windowRows.ptr<std::int32_t>((newest - top) % blockSize));
    // The ring holds exactly the window's rows; their order does not matter to the sums.
    addRows(window, blockSize, 3 * n, totals);
    minEigenvalues(totals, totals + n, totals + 2 * n, n, halfScale, scale,
                   response.ptr<float>(y) + area.x);
  }
}

}  // namespace tracker
