#ifndef QUILVANE_TOOLS_SIMULATION_FEATURES_HPP
#define QUILVANE_TOOLS_SIMULATION_FEATURES_HPP

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "quilvane/types.hpp"
#include "tools/simulation/camera_pose.hpp"
#include "tracker/types/feature.hpp"

namespace tracker {
class Camera;
}

namespace simulation {

class World;
struct Landmark;

// One landmark seen by one camera: its id (the landmark's, stable over frames), the measured
// pixel (the exact projection plus noise) and the exact projection.
struct Observation {
  int id = 0;
  Eigen::Vector2d pixel = Eigen::Vector2d::Zero();
  Eigen::Vector2d exactPixel = Eigen::Vector2d::Zero();
};

struct FeatureSettings {
  double pixelNoise = 0.5;  // standard deviation of each pixel coordinate
  // At most this many observations per camera and frame, those of the lowest landmark ids (a
  // stable choice, as a tracker keeps its tracks); 0: no limit. The default is the tracker's
  // default maxTracks, so that the engine takes every feature given.
  int maxFeatures = 200;
  std::uint64_t seed = 1;
};

// Pre-tracked features: the landmarks a camera sees, as an external tracker would report them.
class FeatureObserver {
 public:
  // Keeps a reference to the world. Throws std::invalid_argument naming the setting for a
  // negative or non-finite pixel noise or a negative maxFeatures.
  FeatureObserver(const World &world, const FeatureSettings &settings = FeatureSettings());

  // The landmarks in front of the camera whose exact and measured pixels are both valid pixels
  // of the camera and that no surface hides, in landmark order, up to maxFeatures. The noise of an observation
  // depends only on the seed, the frame, the camera index and the landmark.
  std::vector<Observation> observe(const tracker::Camera &camera, const CameraPose &pose,
                                   long frame, int cameraIndex) const;
  // The same of other landmarks (of a subject that moves through the world), up to `limit`.
  std::vector<Observation> observe(const tracker::Camera &camera, const CameraPose &pose,
                                   long frame, int cameraIndex,
                                   const std::vector<Landmark> &landmarks, size_t limit) const;

 private:
  const World &world;
  FeatureSettings config;
};

// The observations as the engine's inputs: tracker features (id and pixel, status NEW) and the
// public API's monocular features.
std::vector<tracker::Feature> toTrackerFeatures(const std::vector<Observation> &observations);
std::vector<quilvane::MonocularFeature> toMonocularFeatures(
    const std::vector<Observation> &observations);

}  // namespace simulation

#endif
