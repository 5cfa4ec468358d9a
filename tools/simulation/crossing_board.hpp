#ifndef QUILVANE_TOOLS_SIMULATION_CROSSING_BOARD_HPP
#define QUILVANE_TOOLS_SIMULATION_CROSSING_BOARD_HPP

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "tools/simulation/features.hpp"
#include "tools/simulation/renderer.hpp"
#include "tools/simulation/world.hpp"

namespace simulation {

class Scenario;

// A textured board that crosses the view: a subject that moves on its own, not with the room.
// At `start` it stands upright `distance` ahead of camera 0, facing it, with its centre at the
// left edge of the view; it keeps the rig's level velocity of that moment and moves across the
// view to the right at `speed`, as a person carrying a board who walks ahead of the rig and
// crosses its way. With a `period`, it crosses again every period from `start` on, placed anew
// at each crossing's start, with landmarks of new ids (a board carried past again and again);
// with none, once. A feature tracker takes the board's strong corners first: of a frame's
// features, up to `maxFeatures` lie on the board and the room fills the rest.
struct CrossingBoardSettings {
  double start = 8.0;     // s
  double distance = 5.0;  // m
  double speed = 1.0;     // m/s
  double width = 2.0;     // m
  double height = 1.5;    // m
  double period = 0.0;    // s, 0: a single crossing
  int landmarkCount = 400;
  int maxFeatures = 170;
  std::uint64_t seed = 1;
};

// The scenario's room with the board in it, which hides what lies behind it. Before `start` the
// board lies beneath the floor, where no camera sees it. Board landmarks have ids from
// FIRST_LANDMARK_ID on, landmarkCount more at each crossing. Keeps a reference to the scenario.
// Not thread-safe: each frame moves the board.
class CrossingBoardScene {
 public:
  static constexpr int FIRST_LANDMARK_ID = 1000000;

  // Throws std::invalid_argument naming the setting for a non-positive size, distance or landmark
  // count, or a negative or non-finite speed, period or maxFeatures.
  CrossingBoardScene(const Scenario &scenario, const CrossingBoardSettings &settings);

  // The frame's features of one camera: those on the board, then those of the room, up to the
  // scenario's maxFeatures together.
  std::vector<Observation> features(int frame, int camera);
  // The grey image of one camera in one frame; with `depth`, also its depth image.
  cv::Mat render(int frame, int camera, cv::Mat *depth = nullptr);

  // Where the board's centre is at time t, and whether it is out (not yet started).
  Eigen::Vector3d center(double t) const;
  bool out(double t) const { return t < config.start; }

 private:
  // One crossing: its start, the board then, and the board's velocity.
  struct Crossing {
    int index = 0;
    double start = 0.0;
    TexturedPlane plane;
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
  };
  // The crossing under way at t (the first before it starts).
  Crossing crossing(double t) const;
  void place(double t);

  const Scenario &scenario;
  CrossingBoardSettings config;
  World scene;
  int boardTexture = 0;
  Eigen::Vector2d textureCenter = Eigen::Vector2d::Zero();
  int boardPlane = 0;
  FeatureObserver observer;
  std::vector<Renderer> renderers;
  // The landmarks in the board's plane coordinates (u, v).
  std::vector<Eigen::Vector2d> landmarkPlacements;
};

}  // namespace simulation

#endif
