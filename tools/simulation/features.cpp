/*
 * Turns landmarks into one camera's observations and converts these to the tracker's and the
 * public API's feature types. Each landmark passes through projection, the sight test and the
 * noise in turn, and one that fails is skipped without using up the limit. Noise is looked up by
 * key and not drawn in sequence, so a skipped landmark does not change the noise of the others.
 * The world is read afresh on each call, so it must outlive the observer, and a plane moved
 * between calls takes effect.
 */
#include "tools/simulation/features.hpp"

#include <climits>

#include "tools/simulation/noise.hpp"
#include "tools/simulation/settings_check.hpp"
#include "tools/simulation/world.hpp"
#include "tracker/camera/camera.hpp"

namespace simulation {

FeatureObserver::FeatureObserver(const World &world, const FeatureSettings &settings)
    : world(world), config(settings) {
  requireNonNegative("features pixelNoise", settings.pixelNoise);
  requireRange("features maxFeatures", settings.maxFeatures, 0, INT_MAX);
}

std::vector<Observation> FeatureObserver::observe(const tracker::Camera &camera,
                                                  const CameraPose &pose, long frame,
                                                  int cameraIndex) const {
  // A setting of 0 becomes the landmark count, a limit that can never cut anything off.
  const size_t limit = config.maxFeatures > 0 ? static_cast<size_t>(config.maxFeatures)
                                              : world.landmarks().size();
  return observe(camera, pose, frame, cameraIndex, world.landmarks(), limit);
}

std::vector<Observation> FeatureObserver::observe(const tracker::Camera &camera,
                                                  const CameraPose &pose, long frame,
                                                  int cameraIndex,
                                                  const std::vector<Landmark> &landmarks,
                                                  size_t limit) const {
  const NoiseSource noise(config.seed);
  // One caster serves the whole call, since every line of sight starts at the same camera
  // position.
  const RayCaster caster(world, pose.position);
  std::vector<Observation> observations;
  for (const Landmark &landmark : landmarks) {
    // Tested before any work, so a limit of 0 gives an empty list, and the earliest visible
    // landmarks win.
    if (observations.size() >= limit) break;
    Observation observation;
    observation.id = landmark.id;
    if (!camera.rayToPixel(pose.worldToCamera(landmark.position), observation.exactPixel) ||
        !camera.isValidPixel(observation.exactPixel)) {
      continue;
    }
    if (!caster.sees(landmark.position)) continue;
    // Packs the camera index from bit 33 up and the landmark id into bits 1 to 32, leaving bit 0
    // to tell x from y. Camera 1 and landmark 5 give 2^33 + 10 for x and 2^33 + 11 for y. Ids must
    // not be negative, or sign extension would overwrite the camera's bits.
    const std::uint64_t component =
        (static_cast<std::uint64_t>(cameraIndex) << 33) | (static_cast<std::uint64_t>(landmark.id) << 1);
    const auto key = static_cast<std::uint64_t>(frame);
    observation.pixel =
        observation.exactPixel +
        config.pixelNoise * Eigen::Vector2d(noise.gaussian(PIXEL_NOISE, key, component),
                                            noise.gaussian(PIXEL_NOISE, key, component | 1));
    // Noise can push a pixel near the border out of the image, so the measured pixel needs a check
    // of its own.
    if (!camera.isValidPixel(observation.pixel)) continue;
    observations.push_back(observation);
  }
  return observations;
}

// Passes on only the measured pixel, narrowed to float; the exact projection stays behind in the
// observations.
std::vector<tracker::Feature> toTrackerFeatures(const std::vector<Observation> &observations) {
  std::vector<tracker::Feature> features;
  features.reserve(observations.size());
  for (const Observation &observation : observations) {
    tracker::Feature feature;
    feature.id = observation.id;
    feature.pixel = cv::Point2f(static_cast<float>(observation.pixel.x()),
                                static_cast<float>(observation.pixel.y()));
    features.push_back(feature);
  }
  return features;
}

// Keeps the order and the ids, so entry i here matches observation i.
std::vector<quilvane::MonocularFeature> toMonocularFeatures(
    const std::vector<Observation> &observations) {
  std::vector<quilvane::MonocularFeature> features;
  features.reserve(observations.size());
  for (const Observation &observation : observations) {
    quilvane::MonocularFeature feature;
    feature.id = observation.id;
    feature.x = static_cast<float>(observation.pixel.x());
    feature.y = static_cast<float>(observation.pixel.y());
    features.push_back(feature);
  }
  return features;
}

}  // namespace simulation
