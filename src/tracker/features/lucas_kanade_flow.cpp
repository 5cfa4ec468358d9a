/*
 * Runs sparse pyramidal Lucas-Kanade on the CPU, aiming at exactly the results of OpenCV's
 * tracker. `reproduces` tells whether that holds, from the pyramid layouts, the padding and a
 * trial run against OpenCV; `compute` relies on the padding without testing it again. It cuts the
 * points into stripes with scratch buffers of their own and follows each point from the coarsest
 * level to level 0. A point can fail only at level 0, since trouble at a coarser level just leaves
 * the current guess to be refined below.
 */
#include "tracker/features/lucas_kanade_flow.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "tracker/features/lucas_kanade_window.hpp"
#include "util/logging.hpp"

namespace tracker {
namespace {

using lucas_kanade::bilinearWeights;
using lucas_kanade::CHUNK;
using lucas_kanade::SUM_SCALE;
using lucas_kanade::Weights;
using lucas_kanade::WindowBuffers;
using lucas_kanade::WindowLayout;

// The flow runs on pyramids of 8-bit images with 16-bit derivative pairs (x, y).
constexpr int IMAGE_TYPE = CV_8UC1;
constexpr int GRADIENT_TYPE = CV_16SC2;

// A level of both pyramids, padded by at least the window on every side (checked).
bool paddedBy(const cv::Mat &level, int margin) {
  // locateROI yields the buffer around the level and the level's place in it. With a window of 21,
  // a level of 640 columns at offset 21 needs a buffer at least 21 + 640 + 21 = 682 wide.
  // trackPoint accepts windows that start a full window before the first pixel or on the last one,
  // so this padding does get read.
  cv::Size whole;
  cv::Point offset;
  level.locateROI(whole, offset);
  return offset.x >= margin && offset.y >= margin &&
         offset.x + level.cols + margin <= whole.width &&
         offset.y + level.rows + margin <= whole.height;
}

// Levels in a pyramid of the cv::buildOpticalFlowPyramid layout with derivatives (image,
// derivatives, image, ...), or -1 for any other layout.
int levelsWithDerivatives(const std::vector<cv::Mat> &pyramid) {
  // The result is the index of the top level, not a count: 8 matrices give 3.
  if (pyramid.size() < 2 || pyramid.size() % 2 != 0) return -1;
  for (std::size_t i = 0; i < pyramid.size(); i += 2) {
    if (pyramid[i].type() != IMAGE_TYPE || pyramid[i + 1].type() != GRADIENT_TYPE ||
        pyramid[i].size() != pyramid[i + 1].size()) {
      return -1;
    }
  }
  return int(pyramid.size() / 2) - 1;
}

// Levels in a target pyramid, which may also come without derivatives (image, image, ...),
// and the step between its images; -1 levels for any other layout.
int targetLevels(const std::vector<cv::Mat> &pyramid, std::size_t &step) {
  step = 2;
  // The layout with derivatives is tried first. Four plain images fail it because the second is no
  // derivative pair, so the step becomes 1 and the top level 3.
  const int withDerivatives = levelsWithDerivatives(pyramid);
  if (withDerivatives >= 0 || pyramid.empty()) return withDerivatives;
  step = 1;
  for (const cv::Mat &level : pyramid) {
    if (level.type() != IMAGE_TYPE) return -1;
  }
  return int(pyramid.size()) - 1;
}

// The floor of a coordinate for the window bound tests. Values that an int cannot hold (and
// NaN) fail those tests, as they do in OpenCV.
int floorToInt(float value) {
  // The range test is negated so that NaN, which fails both comparisons, takes this branch too.
  // INT_MIN is below -size for the windows in use, so the bound tests reject it.
  if (!(value >= -2147483648.f && value < 2147483648.f)) return INT_MIN;
  return int(std::floor(value));
}

// Points into the caller's pyramid vectors, which must not change until compute returns.
struct LevelImages {
  const cv::Mat *image, *gradients, *target;
};

struct Criteria {
  int maxIterations;
  double squaredEpsilon;
  float minEigThreshold;
  bool useInitialFlow;
  bool wideVectors;  // the 256-bit path
};

// One point through all levels, step for step as OpenCV's tracker does it. `next` holds the
// starting guess on entry with useInitialFlow.
void trackPoint(const LevelImages *levels, int maxLevel, const WindowLayout &layout,
                const Criteria &criteria, const WindowBuffers &buffers, cv::Point2f from,
                cv::Point2f &next, std::uint8_t &status) {
  const int size = layout.size;
  const cv::Point2f halfWindow((size - 1) * 0.5f, (size - 1) * 0.5f);
  for (int level = maxLevel; level >= 0; --level) {
    const LevelImages &images = levels[level];
    // At level 2 the scale is 0.25, so a point at (100, 60) is looked up at (25, 15).
    const float scale = float(1. / (1 << level));
    cv::Point2f previousPoint = from * scale;
    cv::Point2f nextPoint;
    if (level == maxLevel) {
      nextPoint = criteria.useInitialFlow ? next * scale : previousPoint;
    } else {
      nextPoint = next * 2.f;
    }
    // Stored ahead of the tests, so a level that gives up still hands its guess to the next finer
    // one.
    next = nextPoint;

    // Moves from the window's centre to its top-left corner: a size of 21 subtracts 10, an even
    // size of 20 subtracts 9.5.
    previousPoint -= halfWindow;
    const int px = floorToInt(previousPoint.x), py = floorToInt(previousPoint.y);
    const cv::Mat &gradients = *images.gradients;
    // A window of 21 may start as far out as -21. Beyond that the level is skipped, and the status
    // is cleared only at level 0, where no finer level is left to recover the point.
    if (px < -size || px >= gradients.cols || py < -size || py >= gradients.rows) {
      if (level == 0) status = 0;
      continue;
    }
    const Weights sourceWeights =
        bilinearWeights(previousPoint.x - float(px), previousPoint.y - float(py));
    const cv::Mat &image = *images.image;
    float sums[3];
    // The source window is extracted once per level, and the iterations below reuse `buffers`. The
    // offsets are signed because px and py may be negative, and the gradient offset is 2 * px
    // because each pixel holds two shorts.
    const bool tailBounded = lucas_kanade::extractWindow(
        criteria.wideVectors, image.ptr<std::uint8_t>() + py * std::ptrdiff_t(image.step1()) + px,
        std::ptrdiff_t(image.step1()),
        gradients.ptr<std::int16_t>() + py * std::ptrdiff_t(gradients.step1()) + 2 * px,
        std::ptrdiff_t(gradients.step1()), layout, sourceWeights, buffers, sums);
    const float a11 = sums[0] * SUM_SCALE, a12 = sums[1] * SUM_SCALE, a22 = sums[2] * SUM_SCALE;
    float determinant = a11 * a22 - a12 * a12;
    // The smaller eigenvalue of the tensor; dividing by 2 * size * size joins the formula's one
    // half with an average over the window. For size 21, a11 = 6, a22 = 2 and a12 = 0 it is (8 -
    // 4) / 882, about 0.0045. The determinant test below also protects the division that follows.
    const float minEigenvalue =
        (a22 + a11 - std::sqrt((a11 - a22) * (a11 - a22) + 4.f * a12 * a12)) /
        float(2 * size * size);
    if (minEigenvalue < criteria.minEigThreshold || determinant < FLT_EPSILON) {
      if (level == 0) status = 0;
      continue;
    }
    const float inverse = 1.f / determinant;

    const cv::Mat &target = *images.target;
    const std::ptrdiff_t targetStep = std::ptrdiff_t(target.step1());
    nextPoint -= halfWindow;
    cv::Point2f previousDelta;
    for (int j = 0; j < criteria.maxIterations; ++j) {
      const int nx = floorToInt(nextPoint.x), ny = floorToInt(nextPoint.y);
      if (nx < -size || nx >= target.cols || ny < -size || ny >= target.rows) {
        if (level == 0) status = 0;
        break;
      }
      const Weights weights = bilinearWeights(nextPoint.x - float(nx), nextPoint.y - float(ny));
      float b[2];
      lucas_kanade::mismatchSums(criteria.wideVectors,
                                 target.ptr<std::uint8_t>() + ny * targetStep + nx, targetStep,
                                 layout, weights, buffers, tailBounded, b);
      const float b1 = b[0] * SUM_SCALE, b2 = b[1] * SUM_SCALE;
      // The step is minus the inverse tensor times b. With a11 = 2, a22 = 4, a12 = 0 and b = (1,
      // 2) the determinant is 8 and the step (-0.5, -0.5).
      const cv::Point2f delta(float((a12 * b2 - a22 * b1) * inverse),
                              float((a12 * b1 - a11 * b2) * inverse));
      nextPoint += delta;
      // Written before the stopping tests, so `next` has the newest position whichever way the
      // loop ends.
      next = nextPoint + halfWindow;
      if (delta.ddot(delta) <= criteria.squaredEpsilon) break;
      // Two steps that nearly cancel mean the estimate swings between two places. After a step of
      // 0.3 and one of -0.295 the sum is within 0.01, and taking back half of the last step lands
      // midway between the two. The first iteration has no earlier step to compare with.
      if (j > 0 && std::abs(delta.x + previousDelta.x) < 0.01 &&
          std::abs(delta.y + previousDelta.y) < 0.01) {
        next -= delta * 0.5f;
        break;
      }
      previousDelta = delta;
    }
  }
}

// Points per stripe of work below which one thread does them all.
constexpr int POINTS_PER_STRIPE = 16;

// Whether OpenCV's flow sums as this one does, on a small textured scene with points inside,
// near and past the borders: builds of OpenCV for other processors add in another order.
bool agreesWithOpenCv() {
  // The static runs the comparison once per process, on the first call, and keeps the answer. It
  // uses compute directly, because reproduces would lead back here.
  static const bool agrees = [] {
    cv::Mat noise(96, 128, CV_8UC1);
    cv::RNG random(7);
    random.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat first, second;
    cv::GaussianBlur(noise, first, cv::Size(0, 0), 1.5);
    cv::normalize(first, first, 0, 255, cv::NORM_MINMAX);
    const cv::Matx23d motion(0.998, -0.05, 2.3, 0.05, 0.998, -1.6);
    cv::warpAffine(first, second, motion, first.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    LucasKanadeFlow::Settings settings;
    settings.window = 21;
    settings.maxLevel = 2;
    settings.maxIterations = 20;
    settings.epsilon = 0.01;
    settings.minEigThreshold = 1e-4;
    std::vector<cv::Mat> previous, current;
    const cv::Size window(settings.window, settings.window);
    cv::buildOpticalFlowPyramid(first, previous, window, settings.maxLevel, true,
                                cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
    cv::buildOpticalFlowPyramid(second, current, window, settings.maxLevel, true,
                                cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
    std::vector<cv::Point2f> from;
    // The grid begins outside the top-left corner of the 128 x 96 image and ends past its far
    // edges; the fractional steps vary the interpolation weights.
    for (float y = -3.5f; y < 100.f; y += 7.3f) {
      for (float x = -2.25f; x < 132.f; x += 6.1f) from.emplace_back(x, y);
    }
    std::vector<cv::Point2f> expected, actual;
    std::vector<std::uint8_t> expectedStatus, actualStatus;
    cv::calcOpticalFlowPyrLK(previous, current, from, expected, expectedStatus, cv::noArray(),
                             window, settings.maxLevel,
                             cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                              settings.maxIterations, settings.epsilon),
                             0, settings.minEigThreshold);
    LucasKanadeFlow flow;
    flow.compute(previous, current, from, actual, actualStatus, settings);
    // Positions must be equal without tolerance, and those of failed points count as well.
    bool same = actualStatus == expectedStatus;
    for (std::size_t i = 0; same && i < from.size(); ++i) {
      same = actual[i].x == expected[i].x && actual[i].y == expected[i].y;
    }
    if (!same) {
      util::logWarn(
          "OpenCV's optical flow sums differently from the built-in one; OpenCV's is used");
    }
    return same;
  }();
  return agrees;
}

}  // namespace

bool LucasKanadeFlow::reproduces(const std::vector<cv::Mat> &previous,
                                 const std::vector<cv::Mat> &current, const Settings &settings) {
  if (!lucas_kanade::hasVectors()) return false;
  const int window = settings.window;
  if (window < lucas_kanade::MIN_WINDOW || window > lucas_kanade::MAX_WINDOW ||
      settings.maxLevel < 0) {
    return false;
  }
  std::size_t step;
  const int previousLevels = levelsWithDerivatives(previous);
  const int currentLevels = targetLevels(current, step);
  if (previousLevels < 0 || currentLevels < 0) return false;
  // Only levels that compute would visit need the right sizes and padding.
  const int levels = std::min({settings.maxLevel, previousLevels, currentLevels});
  for (int level = 0; level <= levels; ++level) {
    const cv::Mat &image = previous[std::size_t(2 * level)];
    const cv::Mat &gradients = previous[std::size_t(2 * level + 1)];
    const cv::Mat &target = current[step * std::size_t(level)];
    if (target.size() != image.size() || !paddedBy(image, window) || !paddedBy(gradients, window) ||
        !paddedBy(target, window)) {
      return false;
    }
  }
  // Left to the end, after the cheap tests, because its first call runs both trackers.
  return agreesWithOpenCv();
}

void LucasKanadeFlow::compute(const std::vector<cv::Mat> &previous,
                              const std::vector<cv::Mat> &current,
                              const std::vector<cv::Point2f> &from, std::vector<cv::Point2f> &to,
                              std::vector<std::uint8_t> &status, const Settings &settings) {
  const int n = int(from.size());
  if (n == 0) {
    to.clear();
    status.clear();
    return;
  }
  if (settings.useInitialFlow) {
    CV_Assert(int(to.size()) == n);
  } else {
    to.resize(std::size_t(n));
  }
  // trackPoint only clears a status, so each point starts out as found.
  status.assign(std::size_t(n), 1);

  std::size_t step;
  // targetLevels also sets `step`, which the loop below needs to find the target images.
  const int maxLevel = std::min(
      {settings.maxLevel, levelsWithDerivatives(previous), targetLevels(current, step)});
  LevelImages levels[32];
  CV_Assert(maxLevel < 32);
  for (int level = 0; level <= maxLevel; ++level) {
    levels[level] = {&previous[std::size_t(2 * level)], &previous[std::size_t(2 * level + 1)],
                     &current[step * std::size_t(level)]};
  }
  Criteria criteria;
  // OpenCV limits its criteria to the same ranges. Epsilon is squared because the loop compares it
  // with a squared step length: 0.01 becomes 0.0001.
  criteria.maxIterations = std::min(std::max(settings.maxIterations, 0), 100);
  const double epsilon = std::min(std::max(settings.epsilon, 0.), 10.);
  criteria.squaredEpsilon = epsilon * epsilon;
  criteria.minEigThreshold = float(settings.minEigThreshold);
  criteria.useInitialFlow = settings.useInitialFlow;
  criteria.wideVectors = lucas_kanade::hasWideVectors() && wideVectors;
  const WindowLayout layout(settings.window);

  const int threads = cv::getNumThreads();
  // With 8 threads and 200 points this is min(32, 12) = 12 stripes; fewer than 32 points give one.
  const int stripes = threads > 1 ? std::max(1, std::min(4 * threads, n / POINTS_PER_STRIPE)) : 1;
  // Grown before the parallel part, since a resize would invalidate the pointers the stripes hold.
  // The buffers belong to the object, so two compute calls on it must not overlap.
  if (int(scratch.size()) < stripes) scratch.resize(std::size_t(stripes));
  const std::size_t size = std::size_t(layout.size);
  for (int s = 0; s < stripes; ++s) {
    Scratch &buffers = scratch[std::size_t(s)];
    const auto atLeast = [](std::vector<std::int16_t> &buffer, std::size_t length) {
      if (buffer.size() < length) buffer.resize(length);
    };
    atLeast(buffers.intensities, size * size);
    atLeast(buffers.gradients, size * std::size_t(layout.gradientRow));
    atLeast(buffers.tailMagnitudes, size * CHUNK);
    atLeast(buffers.tailDifferences, size * CHUNK);
  }
  const auto trackStripes = [&](const cv::Range &range) {
    for (int s = range.start; s < range.end; ++s) {
      Scratch &buffers = scratch[std::size_t(s)];
      const WindowBuffers windowBuffers = {buffers.intensities.data(), buffers.gradients.data(),
                                           buffers.tailMagnitudes.data(),
                                           buffers.tailDifferences.data()};
      // A stripe ends where the next begins, so the ranges have no gaps or overlaps: 200 points in
      // 12 stripes start with 0 to 16 and 16 to 33. The 64-bit product keeps n * s from
      // overflowing.
      const int begin = int(std::int64_t(n) * s / stripes);
      const int end = int(std::int64_t(n) * (s + 1) / stripes);
      for (int i = begin; i < end; ++i) {
        trackPoint(levels, maxLevel, layout, criteria, windowBuffers, from[std::size_t(i)],
                   to[std::size_t(i)], status[std::size_t(i)]);
      }
    }
  };
  if (stripes == 1) {
    trackStripes(cv::Range(0, 1));
  } else {
    cv::parallel_for_(cv::Range(0, stripes), trackStripes, stripes);
  }
}

}  // namespace tracker
