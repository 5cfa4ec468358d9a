/*
 * Computes a stereo rectification once, in the constructor, and keeps the results for the getters.
 * The zoomed intrinsics and the first-to-second pose go into OpenCV's stereoRectify, which returns
 * a rotation and a projection per camera and a disparity matrix. Each rotation and projection pair
 * becomes a pinhole camera, while the disparity matrix is combined with the first rotation into
 * the reprojection matrix.
 */
#include "tracker/camera/stereo_rectification.hpp"

#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include "commandline/parameters.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/stereo_pair.hpp"

namespace tracker {
namespace {

// Zoom scales the focal lengths but not the principal point: at 0.5 a focal length of 400 becomes
// 200, which fits a wider view into the same image size.
cv::Mat zoomedCameraMatrix(const CameraIntrinsics &intrinsics, double zoom) {
  return (cv::Mat_<double>(3, 3) << intrinsics.focalLengthX * zoom, 0, intrinsics.principalPointX,
          0, intrinsics.focalLengthY * zoom, intrinsics.principalPointY, 0, 0, 1);
}

// Only the left 3x3 part of the projection is used. The fourth column, which holds the baseline
// term for the second camera, has no place in a camera that maps directions.
std::shared_ptr<const Camera> rectifiedCamera(const cv::Mat &projection,
                                              const cv::Mat &rectifyingRotation, int width,
                                              int height) {
  CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = projection.at<double>(0, 0);
  intrinsics.focalLengthY = projection.at<double>(1, 1);
  intrinsics.principalPointX = projection.at<double>(0, 2);
  intrinsics.principalPointY = projection.at<double>(1, 2);
  intrinsics.model = CameraModel::PINHOLE;
  Eigen::Matrix3d rotation;
  cv::cv2eigen(rectifyingRotation, rotation);
  // OpenCV's rotation turns unrectified coordinates into rectified ones; the camera needs the
  // opposite direction.
  const Eigen::Matrix3d rectifiedToCamera = rotation.transpose();
  return buildPinholeCamera(intrinsics, width, height, &rectifiedToCamera);
}

class StereoRectificationImplementation final : public StereoRectification {
 public:
  StereoRectificationImplementation(int width, int height, const CameraIntrinsics &firstCamera,
                                    const CameraIntrinsics &secondCamera,
                                    const Parameters &parameters) {
    // Both matrices are filled even without useStereo: a zero camera matrix would only make
    // the rectification meaningless.
    const double zoom = parameters.tracker.rectificationZoom;
    const cv::Mat firstMatrix = zoomedCameraMatrix(firstCamera, zoom);
    const cv::Mat secondMatrix = zoomedCameraMatrix(secondCamera, zoom);

    // stereoRectify expects the pose that takes first-camera coordinates to second-camera ones;
    // the opposite transform would reverse the baseline.
    const Eigen::Matrix4d firstToSecond = firstToSecondCamera(parameters);
    cv::Mat rotation, translation;
    // The blocks are copied into plain matrices because eigen2cv takes those, not block
    // expressions.
    cv::eigen2cv(Eigen::Matrix3d(firstToSecond.topLeftCorner<3, 3>()), rotation);
    cv::eigen2cv(Eigen::Vector3d(firstToSecond.block<3, 1>(0, 3)), translation);

    const cv::Mat noDistortion = cv::Mat::zeros(1, 5, CV_64F);
    cv::Mat firstRotation, secondRotation, firstProjection, secondProjection, q;
    // CALIB_ZERO_DISPARITY gives both rectified cameras the same principal point, so a point at
    // infinity has disparity 0.
    cv::stereoRectify(firstMatrix, noDistortion, secondMatrix, noDistortion,
                      cv::Size(width, height), rotation, translation, firstRotation, secondRotation,
                      firstProjection, secondProjection, q, cv::CALIB_ZERO_DISPARITY, -1,
                      cv::Size(0, 0));

    Eigen::Matrix4d disparityToRectified;
    cv::cv2eigen(q, disparityToRectified);
    Eigen::Matrix3d firstRotationEigen;
    cv::cv2eigen(firstRotation, firstRotationEigen);
    // Points come out in the first camera's unrectified frame.
    Eigen::Matrix4d rectifiedToFirst = Eigen::Matrix4d::Identity();
    // The transpose undoes the first camera's rectifying rotation. The last row stays that of the
    // identity, so W passes through unchanged and the division by it still comes last.
    rectifiedToFirst.topLeftCorner<3, 3>() = firstRotationEigen.transpose();
    reprojectionMatrix = rectifiedToFirst * disparityToRectified;

    rectifiedCameras[0] = rectifiedCamera(firstProjection, firstRotation, width, height);
    rectifiedCameras[1] = rectifiedCamera(secondProjection, secondRotation, width, height);
  }

  // The pointers share ownership, so the cameras may outlive this object.
  std::array<std::shared_ptr<const Camera>, 2> getRectifiedCameras() const override {
    return rectifiedCameras;
  }

  Eigen::Matrix4d getReprojectionMatrix() const override { return reprojectionMatrix; }

  // The fixed-size matrix member can need stricter alignment than plain new provides before C++17;
  // make_unique allocates through this operator.
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW

 private:
  Eigen::Matrix4d reprojectionMatrix = Eigen::Matrix4d::Identity();
  std::array<std::shared_ptr<const Camera>, 2> rectifiedCameras;
};

}  // namespace

StereoRectification::~StereoRectification() = default;

std::unique_ptr<StereoRectification> StereoRectification::create(
    int width, int height, const CameraIntrinsics &firstCamera,
    const CameraIntrinsics &secondCamera, const Parameters &parameters) {
  return std::make_unique<StereoRectificationImplementation>(width, height, firstCamera,
                                                             secondCamera, parameters);
}

}  // namespace tracker
