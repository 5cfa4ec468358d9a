#include "tracker/ransac/absolute_pose.hpp"

#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

namespace tracker {
namespace {

class AbsolutePoseEstimator : public Estimator<FeatureCorrespondence2D3D, CalibratedAbsolutePose> {
 public:
  std::size_t SampleSize() const override { return 3; }

  bool EstimateModel(const std::vector<FeatureCorrespondence2D3D> &sample,
                     std::vector<CalibratedAbsolutePose> *models) const override {
    for (const CalibratedAbsolutePose &pose :
         absolutePosesFromThreePoints(sample[0], sample[1], sample[2])) {
      models->push_back(pose);
    }
    return !models->empty();
  }

  double Error(const FeatureCorrespondence2D3D &datum,
               const CalibratedAbsolutePose &pose) const override {
    return squaredReprojectionError(datum, pose);
  }
};

}  // namespace

std::vector<CalibratedAbsolutePose> absolutePosesFromThreePoints(
    const FeatureCorrespondence2D3D &first, const FeatureCorrespondence2D3D &second,
    const FeatureCorrespondence2D3D &third) {
  std::vector<CalibratedAbsolutePose> poses;
  std::vector<cv::Point3d> worldPoints;
  std::vector<cv::Point2d> features;
  for (const FeatureCorrespondence2D3D *c : {&first, &second, &third}) {
    if (!c->worldPoint.allFinite() || !c->feature.allFinite()) return poses;
    worldPoints.emplace_back(c->worldPoint.x(), c->worldPoint.y(), c->worldPoint.z());
    features.emplace_back(c->feature.x(), c->feature.y());
  }
  std::vector<cv::Mat> rotationVectors, translations;
  const int count = cv::solveP3P(worldPoints, features, cv::Matx33d::eye(), cv::noArray(),
                                 rotationVectors, translations, cv::SOLVEPNP_P3P);
  for (int i = 0; i < count; ++i) {
    cv::Matx33d rotationCv;
    cv::Rodrigues(rotationVectors[i], rotationCv);
    Eigen::Matrix3d rotation;
    Eigen::Vector3d translation;
    cv::cv2eigen(rotationCv, rotation);
    cv::cv2eigen(translations[i], translation);
    CalibratedAbsolutePose pose;
    pose.rotation = rotation;
    pose.position = -rotation.transpose() * translation;
    if (pose.rotation.allFinite() && pose.position.allFinite()) poses.push_back(pose);
  }
  return poses;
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
