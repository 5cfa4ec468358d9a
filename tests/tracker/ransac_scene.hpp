#ifndef QUILVANE_TESTS_TRACKER_RANSAC_SCENE_HPP
#define QUILVANE_TESTS_TRACKER_RANSAC_SCENE_HPP

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include <opencv2/core/types.hpp>

#include "commandline/parameters.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/tracker.hpp"

// Tracked features of two consecutive frames of a pinhole stereo rig with a known motion and a
// known set of outliers, as the outlier rejection receives them.
namespace ransacscene {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr double FOCAL = 450.0;

inline std::shared_ptr<const tracker::Camera> pinholeCamera() {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsics.focalLengthY = FOCAL;
  intrinsics.principalPointX = 320.0;
  intrinsics.principalPointY = 240.0;
  intrinsics.distortionCoefficients = {0.0};
  return tracker::buildPinholeCamera(intrinsics, WIDTH, HEIGHT);
}

struct Motion {
  // Current first-camera coordinates = rotation * previous first-camera coordinates + translation.
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
};

inline Motion pureRotation() {
  return {Eigen::AngleAxisd(0.05, Eigen::Vector3d(0.3, 1.0, 0.1).normalized()).toRotationMatrix(),
          Eigen::Vector3d::Zero()};
}

inline Motion generalMotion() {
  return {Eigen::AngleAxisd(0.03, Eigen::Vector3d(0.2, 1.0, -0.1).normalized()).toRotationMatrix(),
          Eigen::Vector3d(0.4, 0.05, 0.1)};
}

struct Scene {
  std::shared_ptr<const tracker::Camera> camera = pinholeCamera();
  Motion motion;
  double baseline = 0.1;  // the second camera sits this far along the first camera's x axis
  std::vector<cv::Point2f> previous, current, previousSecond, currentSecond;
  std::vector<tracker::Feature::Status> statuses;  // all OK
  std::set<std::size_t> outliers;

  std::vector<const tracker::Camera *> monoCameras() const { return {camera.get(), camera.get()}; }
  std::vector<const tracker::Camera *> stereoCameras() const {
    return {camera.get(), camera.get(), camera.get(), camera.get()};
  }
  std::vector<const std::vector<cv::Point2f> *> monoPoints() const { return {&previous, &current}; }
  std::vector<const std::vector<cv::Point2f> *> stereoPoints() const {
    return {&previous, &current, &previousSecond, &currentSecond};
  }

  // Calibration whose cameras 0 and 1 form this rig.
  void calibrate(Parameters &parameters) const {
    parameters.calibration.cameras.resize(2);
    parameters.calibration.cameras[0].imuToCamera = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d second = Eigen::Matrix4d::Identity();
    second(0, 3) = -baseline;
    parameters.calibration.cameras[1].imuToCamera = second;
  }

  // Features whose status is OK.
  std::set<std::size_t> okFeatures() const {
    std::set<std::size_t> ok;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      if (statuses[i] == tracker::Feature::Status::OK) ok.insert(i);
    }
    return ok;
  }
  std::set<std::size_t> inliers() const {
    std::set<std::size_t> all;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      if (!outliers.count(i)) all.insert(i);
    }
    return all;
  }
};

inline cv::Point2f pixelOf(const Eigen::Vector3d &p) {
  return cv::Point2f(float(FOCAL * p.x() / p.z() + 320.0), float(FOCAL * p.y() / p.z() + 240.0));
}

inline bool insideImage(const Eigen::Vector3d &p) {
  if (!(p.z() > 0.1)) return false;
  const cv::Point2f pixel = pixelOf(p);
  return pixel.x > 5 && pixel.y > 5 && pixel.x < WIDTH - 5 && pixel.y < HEIGHT - 5;
}

// Points 2 to 10 units deep, seen in all four images. Features whose index k satisfies
// floor((k + 1) share) > floor(k share) are outliers: their current first-camera pixel moves by 15
// to 40 pixels, across the epipolar line when the motion translates.
inline Scene makeScene(const Motion &motion, int count, double outlierShare, unsigned seed = 1) {
  Scene scene;
  scene.motion = motion;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> px(10.0, WIDTH - 10.0), py(10.0, HEIGHT - 10.0);
  std::uniform_real_distribution<double> depth(2.0, 10.0), shift(15.0, 40.0), angle(0, 2 * M_PI);
  const Eigen::Vector3d second(scene.baseline, 0, 0);
  while (int(scene.previous.size()) < count) {
    const Eigen::Vector3d P = depth(random) * Eigen::Vector3d((px(random) - 320.0) / FOCAL,
                                                              (py(random) - 240.0) / FOCAL, 1);
    const Eigen::Vector3d Q = motion.rotation * P + motion.translation;
    if (!insideImage(P) || !insideImage(Q) || !insideImage(P - second) ||
        !insideImage(Q - second)) {
      continue;
    }
    const std::size_t k = scene.previous.size();
    cv::Point2f current = pixelOf(Q);
    if (std::floor((k + 1) * outlierShare) > std::floor(k * outlierShare)) {
      Eigen::Vector2d direction(std::cos(angle(random)), std::sin(angle(random)));
      if (motion.translation.norm() > 0) {
        // Across the epipolar line l = [t]x R x1 of the current image.
        const Eigen::Vector3d line =
            motion.translation.cross(motion.rotation * Eigen::Vector3d(P / P.z()));
        direction = line.head<2>().normalized();
      }
      const double length = shift(random);
      current += cv::Point2f(float(length * direction.x()), float(length * direction.y()));
      scene.outliers.insert(k);
    }
    scene.previous.push_back(pixelOf(P));
    scene.current.push_back(current);
    scene.previousSecond.push_back(pixelOf(P - second));
    scene.currentSecond.push_back(pixelOf(Q - second));
    scene.statuses.push_back(tracker::Feature::Status::OK);
  }
  return scene;
}

}  // namespace ransacscene

#endif
