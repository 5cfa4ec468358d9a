#include "tools/simulation/texture.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "tools/simulation/noise.hpp"

namespace simulation {
namespace {

constexpr int MAX_COARSER_LEVELS = 5;
constexpr double MAX_COORDINATE = 1e15;  // texel indices stay well inside a long
constexpr int OCTAVES = 6;  // grids of 1, 2, 4, ... 32 texels
constexpr double OCTAVE_WEIGHTS[OCTAVES] = {0.5, 1.0, 1.0, 1.0, 0.8, 0.6};

// The index i mod n in [0, n); cheap in the common case of an index already in range.
inline int wrapIndex(double floored, int n) {
  long i = static_cast<long>(floored);
  if (i >= 0 && i < n) return static_cast<int>(i);
  i %= n;
  return static_cast<int>(i < 0 ? i + n : i);
}

[[gnu::always_inline]] inline double bilinear(const cv::Mat &level, double u, double v) {
  const double fu = std::floor(u), fv = std::floor(v);
  const double au = u - fu, av = v - fv;
  const int x0 = wrapIndex(fu, level.cols), y0 = wrapIndex(fv, level.rows);
  const int x1 = x0 + 1 == level.cols ? 0 : x0 + 1;
  const int y1 = y0 + 1 == level.rows ? 0 : y0 + 1;
  const float *r0 = level.ptr<float>(y0);
  const float *r1 = level.ptr<float>(y1);
  return (1 - av) * ((1 - au) * r0[x0] + au * r0[x1]) + av * ((1 - au) * r1[x0] + au * r1[x1]);
}

// Half size, each texel the mean of the 2 x 2 texels under it (as mipmaps are made).
cv::Mat halved(const cv::Mat &level) {
  cv::Mat half;
  cv::resize(level, half, cv::Size(level.cols / 2, level.rows / 2), 0, 0, cv::INTER_AREA);
  return half;
}

// Uniform white noise scaled by `weight`.
cv::Mat whiteNoise(int width, int height, double weight, const NoiseSource &noise,
                   std::uint64_t key) {
  cv::Mat grid(height, width, CV_32F);
  for (int y = 0; y < height; ++y) {
    float *row = grid.ptr<float>(y);
    for (int x = 0; x < width; ++x) {
      const auto texel = static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width) + x;
      row[x] = static_cast<float>(weight * noise.uniform(TEXTURE_NOISE, key, texel));
    }
  }
  return grid;
}

// A periodic image at twice the size, interpolated bicubically; padded with its own wrap-around
// so that the result tiles too.
cv::Mat doubled(const cv::Mat &image) {
  constexpr int PAD = 2;
  cv::Mat padded, upsampled;
  cv::copyMakeBorder(image, padded, PAD, PAD, PAD, PAD, cv::BORDER_WRAP);
  cv::resize(padded, upsampled, cv::Size(), 2, 2, cv::INTER_CUBIC);
  return upsampled(cv::Rect(2 * PAD, 2 * PAD, 2 * image.cols, 2 * image.rows));
}

}  // namespace

Texture::Texture(cv::Mat image) {
  if (image.empty() || image.type() != CV_32FC1) {
    throw std::invalid_argument("texture image must be a non-empty one-channel float image");
  }
  levels.push_back(std::move(image));
  while (static_cast<int>(levels.size()) <= MAX_COARSER_LEVELS) {
    const cv::Mat &last = levels.back();
    if (last.cols % 2 || last.rows % 2 || last.cols < 8 || last.rows < 8) break;
    levels.push_back(halved(last));
  }
}

Texture Texture::valueNoise(int width, int height, const NoiseSource &noise, std::uint64_t index) {
  constexpr int MULTIPLE = 1 << (OCTAVES - 1);
  if (width <= 0 || height <= 0 || width % MULTIPLE || height % MULTIPLE) {
    throw std::invalid_argument("value noise texture size " + std::to_string(width) + "x" +
                                std::to_string(height) + " is not a multiple of 32");
  }
  // From the coarsest grid up: each step doubles the sum so far and adds the next octave's
  // noise, which costs little more than one full-size interpolation.
  cv::Mat sum;
  for (int k = OCTAVES - 1; k >= 0; --k) {
    const cv::Mat octave =
        whiteNoise(width >> k, height >> k, OCTAVE_WEIGHTS[k], noise, index * OCTAVES + k);
    sum = sum.empty() ? octave : cv::Mat(doubled(sum) + octave);
  }
  cv::Scalar mean, deviation;
  cv::meanStdDev(sum, mean, deviation);
  sum.convertTo(sum, CV_32F, 48.0 / deviation[0], 128.0 - 48.0 * mean[0] / deviation[0]);
  cv::min(cv::max(sum, 8.0), 247.0, sum);
  return Texture(sum);
}

double Texture::sample(double u, double v, double squaredFootprint) const {
  // Coordinates beyond any texture (a surface seen edge-on from the slide projector) are black.
  if (!(std::abs(u) < MAX_COORDINATE && std::abs(v) < MAX_COORDINATE)) return 0.0;
  if (!(squaredFootprint > 1.0)) return bilinear(levels.front(), u, v);
  // The level of detail log2(footprint), linear between powers of two: as smooth as the
  // blend needs, and without a logarithm per pixel.
  int exponent;
  const double mantissa = std::frexp(squaredFootprint, &exponent);  // in [0.5, 1)
  const double lod = 0.5 * (exponent - 2 + 2 * mantissa);
  const int coarsest = static_cast<int>(levels.size()) - 1;
  const int level = static_cast<int>(lod);
  // Texel j of level L covers texels 2^L j to 2^L (j + 1) - 1 of the full texture.
  const int fineLevel = std::min(level, coarsest);
  const double scale = 1.0 / (1 << fineLevel);
  const double fine =
      bilinear(levels[fineLevel], (u + 0.5) * scale - 0.5, (v + 0.5) * scale - 0.5);
  if (level >= coarsest) return fine;
  const double coarse =
      bilinear(levels[level + 1], (u + 0.5) * 0.5 * scale - 0.5, (v + 0.5) * 0.5 * scale - 0.5);
  return fine + (lod - level) * (coarse - fine);
}

}  // namespace simulation
