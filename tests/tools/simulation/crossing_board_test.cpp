#include "tools/simulation/crossing_board.hpp"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tools/simulation/scenario.hpp"

namespace {

using simulation::CrossingBoardScene;
using simulation::CrossingBoardSettings;
using simulation::Observation;

constexpr int BOARD = CrossingBoardScene::FIRST_LANDMARK_ID;

// A walk whose camera sees a board cross its view from 8 s (frame 240).
class CrossingBoardTest : public ::testing::Test {
 protected:
  CrossingBoardTest() : scenario(walk()), scene(scenario, board()) {}

  static simulation::ScenarioSettings walk() {
    simulation::ScenarioSettings settings;
    settings.duration = 10.0;
    return settings;
  }
  static CrossingBoardSettings board() { return CrossingBoardSettings(); }
  static int boardCount(const std::vector<Observation> &observations) {
    int count = 0;
    for (const Observation &o : observations) count += o.id >= BOARD;
    return count;
  }

  simulation::Scenario scenario;
  CrossingBoardScene scene;
};

// A tracker takes the board's corners first and fills up with the room's; before the board
// starts the room alone gives them all.
TEST_F(CrossingBoardTest, TheBoardCarriesMostFeaturesOnceItIsInView) {
  const int before = 225, after = 270;  // frames at 7.5 and 9 s
  const std::vector<Observation> room = scene.features(before, 0);
  EXPECT_EQ(room.size(), 200u);
  EXPECT_EQ(boardCount(room), 0);
  const std::vector<Observation> crossing = scene.features(after, 0);
  EXPECT_EQ(crossing.size(), 200u);
  EXPECT_EQ(boardCount(crossing), 170);
  for (std::size_t i = 0; i < 170; ++i) EXPECT_GE(crossing[i].id, BOARD) << "board first";
}

// The board keeps the rig's level pace of its start and moves across the view at its speed: its
// way relative to that pace is level, 1 m/s, at right angles to camera 0's view at the start.
TEST_F(CrossingBoardTest, TheBoardCrossesTheViewAtItsSpeed) {
  const simulation::TrajectoryState rig = scenario.groundTruth(8.0);
  Eigen::Vector3d pace = rig.velocity;
  pace.z() = 0.0;
  const Eigen::Vector3d across = scene.center(9.0) - scene.center(8.0) - pace;
  EXPECT_NEAR(across.norm(), 1.0, 1e-9);
  EXPECT_NEAR(across.z(), 0.0, 1e-9);
  const simulation::CameraPose start = scenario.cameraPose(240, 0);
  const Eigen::Vector3d view = start.cameraToWorld.col(2);
  EXPECT_NEAR(across.dot(view), 0.0, 1e-9);
  // Its centre at the left edge of the view, 5 m ahead (the view tilts a little from level).
  const Eigen::Vector3d centre = start.worldToCamera(scene.center(8.0));
  EXPECT_NEAR(centre.z(), 5.0, 0.05);
  EXPECT_LT(centre.x(), 0.0);
  EXPECT_TRUE(scene.out(7.99));
}

// The rendered board lies where its features are, and hides the room: the depth image at every
// feature's pixel is that feature's depth, the board's or the room landmark's that is seen.
TEST_F(CrossingBoardTest, TheBoardIsDrawnWhereItsFeaturesAreAndHidesTheRoom) {
  const int frame = 270;
  const std::vector<Observation> observations = scene.features(frame, 0);
  cv::Mat depth;
  scene.render(frame, 0, &depth);
  const simulation::CameraPose pose = scenario.cameraPose(frame, 0);
  const double boardDepth = pose.worldToCamera(scene.center(9.0)).z();
  int board = 0, room = 0;
  for (const Observation &o : observations) {
    const int u = static_cast<int>(std::lround(o.exactPixel.x()));
    const int v = static_cast<int>(std::lround(o.exactPixel.y()));
    const double seen = depth.at<float>(v, u);
    if (o.id >= BOARD) {
      // The board faces the camera of its start; the rig has turned a little since.
      EXPECT_NEAR(seen, boardDepth, 0.3) << o.id;
      ++board;
    } else {
      const Eigen::Vector3d landmark = scenario.world().landmarks().at(o.id - 1).position;
      EXPECT_NEAR(seen, pose.worldToCamera(landmark).z(), 0.02 * seen) << o.id;
      ++room;
    }
  }
  EXPECT_EQ(board, 170);
  EXPECT_EQ(room, 30);
}

// With a period the board crosses again, placed anew as at its first start, with landmarks of new
// ids: a tracker takes them for a new subject, not for the old one jumped back.
TEST_F(CrossingBoardTest, WithAPeriodTheBoardCrossesAgainWithNewLandmarks) {
  CrossingBoardSettings settings = board();
  settings.period = 1.0;
  CrossingBoardScene repeated(scenario, settings);
  const int count = settings.landmarkCount;
  const struct {
    int frame, crossing;
  } cases[] = {{255, 0}, {285, 1}};  // 8.5 and 9.5 s
  for (const auto &c : cases) {
    int board = 0;
    for (const Observation &o : repeated.features(c.frame, 0)) {
      if (o.id < BOARD) continue;
      ++board;
      EXPECT_GE(o.id, BOARD + c.crossing * count) << c.frame;
      EXPECT_LT(o.id, BOARD + (c.crossing + 1) * count) << c.frame;
    }
    EXPECT_GT(board, 0) << c.frame;
  }
  // The first crossing is the board's without a period; the second starts as the first did.
  EXPECT_TRUE(repeated.center(8.5).isApprox(scene.center(8.5), 1e-12));
  const simulation::CameraPose second =
      scenario.rig().cameraPose(0, scenario.groundTruth(9.0));
  const Eigen::Vector3d centre = second.worldToCamera(repeated.center(9.0));
  EXPECT_NEAR(centre.z(), 5.0, 0.05);
  EXPECT_LT(centre.x(), 0.0);
  EXPECT_GT((repeated.center(9.0) - scene.center(9.0)).norm(), 0.5);
}

TEST(CrossingBoard, RefusesSettingsWithoutASoundBoard) {
  simulation::ScenarioSettings walk;
  walk.duration = 1.0;
  const simulation::Scenario scenario(walk);
  const struct {
    const char *what;
    void (*change)(CrossingBoardSettings &);
  } cases[] = {
      {"board width", [](CrossingBoardSettings &s) { s.width = 0.0; }},
      {"board distance", [](CrossingBoardSettings &s) { s.distance = -1.0; }},
      {"board speed", [](CrossingBoardSettings &s) { s.speed = NAN; }},
      {"board period", [](CrossingBoardSettings &s) { s.period = -1.0; }},
      {"board landmarkCount", [](CrossingBoardSettings &s) { s.landmarkCount = 0; }},
      {"board maxFeatures", [](CrossingBoardSettings &s) { s.maxFeatures = -1; }},
  };
  for (const auto &c : cases) {
    CrossingBoardSettings settings;
    settings.start = 0.5;
    c.change(settings);
    try {
      CrossingBoardScene scene(scenario, settings);
      ADD_FAILURE() << "built with a wrong " << c.what;
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
  }
}

}  // namespace
