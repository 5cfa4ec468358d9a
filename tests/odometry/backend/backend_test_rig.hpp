#ifndef QUILVANE_TESTS_ODOMETRY_BACKEND_BACKEND_TEST_RIG_HPP
#define QUILVANE_TESTS_ODOMETRY_BACKEND_BACKEND_TEST_RIG_HPP

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "commandline/parameters.hpp"
#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/frames/image_pretracked.hpp"
#include "tracker/types/image.hpp"
#include "views/records/frame_visualization_data.hpp"

// A rig for the back end's unit tests, in closed form: the IMU keeps the world's orientation
// (camera 0 looks straight down at a floor of points 2 m below), or turns about the vertical at a
// constant rate, and moves along p(t) = (1 - cos(w t))^2 / 2 (amplitude), which starts at rest
// and without acceleration, so that the first accelerometer reading shows gravity alone, plus an
// optional vibration; the readings are exact unless the test asks for white noise or biases.
// Frames carry the exact pixels of the floor points as pre-tracked features (id = point index
// + 1), unless the test moves some of them. A rig `still` until some time stays at the origin
// until then. With a side camera, its features come as a further image of every frame.
namespace backendtest {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;
constexpr double FOCAL_LENGTH = 400.0;
constexpr double IMU_RATE = 200.0;
constexpr double FRAME_RATE = 30.0;

// Settings for mono pre-tracked frames of the rig; the tests change what they exercise.
inline Parameters rigParameters() {
  Parameters parameters;
  parameters.tracker.focalLength = FOCAL_LENGTH;
  parameters.tracker.principalPointX = 0.5 * (WIDTH - 1);
  parameters.tracker.principalPointY = 0.5 * (HEIGHT - 1);
  parameters.tracker.useStereo = false;
  parameters.finalizeCameraParameters();
  return parameters;
}

// A tracker image of a given camera index that forwards to the image of another camera index
// (pre-tracked images are all of camera 0).
class IndexedImage : public tracker::TrackerImage {
 public:
  IndexedImage(std::unique_ptr<tracker::TrackerImage> image, int cameraIndex)
      : TrackerImage(image->width, image->height, cameraIndex), image(std::move(image)) {}

  void findKeypoints(const std::vector<cv::Point2f> &existing, int minDistance,
                     std::vector<cv::Point2f> &out) override {
    image->findKeypoints(existing, minDistance, out);
  }
  void opticalFlow(TrackerImage &previous, const std::vector<cv::Point2f> &from,
                   std::vector<cv::Point2f> &to, std::vector<tracker::Feature::Status> &status,
                   bool useInitialFlow, int maxIterations) override {
    image->opticalFlow(*dynamic_cast<IndexedImage &>(previous).image, from, to, status,
                       useInitialFlow, maxIterations);
  }
  void computeStereoDisparity(TrackerImage &second) override {
    image->computeStereoDisparity(second);
  }
  bool hasStereoPointCloud() override { return image->hasStereoPointCloud(); }
  const tracker::PointCloud &getStereoPointCloud() override { return image->getStereoPointCloud(); }
  float getDepth(const cv::Point2f &pixel) override { return image->getDepth(pixel); }
  accelerated::Image &getImage() override { return image->getImage(); }
  std::shared_ptr<const tracker::Camera> getCamera() override { return image->getCamera(); }
  accelerated::Processor &getProcessor() override { return image->getProcessor(); }
  accelerated::Image::Factory &getImageFactory() override { return image->getImageFactory(); }
  accelerated::operations::StandardFactory &getOperationsFactory() override {
    return image->getOperationsFactory();
  }
  void visualize(cv::Mat &target, int kind) override { image->visualize(target, kind); }
  const cv::Mat &getOpenCvImage() override { return image->getOpenCvImage(); }

 private:
  const std::unique_ptr<tracker::TrackerImage> image;
};

class TestRig {
 public:
  explicit TestRig(const Parameters &parameters, unsigned seed = 3)
      : parameters(parameters),
        factory(tracker::createPretrackedImageFactory(parameters)),
        sideFactory(tracker::createPretrackedImageFactory(parameters)) {
    camera = tracker::buildCamera(parameters.calibration.cameras[0].intrinsics, parameters.tracker,
                                  WIDTH, HEIGHT);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> x(-4.0, 6.0), y(-4.0, 5.0), z(-0.3, 0.3);
    for (int i = 0; i < 1500; ++i) points.emplace_back(x(rng), y(rng), -2.0 + z(rng));
  }

  double stillUntil = 0.0;
  // No frames before this time.
  double framesFrom = 0.0;
  // Added to every time given to the driver (an input clock that does not start at zero).
  double timeOrigin = 0.0;
  // Added to the frame times only (a camera clock running late).
  double frameTimeOffset = 0.0;
  // With a rate, GNSS fixes of the rig's position in east-north-up: worldToEnu applied to the
  // true position, with a variance of 1 cm^2 per axis.
  double gnssRate = 0.0;
  Eigen::Isometry3d worldToEnu = Eigen::Isometry3d::Identity();
  double angularFrequency = 1.0;
  Eigen::Vector3d amplitude = Eigen::Vector3d(1.0, 0.6, 0.2);
  // A shake along (1, -1, 0) of this many metres at 7 Hz while moving, as a hand-held rig has.
  double vibration = 0.0;
  // Standard deviations of the white noise of the readings.
  double accelerometerNoise = 0.0;
  double gyroscopeNoise = 0.0;
  // Constant biases of the readings.
  Eigen::Vector3d accelerometerBias = Eigen::Vector3d::Zero();
  Eigen::Vector3d gyroscopeBias = Eigen::Vector3d::Zero();
  // The rig turns about the vertical at this rate (rad/s) from time 0.
  double yawRate = 0.0;
  // Camera 0's features to leave out of frames (lost tracks), by point id.
  std::function<bool(double t, int id)> hideFeature;
  // Moves the pixel of camera 0's features (points that move, or a tracker's mistakes).
  std::function<void(double t, tracker::Feature &feature)> moveFeature;
  // A camera index of 2 or more: that camera of the calibration also sees the floor.
  int sideCamera = 0;

  // IMU-to-world rotation.
  Eigen::Matrix3d orientation(double t) const {
    return Eigen::AngleAxisd(yawRate * t, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  }

  Eigen::Vector3d position(double t) const {
    const double s = std::max(0.0, t - stillUntil);
    const double c = std::cos(angularFrequency * s);
    return 0.5 * (1.0 - c) * (1.0 - c) * amplitude +
           vibration * (1.0 - std::cos(VIBRATION_FREQUENCY * s)) * VIBRATION_AXIS;
  }
  Eigen::Vector3d acceleration(double t) const {
    if (t < stillUntil) return Eigen::Vector3d::Zero();
    const double s = t - stillUntil;
    const double w = angularFrequency;
    const double c = std::cos(w * s);
    const double v = VIBRATION_FREQUENCY;
    return w * w * (std::sin(w * s) * std::sin(w * s) + c - c * c) * amplitude +
           vibration * v * v * std::cos(v * s) * VIBRATION_AXIS;
  }
  Eigen::Vector3d specificForce(double t) const {
    return acceleration(t) + Eigen::Vector3d(0.0, 0.0, parameters.odometry.gravity);
  }

  // The features a camera of the calibration sees.
  std::vector<tracker::Feature> features(double t, int cameraIndex = 0) const {
    const Eigen::Matrix4d &imuToCamera = parameters.calibration.cameras.at(cameraIndex).imuToCamera;
    const Eigen::Matrix3d worldToImu = orientation(t).transpose();
    std::vector<tracker::Feature> out;
    for (size_t i = 0; i < points.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      if (cameraIndex == 0 && hideFeature && hideFeature(t, id)) continue;
      const Eigen::Vector3d inImu = worldToImu * (points[i] - position(t));
      const Eigen::Vector3d inCamera =
          imuToCamera.topLeftCorner<3, 3>() * inImu + imuToCamera.block<3, 1>(0, 3);
      Eigen::Vector2d pixel;
      if (!camera->rayToPixel(inCamera, pixel)) continue;
      tracker::Feature feature;
      feature.id = id;
      feature.pixel = cv::Point2f(static_cast<float>(pixel.x()), static_cast<float>(pixel.y()));
      if (cameraIndex == 0 && moveFeature) moveFeature(t, feature);
      if (feature.pixel.x < 1 || feature.pixel.y < 1 || feature.pixel.x > WIDTH - 2 ||
          feature.pixel.y > HEIGHT - 2) {
        continue;
      }
      out.push_back(feature);
    }
    return out;
  }

  std::unique_ptr<tracker::TrackerImage> frame(double t) {
    return factory->create(WIDTH, HEIGHT, features(t), camera);
  }
  std::unique_ptr<tracker::TrackerImage> sideFrame(double t) {
    return std::make_unique<IndexedImage>(
        sideFactory->create(WIDTH, HEIGHT, features(t, sideCamera), camera), sideCamera);
  }

  // Gives the driver the rig's samples of [from, to) in time order and steps it after every
  // gyroscope sample as the engine does; `onOutput` gets every reported output.
  void run(odometry::OdometryDriver &driver, double from, double to,
           const std::function<void(const odometry::BackendOutput &)> &onOutput = {}) {
    const long firstImu = std::lround(std::ceil(from * IMU_RATE - 1e-9));
    const long lastImu = std::lround(std::ceil(to * IMU_RATE - 1e-9));
    long nextFrame = std::lround(std::ceil(std::max(from, framesFrom) * FRAME_RATE - 1e-9));
    for (long k = firstImu; k < lastImu; ++k) {
      const double t = k / IMU_RATE;
      while (nextFrame / FRAME_RATE <= t) {
        const double frameTime = nextFrame / FRAME_RATE;
        std::unique_ptr<tracker::TrackerImage> image = frame(frameTime);
        std::unique_ptr<views::FrameVisualizationData> visualization;
        if (withVisualization) {
          visualization = std::make_unique<views::FrameVisualizationData>();
        }
        const double inputTime = timeOrigin + frameTime + frameTimeOffset;
        if (sideCamera >= 2) {
          std::unique_ptr<tracker::TrackerImage> noSecondImage;
          std::vector<std::unique_ptr<tracker::TrackerImage>> further;
          further.push_back(sideFrame(frameTime));
          driver.addFrames(inputTime, static_cast<int>(nextFrame), image, noSecondImage, further,
                           visualization);
        } else {
          driver.addFrame(inputTime, static_cast<int>(nextFrame), image, visualization);
        }
        ++nextFrame;
      }
      if (gnssRate > 0.0 && k % std::lround(IMU_RATE / gnssRate) == 0) {
        driver.addGnss(timeOrigin + t, worldToEnu * position(t),
                       1e-4 * Eigen::Matrix3d::Identity());
      }
      const Eigen::Matrix3d worldToImu = orientation(t).transpose();
      driver.addAcc(timeOrigin + t, worldToImu * specificForce(t) + accelerometerBias +
                                        accelerometerNoise * whiteNoise());
      driver.addGyro(timeOrigin + t, Eigen::Vector3d(0.0, 0.0, yawRate) + gyroscopeBias +
                                         gyroscopeNoise * whiteNoise());
      step(driver, onOutput);
    }
  }

  // Steps until nothing is left to process, as the engine's processing job does.
  static int step(odometry::OdometryDriver &driver,
                  const std::function<void(const odometry::BackendOutput &)> &onOutput = {}) {
    using Step = odometry::OdometryDriver::StepResult;
    int outputs = 0;
    for (;;) {
      const Step result = driver.processNextSample();
      if (result == Step::NOTHING_TO_PROCESS) return outputs;
      if (result == Step::OUTPUT_READY) {
        ++outputs;
        if (onOutput) onOutput(driver.getOutput());
      }
    }
  }

  Eigen::Vector3d whiteNoise() {
    return Eigen::Vector3d(normal(noise), normal(noise), normal(noise));
  }

  static constexpr double VIBRATION_FREQUENCY = 2.0 * M_PI * 7.0;
  inline static const Eigen::Vector3d VIBRATION_AXIS = Eigen::Vector3d(1, -1, 0).normalized();

  bool withVisualization = false;
  std::mt19937 noise{11};
  std::normal_distribution<double> normal;
  const Parameters &parameters;
  std::shared_ptr<const tracker::Camera> camera;
  std::unique_ptr<tracker::PretrackedImageFactory> factory;
  std::unique_ptr<tracker::PretrackedImageFactory> sideFactory;
  std::vector<Eigen::Vector3d> points;
};

}  // namespace backendtest

#endif
