#include "tracker/ransac/absolute_pose.hpp"

#include <Eigen/Geometry>
#include <limits>

namespace tracker {
namespace {

class AbsolutePoseEstimator : public Estimator<FeatureCorrespondence2D3D, CalibratedAbsolutePose> {
 public:
  std::size_t SampleSize() const override { return 3; }

  bool EstimateModel(const std::vector<FeatureCorrespondence2D3D> &sample,
                     std::vector<CalibratedAbsolutePose> *models) const override {
    ThreePointPoses poses;
    const int count = absolutePosesFromThreePoints(sample[0], sample[1], sample[2], &poses);
    models->insert(models->end(), poses.begin(), poses.begin() + count);
    return count > 0;
  }

  double Error(const FeatureCorrespondence2D3D &datum,
               const CalibratedAbsolutePose &pose) const override {
    return squaredReprojectionError(datum, pose);
  }
};

}  // namespace

int absolutePosesFromThreePoints(const FeatureCorrespondence2D3D &first,
                                 const FeatureCorrespondence2D3D &second,
                                 const FeatureCorrespondence2D3D &third, ThreePointPoses *poses) {
  const Eigen::Vector3d worldPoints[3] = {first.worldPoint, second.worldPoint, third.worldPoint};
  const Eigen::Vector3d rays[3] = {first.feature.homogeneous(), second.feature.homogeneous(),
                                   third.feature.homogeneous()};
  Eigen::Matrix3d rotations[MAX_THREE_POINT_POSES];
  Eigen::Vector3d positions[MAX_THREE_POINT_POSES];
  const int count = threePointPoses(worldPoints, rays, rotations, positions);
  for (int i = 0; i < count; ++i) {
    (*poses)[i].rotation = rotations[i];
    (*poses)[i].position = positions[i];
  }
  return count;
}

std::vector<CalibratedAbsolutePose> absolutePosesFromThreePoints(
    const FeatureCorrespondence2D3D &first, const FeatureCorrespondence2D3D &second,
    const FeatureCorrespondence2D3D &third) {
  ThreePointPoses poses;
  const int count = absolutePosesFromThreePoints(first, second, third, &poses);
  return {poses.begin(), poses.begin() + count};
}

double squaredReprojectionError(const FeatureCorrespondence2D3D &correspondence,
                                const CalibratedAbsolutePose &pose) {
  const Eigen::Vector3d p = pose.rotation * (correspondence.worldPoint - pose.position);
  if (!(p.z() > 0.0)) return std::numeric_limits<double>::infinity();
  return (p.head<2>() / p.z() - correspondence.feature).squaredNorm();
}

bool estimateCalibratedAbsolutePose(const RansacParameters &parameters,
                                    const std::vector<FeatureCorrespondence2D3D> &correspondences,
                                    CalibratedAbsolutePose *pose, RansacSummary *summary) {
  return estimateWithRansac(parameters, AbsolutePoseEstimator(), correspondences, pose, summary);
}

}  // namespace tracker
