#include "tracker/ransac/two_point_rotation_ransac.hpp"

#include <Eigen/Core>
#include <cstdint>
#include <opencv2/core.hpp>
#include <stdexcept>

#include "tracker/camera/camera.hpp"

namespace tracker {
namespace {

constexpr int ATTEMPTS = 100;

cv::Vec3f rayOf(const Camera &camera, const cv::Point2f &pixel) {
  // The success flag is ignored on purpose: a fisheye pixel outside the valid field of view
  // still has a ray on its border, and scoring decides about such features.
  Eigen::Vector3d ray;
  camera.pixelToRay(Eigen::Vector2d(pixel.x, pixel.y), ray);
  return cv::Vec3f(float(ray.x()), float(ray.y()), float(ray.z()));
}

// rotation * ray with OpenCV's operations in its order (each row summed from zero), unrolled:
// the inlier test runs it for every point of every hypothesis.
cv::Vec3f rotate(const cv::Matx33f &rotation, const cv::Vec3f &ray) {
  cv::Vec3f rotated;
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i) {
    float sum = 0.f;
    sum += rotation(i, 0) * ray[0];
    sum += rotation(i, 1) * ray[1];
    sum += rotation(i, 2) * ray[2];
    rotated[i] = sum;
  }
  return rotated;
}

}  // namespace

cv::Matx33f rotationFromRays(const std::vector<cv::Vec3f> &previousRays,
                             const std::vector<cv::Vec3f> &currentRays,
                             const std::vector<std::size_t> &indices) {
  cv::Matx33f H = cv::Matx33f::zeros();
  for (std::size_t i : indices) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) H(r, c) += previousRays[i][r] * currentRays[i][c];
    }
  }
  cv::Matx31f w;
  cv::Matx33f u, vt;
  cv::SVD::compute(H, w, u, vt);
  cv::Matx33f R = vt.t() * u.t();
  if (cv::determinant(R) < 0) R = vt.t() * cv::Matx33f::diag(cv::Vec3f(1, 1, -1)) * u.t();
  return R;
}

bool TwoPointRotationRansac::isInlier(const cv::Matx33f &rotation, std::size_t k,
                                      const cv::Point2f &currentPixel,
                                      const Camera &currentCamera) const {
  const cv::Vec3f rotated = rotate(rotation, previousRays[k]);
  Eigen::Vector2d projected;
  if (!currentCamera.rayToPixel(Eigen::Vector3d(rotated[0], rotated[1], rotated[2]), projected)) {
    return false;
  }
  const float dx = currentPixel.x - float(projected.x());
  const float dy = currentPixel.y - float(projected.y());
  const double distanceSquared = double(dx) * double(dx) + double(dy) * double(dy);
  return double(thresholdSquared) >= distanceSquared;
}

cv::Matx33f TwoPointRotationRansac::doRansac2(const std::vector<cv::Point2f> &previous,
                                              const std::vector<cv::Point2f> &current,
                                              const Camera &previousCamera,
                                              const Camera &currentCamera,
                                              std::vector<Feature::Status> &mask,
                                              std::mt19937 &rng) {
  const std::size_t n = previous.size();
  if (n < 2 || current.size() != n) {
    throw std::invalid_argument("doRansac2 needs two equally long lists of at least two pixels");
  }
  previousRays.clear();
  currentRays.clear();
  previousRays.reserve(n);
  currentRays.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    previousRays.push_back(rayOf(previousCamera, previous[k]));
    currentRays.push_back(rayOf(currentCamera, current[k]));
  }

  // The inliers of a sampled rotation, counted only as long as it can still beat the best
  // count: a count that cannot exceed it changes neither the best pair nor the early stop.
  const auto countInliers = [&](const cv::Matx33f &rotation) {
    std::size_t count = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (count + (n - k) <= inlierCount) break;
      count += isInlier(rotation, k, current[k], currentCamera);
    }
    return count;
  };

  inlierCount = 0;
  std::size_t bestA = 0, bestB = 1;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    const std::size_t a = std::uint64_t(rng()) % std::uint64_t(n);
    const std::size_t b = std::uint64_t(rng()) % std::uint64_t(n);
    if (a == b) continue;
    sample = {a, b};
    const std::size_t count = countInliers(rotationFromRays(previousRays, currentRays, sample));
    if (count > inlierCount) {
      inlierCount = count;
      bestA = a;
      bestB = b;
    }
    if (count == n) break;
  }

  sample = {bestA, bestB};
  const cv::Matx33f sampled = rotationFromRays(previousRays, currentRays, sample);
  inliers.clear();
  for (std::size_t k = 0; k < n; ++k) {
    if (isInlier(sampled, k, current[k], currentCamera)) inliers.push_back(k);
  }
  const cv::Matx33f rotation =
      inliers.size() >= 2 ? rotationFromRays(previousRays, currentRays, inliers) : sampled;

  for (std::size_t k = 0; k < n; ++k) {
    mask.at(k) = isInlier(rotation, k, current[k], currentCamera) ? Feature::Status::OK
                                                                  : Feature::Status::RANSAC_OUTLIER;
  }
  return rotation;
}

}  // namespace tracker
