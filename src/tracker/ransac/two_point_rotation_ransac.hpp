#ifndef QUILVANE_TRACKER_RANSAC_TWO_POINT_ROTATION_RANSAC_HPP
#define QUILVANE_TRACKER_RANSAC_TWO_POINT_ROTATION_RANSAC_HPP

#include <cstddef>
#include <random>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "tracker/types/feature.hpp"

namespace tracker {

class Camera;

// The rotation (current ray ~ R * previous ray) that best maps the indexed previous rays onto
// the indexed current rays: Wahba's problem solved by SVD, in single precision.
cv::Matx33f rotationFromRays(const std::vector<cv::Vec3f> &previousRays,
                             const std::vector<cv::Vec3f> &currentRays,
                             const std::vector<std::size_t> &indices);

// Explains the motion of features between two frames by a pure camera rotation: random pairs of
// ray correspondences give candidate rotations, the one that reprojects the most features within
// the pixel threshold is refitted on its inliers, and every feature is marked by the refit.
class TwoPointRotationRansac {
 public:
  // previous and current hold n >= 2 index-aligned pixels (std::invalid_argument otherwise);
  // writes mask entries 0 to n - 1 (std::out_of_range when the mask is shorter). Draws two
  // outputs of the generator per attempt, at most 100 attempts. Returns the refit rotation.
  cv::Matx33f doRansac2(const std::vector<cv::Point2f> &previous,
                        const std::vector<cv::Point2f> &current, const Camera &previousCamera,
                        const Camera &currentCamera, std::vector<Feature::Status> &mask,
                        std::mt19937 &rng);

  // Inliers of the best sampled rotation of the last run (not recounted after the refit).
  std::size_t getInlierCount() const { return inlierCount; }
  // The rays of the last run's pixels, index-aligned with them.
  const std::vector<cv::Vec3f> &getPreviousRays() const { return previousRays; }
  const std::vector<cv::Vec3f> &getCurrentRays() const { return currentRays; }
  // Largest squared pixel distance of an inlier.
  void setThresholdSquared(float value) { thresholdSquared = value; }

 private:
  bool isInlier(const cv::Matx33f &rotation, std::size_t k, const cv::Point2f &currentPixel,
                const Camera &currentCamera) const;

  std::size_t inlierCount = 0;
  float thresholdSquared = 4.0f;
  // Scratch lists, kept so that their storage is reused from run to run.
  std::vector<cv::Vec3f> previousRays;
  std::vector<cv::Vec3f> currentRays;
  std::vector<std::size_t> inliers;
  std::vector<std::size_t> sample;
};

}  // namespace tracker

#endif
