#ifndef QUILVANE_TESTS_TRACKER_SCENE_RUN_HPP
#define QUILVANE_TESTS_TRACKER_SCENE_RUN_HPP

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <utility>

#include <opencv2/core.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "tools/simulation/ellipsoid_room.hpp"
#include "tools/simulation/renderer.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/frames/image_plain.hpp"
#include "tracker/frames/image_rgbd.hpp"
#include "tracker/tracker.hpp"

namespace testsupport {

using simulation::CameraPose;

// How the frames reach the tracker: one camera, a stereo pair, or one camera with a depth
// image (a stereo pair with a virtual second camera).
enum class Input { MONO, STEREO, COLOUR_AND_DEPTH };

inline const char *inputName(Input input) {
  switch (input) {
    case Input::MONO:
      return "Mono";
    case Input::STEREO:
      return "Stereo";
    default:
      return "ColourAndDepth";
  }
}

// Names the case in test listings instead of printing its bytes.
inline void PrintTo(Input input, std::ostream *os) { *os << inputName(input); }

// The pixels of one frame of a scene run: the first camera's grey image and, by the input
// kind, the second camera's image or the depth in metres along the optical axis.
struct SceneFrame {
  cv::Mat first;
  cv::Mat secondOrDepth;
};

// Renders a textured room along a camera path and runs one tracker on it through the tracker
// images, as the engine does. The flow statuses of every frame are kept in the output
// (FAILURES visualisation); the flow is unguided.
class SceneRun {
 public:
  static constexpr double BASELINE = 0.1;  // metres, along the first camera's x axis

  explicit SceneRun(Input input, int width = 640, int height = 400)
      : input(input),
        stereo(input != Input::MONO),
        width(width),
        height(height),
        room(simulation::ellipsoidRoom()) {
    const tracker::CameraIntrinsics intrinsics =
        simulation::centredPinholeIntrinsics(width, height);
    camera = tracker::buildPinholeCamera(intrinsics, width, height);
    renderer = std::make_unique<simulation::Renderer>(camera);
    // The IMU frame is the first camera's; the second camera, real or virtual, sits BASELINE to
    // its right.
    CameraCalibration first, second;
    first.imuToCamera = Eigen::Matrix4d::Identity();
    first.intrinsics = intrinsics;
    second.imuToCamera = Eigen::Matrix4d::Identity();
    second.imuToCamera(0, 3) = -BASELINE;
    second.intrinsics = intrinsics;
    parameters.calibration.cameras = {first, second};
    parameters.tracker.saveOpticalFlow = odometry::OpticalFlowVisualization::FAILURES;
  }

  SceneFrame render(const CameraPose &pose) const {
    SceneFrame frame;
    const bool depth = input == Input::COLOUR_AND_DEPTH;
    frame.first = renderer->render(room, pose, depth ? &frame.secondOrDepth : nullptr);
    if (input == Input::STEREO) {
      frame.secondOrDepth = renderer->render(room, pose.shiftedAlongX(BASELINE));
    }
    return frame;
  }

  void step(const CameraPose &pose, double time) { track(render(pose), time); }

  // Tracker images of the frame, made by the factory of the input kind.
  std::pair<std::unique_ptr<tracker::TrackerImage>, std::unique_ptr<tracker::TrackerImage>>
  makeImages(const SceneFrame &pixels) {
    prepare();
    auto firstFrame = accelerated::opencv::ref(pixels.first, true);
    std::pair<std::unique_ptr<tracker::TrackerImage>, std::unique_ptr<tracker::TrackerImage>>
        images;
    if (input == Input::STEREO) {
      auto secondFrame = accelerated::opencv::ref(pixels.secondOrDepth, true);
      images = imageFactory->createStereo(*firstFrame, *secondFrame, camera, camera);
    } else if (input == Input::COLOUR_AND_DEPTH) {
      cv::Mat depth;
      pixels.secondOrDepth.convertTo(depth, CV_16U, 1.0 / DEPTH_SCALE);
      auto depthFrame = accelerated::opencv::ref(depth);
      images = depthFactory->create(camera, *firstFrame, *depthFrame, DEPTH_SCALE);
    } else {
      images.first = imageFactory->create(*firstFrame, camera, 0);
    }
    return images;
  }

  void track(const SceneFrame &pixels, double time) {
    auto images = makeImages(pixels);
    tracker::TrackerInput frame;
    frame.time = time;
    frame.predictor = &predictor;
    frame.image = std::move(images.first);
    frame.secondImage = std::move(images.second);
    frame.wantRotationInliers = wantRotationInliers;
    tracker->processFrame(frame, output);
  }

  // The scene point seen at a pixel, and the plane it lies on (RayHit::SHELL for the wall).
  Eigen::Vector3d pointAt(const Eigen::Vector2d &pixel, const CameraPose &pose,
                          int *plane = nullptr) const {
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    EXPECT_TRUE(renderer->pointAt(room, pose, pixel, point, plane));
    return point;
  }

  Eigen::Vector2d project(const Eigen::Vector3d &point, const CameraPose &pose) const {
    Eigen::Vector2d pixel(-1, -1);
    EXPECT_TRUE(camera->rayToPixel(pose.worldToCamera(point), pixel));
    return pixel;
  }

  // Starts over with a new tracker and new image factories, as a new engine would.
  void restart() {
    // The tracker holds images, which must go before the factories that made them.
    tracker.reset();
    imageFactory.reset();
    depthFactory.reset();
    counter = 0;
    output = tracker::TrackerOutput();
  }

  const Input input;
  const bool stereo;
  const int width, height;
  simulation::World room;
  Parameters parameters;
  std::shared_ptr<const tracker::Camera> camera;
  std::unique_ptr<simulation::Renderer> renderer;
  int counter = 0;
  tracker::TrackerOutput output;
  // Whether the frames ask for the rotation fit's tracks.
  bool wantRotationInliers = true;

 private:
  static constexpr double DEPTH_SCALE = 0.001;  // millimetres

  void prepare() {
    if (tracker) return;
    if (input == Input::COLOUR_AND_DEPTH) {
      depthFactory = tracker::createRgbdImageFactory(*queue, *hostImages, *operations, parameters);
    } else {
      imageFactory = tracker::createImageFactory(*queue, *hostImages, *operations, parameters);
    }
    tracker = tracker::Tracker::create(parameters, counter);
  }

  std::unique_ptr<accelerated::Queue> queue = accelerated::Processor::createQueue();
  std::unique_ptr<accelerated::Image::Factory> hostImages =
      accelerated::cpu::Image::createFactory();
  std::unique_ptr<accelerated::cpu::operations::Factory> operations =
      accelerated::cpu::operations::createFactory(*queue);
  std::unique_ptr<tracker::TrackerImageFactory> imageFactory;
  std::unique_ptr<tracker::RgbdImageFactory> depthFactory;
  std::unique_ptr<tracker::Tracker> tracker;
  tracker::FlowPredictor predictor;  // empty: the flow is unguided
};

}  // namespace testsupport

#endif
