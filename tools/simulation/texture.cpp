#include "tools/simulation/texture.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>

#include "tools/simulation/noise.hpp"

namespace simulation {
namespace {

constexpr int MAX_COARSER_LEVELS = 5;
constexpr int OCTAVES = 6;  // grids of 1, 2, 4, ... 32 texels
constexpr double OCTAVE_WEIGHTS[OCTAVES] = {0.5, 1.0, 1.0, 1.0, 0.8, 0.6};

// The index i mod n in [0, n); cheap in the common case of an index already in range.
inline int wrapIndex(double floored, int n) {
  long i = static_cast<long>(floored);
  if (i >= 0 && i < n) return static_cast<int>(i);
  i %= n;
  return static_cast<int>(i < 0 ? i + n : i);
}

inline double bilinear(const cv::Mat &level, double u, double v) {
  const double fu = std::floor(u), fv = std::floor(v);
  const double au = u - fu, av = v - fv;
  const int x0 = wrapIndex(fu, level.cols), y0 = wrapIndex(fv, level.rows);
  const int x1 = x0 + 1 == level.cols ? 0 : x0 + 1;
  const int y1 = y0 + 1 == level.rows ? 0 : y0 + 1;
  const float *r0 = level.ptr<float>(y0);
  const float *r1 = level.ptr<float>(y1);
  return (1 - av) * ((1 - au) * r0[x0] + au * r0[x1]) + av * ((1 - au) * r1[x0] + au * r1[x1]);
}

// Half size with a Gaussian filter, treating the image as periodic. The padding is even so
// that level texel j lies over texel 2j of the finer level.
cv::Mat halveWrapped(const cv::Mat &level) {
  constexpr int PAD = 2;
  cv::Mat padded, reduced;
  cv::copyMakeBorder(level, padded, PAD, PAD, PAD, PAD, cv::BORDER_WRAP);
  cv::pyrDown(padded, reduced);
  return reduced(cv::Rect(PAD / 2, PAD / 2, level.cols / 2, level.rows / 2)).clone();
}

// Periodic white noise on a grid of `cell`-texel cells, interpolated bicubically to full size.
cv::Mat octave(int width, int height, int cell, const NoiseSource &noise, std::uint64_t key) {
  const int gridWidth = width / cell, gridHeight = height / cell;
  cv::Mat grid(gridHeight, gridWidth, CV_32F);
  for (int y = 0; y < gridHeight; ++y) {
    float *row = grid.ptr<float>(y);
    for (int x = 0; x < gridWidth; ++x) {
      row[x] = static_cast<float>(
          noise.uniform(TEXTURE_NOISE, key, static_cast<std::uint64_t>(y) * gridWidth + x));
    }
  }
  if (cell == 1) return grid;
  // Padded with its own wrap-around so that the interpolation tiles too.
  constexpr int PAD = 2;
  cv::Mat padded, upsampled;
  cv::copyMakeBorder(grid, padded, PAD, PAD, PAD, PAD, cv::BORDER_WRAP);
  cv::resize(padded, upsampled, cv::Size(), cell, cell, cv::INTER_CUBIC);
  return upsampled(cv::Rect(PAD * cell, PAD * cell, width, height));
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
    levels.push_back(halveWrapped(last));
  }
}

Texture Texture::valueNoise(int width, int height, const NoiseSource &noise, std::uint64_t index) {
  constexpr int MULTIPLE = 1 << (OCTAVES - 1);
  if (width <= 0 || height <= 0 || width % MULTIPLE || height % MULTIPLE) {
    throw std::invalid_argument("value noise texture size " + std::to_string(width) + "x" +
                                std::to_string(height) + " is not a multiple of 32");
  }
  cv::Mat sum = cv::Mat::zeros(height, width, CV_32F);
  for (int k = 0; k < OCTAVES; ++k) {
    cv::scaleAdd(octave(width, height, 1 << k, noise, index * OCTAVES + k), OCTAVE_WEIGHTS[k],
                 sum, sum);
  }
  cv::Scalar mean, deviation;
  cv::meanStdDev(sum, mean, deviation);
  sum.convertTo(sum, CV_32F, 48.0 / deviation[0], 128.0 - 48.0 * mean[0] / deviation[0]);
  cv::min(cv::max(sum, 8.0), 247.0, sum);
  return Texture(sum);
}

double Texture::sample(double u, double v, double squaredFootprint) const {
  if (!(squaredFootprint > 1.0)) return bilinear(levels.front(), u, v);
  // The level of detail log2(footprint), linear between powers of two: as smooth as the
  // blend needs, and without a logarithm per pixel.
  int exponent;
  const double mantissa = std::frexp(squaredFootprint, &exponent);  // in [0.5, 1)
  const double lod = 0.5 * (exponent - 2 + 2 * mantissa);
  const int coarsest = static_cast<int>(levels.size()) - 1;
  const int level = static_cast<int>(lod);
  if (level >= coarsest) {
    const double scale = std::ldexp(1.0, -coarsest);
    return bilinear(levels.back(), u * scale, v * scale);
  }
  const double blend = lod - level;
  const double scale = std::ldexp(1.0, -level);
  const double fine = bilinear(levels[level], u * scale, v * scale);
  const double coarse = bilinear(levels[level + 1], 0.5 * u * scale, 0.5 * v * scale);
  return fine + blend * (coarse - fine);
}

}  // namespace simulation
