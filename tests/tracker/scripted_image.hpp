#ifndef QUILVANE_TESTS_TRACKER_SCRIPTED_IMAGE_HPP
#define QUILVANE_TESTS_TRACKER_SCRIPTED_IMAGE_HPP

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "tracker/camera/camera.hpp"
#include "tracker/types/image.hpp"

namespace testsupport {

// A tracker image without pixels whose detections and flow a test scripts: detection returns
// `detections` and records its arguments; flow into this image moves every point by `motion`
// (given the source image) and fails the indices in `failures`; depth queries answer a value
// made from the pixel. The operations that need pixels throw.
class ScriptedImage : public tracker::TrackerImage {
 public:
  using Motion = std::function<cv::Point2f(const TrackerImage &source, const cv::Point2f &)>;

  ScriptedImage(int width, int height, std::shared_ptr<const tracker::Camera> camera,
                int cameraIndex = 0)
      : TrackerImage(width, height, cameraIndex), camera(std::move(camera)) {}

  void findKeypoints(const std::vector<cv::Point2f> &existing, int minDistance,
                     std::vector<cv::Point2f> &out) override {
    lastExisting = existing;
    lastMinDistance = minDistance;
    detectionCount++;
    out = detections;
  }

  void opticalFlow(TrackerImage &source, const std::vector<cv::Point2f> &from,
                   std::vector<cv::Point2f> &to, std::vector<tracker::Feature::Status> &status,
                   bool useInitialFlow, int) override {
    guidedFlowCount += useInitialFlow ? 1 : 0;
    to.clear();
    status.assign(from.size(), tracker::Feature::Status::OK);
    for (size_t i = 0; i < from.size(); ++i) {
      to.push_back(motion ? motion(source, from[i]) : from[i]);
      if (failures.count(i)) status[i] = tracker::Feature::Status::FLOW_FAILED;
    }
  }

  void computeStereoDisparity(TrackerImage &) override { disparityCount++; }
  bool hasStereoPointCloud() override { return pointCloudCount > 0; }
  const tracker::PointCloud &getStereoPointCloud() override {
    pointCloudCount++;
    return pointCloud;
  }
  // A depth that tells the pixel it was asked for.
  float getDepth(const cv::Point2f &pixel) override { return pixel.x + 1000.f * pixel.y; }
  accelerated::Image &getImage() override { unexpected(); }
  std::shared_ptr<const tracker::Camera> getCamera() override { return camera; }
  accelerated::Processor &getProcessor() override { unexpected(); }
  accelerated::Image::Factory &getImageFactory() override { unexpected(); }
  accelerated::operations::StandardFactory &getOperationsFactory() override { unexpected(); }
  void visualize(cv::Mat &, int) override { unexpected(); }
  const cv::Mat &getOpenCvImage() override { unexpected(); }

  std::shared_ptr<const tracker::Camera> camera;
  std::vector<cv::Point2f> detections;
  Motion motion;
  std::set<size_t> failures;

  std::vector<cv::Point2f> lastExisting;
  int lastMinDistance = -1;
  int detectionCount = 0;
  int guidedFlowCount = 0;
  int disparityCount = 0;
  int pointCloudCount = 0;
  tracker::PointCloud pointCloud;

 private:
  [[noreturn]] static void unexpected() {
    throw std::logic_error("the tracker called an operation this test does not script");
  }
};

// A pinhole camera with focal length f and the principal point at the image centre.
inline std::shared_ptr<const tracker::Camera> centredPinhole(int width, int height, double f) {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = f;
  intrinsics.focalLengthY = f;
  intrinsics.principalPointX = 0.5 * width;
  intrinsics.principalPointY = 0.5 * height;
  intrinsics.distortionCoefficients = {0};
  return tracker::buildPinholeCamera(intrinsics, width, height);
}

}  // namespace testsupport

#endif
