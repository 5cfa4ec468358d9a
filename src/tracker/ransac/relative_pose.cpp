/*
 * Estimates the relative pose of two views from ray correspondences by RANSAC over five-point
 * samples. Each sample yields several essential matrices, and each of these is split into four
 * candidate motions, of which the one with the most sample points in front of both cameras is
 * kept. Candidates are then scored on all the data by the Sampson error of the essential matrix,
 * so the decomposed rotation and position do not affect the score.
 */
#include "tracker/ransac/relative_pose.hpp"

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>

#include "geometry/triangulation.hpp"

namespace tracker {
namespace {

class RelativePoseEstimator : public Estimator<FeatureCorrespondence, RelativePose> {
 public:
  std::size_t SampleSize() const override { return 5; }

  bool EstimateModel(const std::vector<FeatureCorrespondence> &sample,
                     std::vector<RelativePose> *models) const override {
    for (const Eigen::Matrix3d &essentialMatrix : essentialMatricesFromFivePoints(sample)) {
      RelativePose pose;
      pose.essentialMatrix = essentialMatrix;
      if (poseFromEssentialMatrix(essentialMatrix, sample, pose.rotation, pose.position)) {
        models->push_back(pose);
      }
    }
    // The RANSAC loop clears the list before each sample, so a non-empty list means that this
    // sample gave a model.
    return !models->empty();
  }

  double Error(const FeatureCorrespondence &datum, const RelativePose &pose) const override {
    return squaredSampsonError(pose.essentialMatrix, datum);
  }
};

// Correspondences in front of both cameras of one candidate motion.
int countInFront(const Eigen::Matrix3d &rotation, const Eigen::Vector3d &position,
                 const std::vector<FeatureCorrespondence> &correspondences) {
  // The motion maps x1 to x2 = R x1 + t, so its inverse has rotation R^T and translation -R^T t,
  // which is the position passed in.
  Eigen::Matrix4d secondToFirst = Eigen::Matrix4d::Identity();
  secondToFirst.topLeftCorner<3, 3>() = rotation.transpose();
  secondToFirst.block<3, 1>(0, 3) = position;
  int count = 0;
  Eigen::Vector3d point;
  for (const FeatureCorrespondence &c : correspondences) {
    if (odometry::triangulateTwoRays(c.feature1, c.feature2, secondToFirst, point)) ++count;
  }
  return count;
}

}  // namespace

std::vector<Eigen::Matrix3d> essentialMatricesFromFivePoints(
    const std::vector<FeatureCorrespondence> &fivePoints) {
  std::vector<Eigen::Matrix3d> solutions;
  std::vector<cv::Point2d> points1, points2;
  for (const FeatureCorrespondence &c : fivePoints) {
    if (!c.feature1.allFinite() || !c.feature2.allFinite()) return solutions;
    points1.emplace_back(c.feature1.x(), c.feature1.y());
    points2.emplace_back(c.feature2.x(), c.feature2.y());
  }
  // With more points OpenCV would run its own random sampling and return a single matrix, so other
  // counts give no solution.
  if (points1.size() != 5) return solutions;
  // With exactly five points OpenCV runs the minimal solver once and returns every solution,
  // stacked as 3x3 blocks; no random sampling is involved.
  const cv::Mat stacked =
      cv::findEssentialMat(points1, points2, cv::Mat::eye(3, 3, CV_64F), cv::RANSAC);
  // Ten solutions would arrive as 30 rows; an empty result has no rows and skips the loop.
  for (int block = 0; block + 3 <= stacked.rows; block += 3) {
    Eigen::Matrix3d essentialMatrix;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) essentialMatrix(r, c) = stacked.at<double>(block + r, c);
    }
    if (essentialMatrix.allFinite()) solutions.push_back(essentialMatrix);
  }
  return solutions;
}

bool poseFromEssentialMatrix(const Eigen::Matrix3d &essentialMatrix,
                             const std::vector<FeatureCorrespondence> &correspondences,
                             Eigen::Matrix3d &rotation, Eigen::Vector3d &position) {
  if (!essentialMatrix.allFinite()) return false;
  // E = U diag(1, 1, 0) V^T gives the rotations U W V^T, U W^T V^T and the translation +-u3
  // (Hartley and Zisserman, Result 9.19); U and V are made proper rotations first.
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(essentialMatrix,
                                              Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d U = svd.matrixU();
  Eigen::Matrix3d V = svd.matrixV();
  // The third singular value of an essential matrix is zero, so flipping the third column leaves
  // the product unchanged. With both determinants +1, and that of W also +1, the two products
  // below are rotations and not reflections.
  if (U.determinant() < 0) U.col(2) *= -1;
  if (V.determinant() < 0) V.col(2) *= -1;
  Eigen::Matrix3d W;
  W << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  const Eigen::Matrix3d rotations[2] = {U * W * V.transpose(), U * W.transpose() * V.transpose()};
  // A column of U has unit length, so the baseline length is not recovered and the position is
  // only a direction.
  const Eigen::Vector3d translation = U.col(2);

  int bestCount = 0;
  for (const Eigen::Matrix3d &candidateRotation : rotations) {
    for (double sign : {1.0, -1.0}) {
      const Eigen::Vector3d candidatePosition =
          -candidateRotation.transpose() * (sign * translation);
      const int count = countInFront(candidateRotation, candidatePosition, correspondences);
      // The strict comparison keeps the first of equal candidates and leaves the outputs untouched
      // when no candidate has a point in front.
      if (count > bestCount) {
        bestCount = count;
        rotation = candidateRotation;
        position = candidatePosition;
      }
    }
  }
  return bestCount > 0;
}

double squaredSampsonError(const Eigen::Matrix3d &essentialMatrix,
                           const FeatureCorrespondence &correspondence) {
  const Eigen::Vector3d x1 = correspondence.feature1.homogeneous();
  const Eigen::Vector3d x2 = correspondence.feature2.homogeneous();
  const Eigen::Vector3d line2 = essentialMatrix * x1;
  const Eigen::Vector3d line1 = essentialMatrix.transpose() * x2;
  const double algebraic = x2.dot(line2);
  // Dividing by the line normals cancels the scale of the matrix. For a pure x translation, x1 =
  // (0, 0, 1) and x2 = (0, 0.02, 1) give 0.0004 / (1 + 1) = 0.0002. When both normals vanish the
  // result is NaN or infinite, which the inlier test rejects.
  return algebraic * algebraic / (line2.head<2>().squaredNorm() + line1.head<2>().squaredNorm());
}

bool estimateRelativePose(const RansacParameters &parameters,
                          const std::vector<FeatureCorrespondence> &correspondences,
                          RelativePose *pose, RansacSummary *summary) {
  // The temporary estimator lasts until the whole call returns, so the reference held by the
  // Ransac object stays valid.
  return estimateWithRansac(parameters, RelativePoseEstimator(), correspondences, pose, summary);
}

}  // namespace tracker
