#include "tracker/features/lucas_kanade_flow.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "tools/simulation/ellipsoid_room.hpp"
#include "tools/simulation/renderer.hpp"
#include "tracker/camera/camera.hpp"
#include "../tracker_test_support.hpp"

namespace {

using Points = std::vector<cv::Point2f>;
using Settings = tracker::LucasKanadeFlow::Settings;

constexpr int WIDTH = 640, HEIGHT = 400;
constexpr double BASELINE = 0.1;  // metres between the stereo cameras

// The tracker's defaults.
Settings trackerSettings() {
  Settings settings;
  settings.window = 31;
  settings.maxLevel = 3;
  settings.maxIterations = 20;
  settings.epsilon = 0.03;
  settings.minEigThreshold = 0.001;
  return settings;
}

// Without derivatives, the levels alone, as the tracker passes the target of a flow.
std::vector<cv::Mat> pyramidOf(const cv::Mat &image, const Settings &settings,
                               bool withDerivatives = true) {
  std::vector<cv::Mat> pyramid;
  cv::buildOpticalFlowPyramid(image, pyramid, cv::Size(settings.window, settings.window),
                              settings.maxLevel, withDerivatives, cv::BORDER_REFLECT_101,
                              cv::BORDER_CONSTANT, true);
  return pyramid;
}

// A grid over the image and a band around it (points near and past every border), and the
// corners a tracker would pick.
Points testPoints(const cv::Mat &image, float step) {
  Points points;
  for (float y = -24.f; y < HEIGHT + 24.f; y += step) {
    for (float x = -24.f; x < WIDTH + 24.f; x += step * 1.1f) points.emplace_back(x, y);
  }
  Points corners;
  cv::goodFeaturesToTrack(image, corners, 200, 0.01, 12);
  points.insert(points.end(), corners.begin(), corners.end());
  return points;
}

// Compares the flow with OpenCV's on one pair of images: every position and status equal.
struct Comparison {
  int points = 0, lost = 0, different = 0;
  std::string firstDifference;
};

void compare(const std::vector<cv::Mat> &previous, const std::vector<cv::Mat> &current,
             const Points &from, const Points *guesses, const Settings &settings,
             Comparison &result, bool wideVectors = true) {
  Points expected, actual;
  if (guesses) expected = actual = *guesses;
  std::vector<std::uint8_t> expectedStatus, actualStatus;
  const cv::Size window(settings.window, settings.window);
  cv::calcOpticalFlowPyrLK(previous, current, from, expected, expectedStatus, cv::noArray(),
                           window, settings.maxLevel,
                           cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                            settings.maxIterations, settings.epsilon),
                           settings.useInitialFlow ? cv::OPTFLOW_USE_INITIAL_FLOW : 0,
                           settings.minEigThreshold);
  ASSERT_TRUE(tracker::LucasKanadeFlow::reproduces(previous, current, settings));
  tracker::LucasKanadeFlow flow(wideVectors);
  flow.compute(previous, current, from, actual, actualStatus, settings);
  ASSERT_EQ(actual.size(), from.size());
  ASSERT_EQ(actualStatus.size(), from.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    result.points++;
    if (!expectedStatus[i]) result.lost++;
    // Bit for bit, lost points included (their positions are OpenCV's last iterate).
    const bool same = actualStatus[i] == expectedStatus[i] && actual[i].x == expected[i].x &&
                      actual[i].y == expected[i].y;
    if (same) continue;
    if (result.different++ == 0) {
      result.firstDifference = "point (" + std::to_string(from[i].x) + ", " +
                               std::to_string(from[i].y) + "): (" + std::to_string(actual[i].x) +
                               ", " + std::to_string(actual[i].y) + ") status " +
                               std::to_string(actualStatus[i]) + ", OpenCV (" +
                               std::to_string(expected[i].x) + ", " +
                               std::to_string(expected[i].y) + ") status " +
                               std::to_string(expectedStatus[i]);
    }
  }
}

// Frames of the textured room: the first camera along the pan and the hovering paths, and its
// stereo partner.
class LucasKanadeFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const tracker::CameraIntrinsics intrinsics =
        simulation::centredPinholeIntrinsics(WIDTH, HEIGHT);
    const std::shared_ptr<const tracker::Camera> camera =
        tracker::buildPinholeCamera(intrinsics, WIDTH, HEIGHT);
    const simulation::Renderer renderer(camera);
    const simulation::World room = simulation::ellipsoidRoom();
    frames = new std::vector<cv::Mat>();
    secondFrames = new std::vector<cv::Mat>();
    for (int frame = 0; frame < FRAMES; ++frame) {
      // Every fourth frame of the pan (fast motion), every frame of the hovering path.
      const simulation::CameraPose pose = frame < FRAMES / 2
                                              ? simulation::ellipsoidRoomCameraPose(4 * frame)
                                              : simulation::ellipsoidRoomHoveringPose(frame);
      frames->push_back(renderer.render(room, pose));
      secondFrames->push_back(renderer.render(room, pose.shiftedAlongX(BASELINE)));
    }
    // A flat patch, where the window's gradients vanish and points are lost.
    (*frames)[1](cv::Rect(300, 150, 80, 60)).setTo(90);
  }
  static void TearDownTestSuite() {
    delete frames;
    delete secondFrames;
  }

  // Flow between consecutive frames (pan, hovering) and from each frame into its stereo partner,
  // the partner's pyramid without derivatives.
  static Comparison compareOverFrames(const Settings &settings, float step, bool wideVectors) {
    Comparison result;
    for (int frame = 0; frame + 1 < FRAMES; ++frame) {
      if (frame + 1 == FRAMES / 2) continue;  // the pan ends there
      const cv::Mat &image = (*frames)[std::size_t(frame)];
      const std::vector<cv::Mat> previous = pyramidOf(image, settings);
      const Points from = testPoints(image, step);
      compare(previous, pyramidOf((*frames)[std::size_t(frame + 1)], settings), from, nullptr,
              settings, result, wideVectors);
      compare(previous, pyramidOf((*secondFrames)[std::size_t(frame)], settings, false), from,
              nullptr,
              settings, result, wideVectors);
    }
    return result;
  }

  static constexpr int FRAMES = 8;
  static inline std::vector<cv::Mat> *frames = nullptr, *secondFrames = nullptr;
};

// Both vector widths: the 128-bit path is the one of processors without AVX2.
TEST_F(LucasKanadeFlowTest, SameAsOpenCvWithTheTrackerSettings) {
  for (const bool wideVectors : {true, false}) {
    const Comparison result = compareOverFrames(trackerSettings(), 14.f, wideVectors);
    EXPECT_EQ(result.different, 0) << "wide " << wideVectors << ": " << result.firstDifference;
    // The points include lost ones (past the borders, on the flat patch) and many tracked ones.
    EXPECT_GT(result.lost, result.points / 20);
    EXPECT_GT(result.points - result.lost, result.points / 2);
  }
}

TEST_F(LucasKanadeFlowTest, SameAsOpenCvWithOtherWindowsLevelsAndCriteria) {
  // Windows without a tail (8, 16) and with tails of every kind, no pyramid, few iterations,
  // no epsilon, a high eigenvalue threshold.
  struct Case {
    int window, maxLevel, maxIterations;
    double epsilon, minEigThreshold;
  };
  const Case cases[] = {{8, 2, 20, 0.03, 0.001},   {16, 3, 30, 0.01, 0.0001},
                        {13, 1, 10, 0.03, 0.001},  {21, 0, 20, 0.03, 0.001},
                        {31, 3, 3, 0.0, 0.001},    {25, 4, 20, 0.1, 0.01},
                        {45, 2, 20, 0.03, 0.0005}};
  for (const Case &c : cases) {
    Settings settings;
    settings.window = c.window;
    settings.maxLevel = c.maxLevel;
    settings.maxIterations = c.maxIterations;
    settings.epsilon = c.epsilon;
    settings.minEigThreshold = c.minEigThreshold;
    for (const bool wideVectors : {true, false}) {
      const Comparison result = compareOverFrames(settings, 29.f, wideVectors);
      EXPECT_EQ(result.different, 0)
          << "window " << c.window << ", wide " << wideVectors << ": " << result.firstDifference;
    }
  }
}

TEST_F(LucasKanadeFlowTest, SameAsOpenCvFromInitialGuesses) {
  Settings settings = trackerSettings();
  settings.useInitialFlow = true;
  Comparison result;
  cv::RNG random(3);
  for (int frame = 0; frame < FRAMES; ++frame) {
    const cv::Mat &image = (*frames)[std::size_t(frame)];
    const Points from = testPoints(image, 17.f);
    // Guesses near the stereo match (the partner sees the room shifted left), some far off,
    // some outside the image.
    Points guesses;
    for (const cv::Point2f &p : from) {
      guesses.emplace_back(p.x - 12.f + random.uniform(-6.f, 6.f), p.y + random.uniform(-3.f, 3.f));
    }
    for (std::size_t i = 0; i < guesses.size(); i += 7) guesses[i] += cv::Point2f(40.f, -25.f);
    for (std::size_t i = 3; i < guesses.size(); i += 11) guesses[i] = cv::Point2f(-200.f, 900.f);
    compare(pyramidOf(image, settings), pyramidOf((*secondFrames)[std::size_t(frame)], settings),
            from, &guesses, settings, result);
  }
  EXPECT_EQ(result.different, 0) << result.firstDifference;
  EXPECT_GT(result.lost, 0);
}

TEST_F(LucasKanadeFlowTest, ReproducesOnlyBuiltPyramidsWithPadding) {
  const Settings settings = trackerSettings();
  const cv::Mat &image = frames->front();
  const std::vector<cv::Mat> pyramid = pyramidOf(image, settings);
  EXPECT_TRUE(tracker::LucasKanadeFlow::reproduces(pyramid, pyramid, settings));

  Settings small = settings;
  small.window = 7;
  EXPECT_FALSE(tracker::LucasKanadeFlow::reproduces(pyramidOf(image, small),
                                                    pyramidOf(image, small), small));
  Settings negative = settings;
  negative.maxLevel = -1;
  EXPECT_FALSE(tracker::LucasKanadeFlow::reproduces(pyramid, pyramid, negative));

  // Without derivatives, OpenCV computes them itself.
  std::vector<cv::Mat> plain;
  cv::buildOpticalFlowPyramid(image, plain, cv::Size(31, 31), 3, false);
  EXPECT_FALSE(tracker::LucasKanadeFlow::reproduces(plain, plain, settings));
  // The target needs none.
  EXPECT_TRUE(tracker::LucasKanadeFlow::reproduces(pyramid, plain, settings));
  std::vector<cv::Mat> mixed = plain;
  mixed[1] = pyramid[1];
  EXPECT_FALSE(tracker::LucasKanadeFlow::reproduces(pyramid, mixed, settings));

  // A level 0 without the window's margin around it.
  std::vector<cv::Mat> unpadded = pyramid;
  unpadded[0] = image.clone();
  EXPECT_FALSE(tracker::LucasKanadeFlow::reproduces(unpadded, pyramid, settings));
  EXPECT_FALSE(tracker::LucasKanadeFlow::reproduces(pyramid, unpadded, settings));
  // A window larger than the pyramid's margins.
  Settings wide = settings;
  wide.window = 41;
  EXPECT_FALSE(tracker::LucasKanadeFlow::reproduces(pyramid, pyramid, wide));

  // Pyramids of different sizes.
  cv::Mat smaller;
  cv::resize(image, smaller, cv::Size(WIDTH / 2, HEIGHT / 2));
  EXPECT_FALSE(tracker::LucasKanadeFlow::reproduces(pyramid, pyramidOf(smaller, settings),
                                                    settings));
}

TEST_F(LucasKanadeFlowTest, NoPointsGiveEmptyOutputs) {
  const Settings settings = trackerSettings();
  const std::vector<cv::Mat> pyramid = pyramidOf(frames->front(), settings);
  tracker::LucasKanadeFlow flow;
  Points to = {{1.f, 2.f}};
  std::vector<std::uint8_t> status = {1};
  flow.compute(pyramid, pyramid, {}, to, status, settings);
  EXPECT_TRUE(to.empty());
  EXPECT_TRUE(status.empty());
}

}  // namespace
