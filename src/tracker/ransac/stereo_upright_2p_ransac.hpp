#ifndef QUILVANE_TRACKER_RANSAC_STEREO_UPRIGHT_2P_RANSAC_HPP
#define QUILVANE_TRACKER_RANSAC_STEREO_UPRIGHT_2P_RANSAC_HPP

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "tracker/ransac/ransac.hpp"
#include "tracker/types/feature.hpp"

struct Parameters;

namespace tracker {

class Camera;
struct RansacResult;

// One stereo feature, expressed in the common frame of the upright prior.
struct UprightCorrespondence {
  Eigen::Vector3d modelPoint;   // A * P, P triangulated in the previous first-camera frame
  Eigen::Vector3d imageRay;     // B * r, r the ray in the current first-camera frame
  Eigen::Vector2d observation;  // (r.x / r.z, r.y / r.z)
};

// Maps a model point X to rotation * X + translation.
struct UprightPose {
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
};

// What is left of the motion once the prior has rotated both frames into a common one: a
// rotation about z and a translation, fixed by two correspondences.
class StereoUpright2pEstimator : public Estimator<UprightCorrespondence, UprightPose> {
 public:
  // currentRotation is B, the rotation of the current first-camera frame into the common frame.
  explicit StereoUpright2pEstimator(const Eigen::Matrix3d &currentRotation);

  std::size_t SampleSize() const override { return 2; }
  bool EstimateModel(const std::vector<UprightCorrespondence> &sample,
                     std::vector<UprightPose> *models) const override;
  // Squared distance in normalised image coordinates of the current first camera; not finite
  // when the point lands on the camera's image plane (z = 0).
  double Error(const UprightCorrespondence &datum, const UprightPose &pose) const override;

 private:
  const Eigen::Vector3d axis{0.0, 0.0, 1.0};
  Eigen::Matrix3d inverseCurrentRotation;
};

// Outlier rejection of a stereo tracker against a gravity-aligned two-point pose.
class StereoUpright2pRansac {
 public:
  // Reads the imuToCamera matrices of calibration cameras 0 and 1 (std::out_of_range when there
  // are fewer) and keeps its own generator seeded with ransacRngSeed.
  static std::unique_ptr<StereoUpright2pRansac> create(const Parameters &parameters);
  virtual ~StereoUpright2pRansac();

  // cameras and points: previous first camera, current first camera, previous second camera
  // (entry 3 is not read), index-aligned with the statuses. uprightPrior: two column-major 4x4
  // double matrices whose rotation blocks A (previous frame) and B (current frame) turn the
  // first-camera frames into the common frame. Every OK status ends as OK (inlier) or
  // RANSAC_OUTLIER. The result is reset to one entry per status and tagged STEREO_UPRIGHT_2P on
  // success. Returns whether a pose was found.
  virtual bool compute(const std::vector<const Camera *> &cameras,
                       const std::vector<const std::vector<cv::Point2f> *> &points,
                       const void *uprightPrior, std::vector<Feature::Status> &statuses,
                       RansacResult &result) = 0;
};

}  // namespace tracker

#endif
