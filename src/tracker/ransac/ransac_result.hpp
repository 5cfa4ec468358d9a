#ifndef QUILVANE_TRACKER_RANSAC_RANSAC_RESULT_HPP
#define QUILVANE_TRACKER_RANSAC_RANSAC_RESULT_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tracker/types/feature.hpp"

namespace tracker {

// The stage that produced a RANSAC outcome.
enum class RansacModel : std::uint8_t {
  NONE = 0,               // no accepted model
  ROTATION_2P = 1,        // two-point pure rotation
  ABSOLUTE_3P = 2,        // three-point absolute pose of triangulated stereo points
  RELATIVE_5P = 3,        // five-point relative pose
  STEREO_UPRIGHT_2P = 4,  // stereo two-point pose about a known axis
};

// The outcome of one outlier-rejection stage.
struct RansacResult {
  RansacModel model = RansacModel::NONE;
  std::size_t inlierCount = 0;
  // Row by row; recorded by the rotation stage, the three-point stage (the rotation of its pose)
  // and the five-point stage when it decomposes.
  std::array<double, 9> rotation{};
  std::array<double, 3> translation{};
  // Two- and five-point stages: one entry per feature that was OK when outlier rejection
  // started, in index order. Three-point and stereo upright stages: one entry per feature,
  // left as reset made it.
  std::vector<Feature::Status> mask;

  // Empties the outcome to `count` outlier entries; rotation and translation are kept.
  void reset(std::size_t count);
  // Marks the OK statuses whose mask entry (the k-th OK status reads entry k) is not OK as
  // RANSAC_OUTLIER; nothing when the model is NONE. Throws std::out_of_range when there are more
  // OK statuses than mask entries.
  void applyTo(std::vector<Feature::Status> &statuses) const;
};

}  // namespace tracker

#endif
