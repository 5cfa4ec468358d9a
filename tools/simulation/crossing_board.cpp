/*
 * Puts a moving textured board into a box room and produces the features and images of each frame.
 * The constructor adds the board's texture and plane once; features and render then move that
 * plane to where the frame's time puts it before they observe or draw. The placement is worked out
 * afresh from the scenario's ground truth, so it does not depend on which frames were asked for
 * earlier.
 */
#include "tools/simulation/crossing_board.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include <Eigen/Geometry>

#include "tools/simulation/noise.hpp"
#include "tools/simulation/scenario.hpp"
#include "tools/simulation/settings_check.hpp"
#include "tracker/camera/camera.hpp"

namespace simulation {
namespace {

constexpr double BOARD_METRES_PER_TEXEL = 0.005;
// Far enough beneath the floor of any room that the floor hides it.
constexpr double PARKED_DEPTH = 1000.0;
// Landmarks keep this far from the board's edges, where a pixel may show what lies behind.
constexpr double BOARD_EDGE_MARGIN = 0.05;  // metres
// The board's texture is drawn from the stream after the room's six sides.
constexpr std::uint64_t BOARD_TEXTURE = 6;

const CrossingBoardSettings &validated(const CrossingBoardSettings &settings) {
  requireFinite("board start", settings.start);
  requirePositive("board distance", settings.distance);
  requireNonNegative("board speed", settings.speed);
  requirePositive("board width", settings.width);
  requirePositive("board height", settings.height);
  requireNonNegative("board period", settings.period);
  requireRange("board landmarkCount", settings.landmarkCount, 1, INT_MAX);
  requireRange("board maxFeatures", settings.maxFeatures, 0, INT_MAX);
  return settings;
}

}  // namespace

// The settings are checked while config is initialised, before the room is built. The observer
// refers to the scene member itself, so the board plane added later also hides landmarks from it.
CrossingBoardScene::CrossingBoardScene(const Scenario &scenario,
                                       const CrossingBoardSettings &settings)
    : scenario(scenario),
      config(validated(settings)),
      scene(World::boxRoom(scenario.settings().world)),
      observer(scene, scenario.settings().features) {
  for (int camera = 0; camera < scenario.rig().cameraCount(); ++camera) {
    renderers.emplace_back(scenario.rig().camera(camera));
  }
  // Rounded up to a multiple of 32, so the texture is at least as large as the board: 2 m is 400
  // texels and becomes 416, and 1.5 m is 300 and becomes 320.
  const int texelsWide =
      static_cast<int>(std::ceil(config.width / BOARD_METRES_PER_TEXEL / 32)) * 32;
  const int texelsHigh =
      static_cast<int>(std::ceil(config.height / BOARD_METRES_PER_TEXEL / 32)) * 32;
  textureCenter = Eigen::Vector2d(0.5 * texelsWide, 0.5 * texelsHigh);
  const NoiseSource noise(config.seed);
  boardTexture =
      scene.addTexture(Texture::valueNoise(texelsWide, texelsHigh, noise, BOARD_TEXTURE));
  // crossing copies textureCenter and boardTexture into the plane, so both must be set before this
  // call.
  boardPlane = scene.addPlane(crossing(config.start).plane);

  const double halfWidth = 0.5 * config.width, halfHeight = 0.5 * config.height;
  for (int k = 0; k < config.landmarkCount; ++k) {
    // Keyed by the id of the first crossing, so each landmark keeps its place on the board in
    // later crossings although its id changes. The margin turns a half width of 1 m into a scale
    // of 0.95 m; on a board narrower than 0.1 m the scale is 0 and the landmarks share its centre
    // line.
    const auto key = static_cast<std::uint64_t>(FIRST_LANDMARK_ID + k);
    landmarkPlacements.emplace_back(
        (2 * noise.uniform(LANDMARK_PLACEMENT, key, 0) - 1) *
            std::max(0.0, halfWidth - BOARD_EDGE_MARGIN),
        (2 * noise.uniform(LANDMARK_PLACEMENT, key, 1) - 1) *
            std::max(0.0, halfHeight - BOARD_EDGE_MARGIN));
  }
}

CrossingBoardScene::Crossing CrossingBoardScene::crossing(double t) const {
  Crossing crossing;
  if (config.period > 0.0 && t > config.start) {
    // With start 8, period 10 and t = 29 the index is floor(21 / 10) = 2, so that crossing starts
    // at 28. Without a period, or up to the start, the index stays 0.
    crossing.index = static_cast<int>(std::floor((t - config.start) / config.period));
  }
  crossing.start = config.start + crossing.index * config.period;
  // Level axes of camera 0 at the start: forward and to the right, with the world's z up.
  const TrajectoryState rig = scenario.groundTruth(crossing.start);
  const CameraPose camera = scenario.rig().cameraPose(0, rig);
  const Eigen::Vector3d up = Eigen::Vector3d::UnitZ();
  Eigen::Vector3d forward = camera.cameraToWorld.col(2);
  // Dropping the vertical part keeps the board upright even if the camera is tilted. This needs a
  // camera that does not look straight up or down at the crossing's start, or no direction is left
  // to normalise.
  forward = (forward - forward.dot(up) * up).normalized();
  const Eigen::Vector3d right = forward.cross(up);
  // The left edge of the view at the principal point's height.
  const tracker::Camera &model = *scenario.rig().camera(0);
  const double principalPointY = model.getIntrinsics().principalPointY;
  Eigen::Vector3d edgeRay;
  model.pixelToRay(Eigen::Vector2d(0.0, principalPointY), edgeRay);
  // The sideways offset per metre ahead, without its sign, which the subtraction along right
  // supplies below. A slope of 0.8 at a distance of 5 m puts the centre 4 m to the left.
  const double edgeSlope = std::abs(edgeRay.x() / edgeRay.z());

  TexturedPlane &plane = crossing.plane;
  plane.uAxis = right;
  plane.vAxis = up;
  plane.halfWidth = 0.5 * config.width;
  plane.halfHeight = 0.5 * config.height;
  plane.center =
      camera.position + config.distance * forward - config.distance * edgeSlope * right;
  plane.metresPerTexel = BOARD_METRES_PER_TEXEL;
  plane.textureCenter = textureCenter;
  plane.texture = boardTexture;
  // Taken once at the crossing's start: a rig that keeps this level velocity sees the board pass
  // at exactly the set speed, while one that turns or brakes later does not take the board with
  // it.
  const Eigen::Vector3d pace = rig.velocity - rig.velocity.dot(up) * up;
  crossing.velocity = pace + config.speed * right;
  return crossing;
}

Eigen::Vector3d CrossingBoardScene::center(double t) const {
  const Crossing now = crossing(t);
  // Before the start this is the first crossing's place, lowered by the parked depth.
  if (out(t)) return now.plane.center - PARKED_DEPTH * Eigen::Vector3d::UnitZ();
  // Time counts from the current crossing's start, so with a period the board jumps back to the
  // left edge when the next crossing begins.
  return now.plane.center + (t - now.start) * now.velocity;
}

// Replaces the whole plane and not just its centre, since the axes follow the camera's heading at
// each crossing's start.
void CrossingBoardScene::place(double t) {
  TexturedPlane &plane = scene.plane(boardPlane);
  plane = crossing(t).plane;
  plane.center = center(t);
}

std::vector<Observation> CrossingBoardScene::features(int frame, int camera) {
  const double t = scenario.frameTime(frame);
  // Has to come before any observation: the landmark positions and the sight tests below both use
  // the plane as placed here.
  place(t);
  const CameraPose pose = scenario.cameraPose(frame, camera);
  const tracker::Camera &model = *scenario.rig().camera(camera);
  std::vector<Landmark> board;
  if (!out(t)) {
    const TexturedPlane &plane = scene.planes()[boardPlane];
    // With 400 landmarks, the crossing of index 2 uses ids from 1000800 on, so no id returns in a
    // later crossing.
    const int firstId = FIRST_LANDMARK_ID + crossing(t).index * config.landmarkCount;
    for (std::size_t k = 0; k < landmarkPlacements.size(); ++k) {
      const Eigen::Vector2d &uv = landmarkPlacements[k];
      board.push_back({firstId + static_cast<int>(k),
                       plane.center + uv.x() * plane.uAxis + uv.y() * plane.vAxis});
    }
  }
  // The limit is passed as it is, so a maxFeatures of 0 gives no board features here, whereas 0 in
  // the scenario's feature settings means no limit.
  std::vector<Observation> observations =
      observer.observe(model, pose, frame, camera, board, static_cast<size_t>(config.maxFeatures));
  const std::vector<Observation> room = observer.observe(model, pose, frame, camera);
  const int total = scenario.settings().features.maxFeatures;
  // With a total of 200 and 170 features on the board, the room adds at most 30. The subtraction
  // is done in int and clamped at 0, because an unsigned difference would wrap to a huge share.
  const size_t roomShare =
      total > 0 ? static_cast<size_t>(std::max(0, total - static_cast<int>(observations.size())))
                : room.size();
  observations.insert(observations.end(), room.begin(),
                      room.begin() + static_cast<long>(std::min(roomShare, room.size())));
  return observations;
}

cv::Mat CrossingBoardScene::render(int frame, int camera, cv::Mat *depth) {
  place(scenario.frameTime(frame));
  return renderers.at(camera).render(scene, scenario.cameraPose(frame, camera), depth);
}

}  // namespace simulation
