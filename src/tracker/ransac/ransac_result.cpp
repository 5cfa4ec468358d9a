/*
 * Resets a stage outcome to all outliers and carries a finished mask back onto the feature
 * statuses.
 */
#include "tracker/ransac/ransac_result.hpp"

namespace tracker {

void RansacResult::reset(std::size_t count) {
  model = RansacModel::NONE;
  inlierCount = 0;
  mask.assign(count, Feature::Status::RANSAC_OUTLIER);
}

void RansacResult::applyTo(std::vector<Feature::Status> &statuses) const {
  if (model == RansacModel::NONE) return;
  std::size_t k = 0;
  for (Feature::Status &status : statuses) {
    // Features already rejected have no mask entry, so k must not advance here.
    if (status != Feature::Status::OK) continue;
    if (mask.at(k++) != Feature::Status::OK) status = Feature::Status::RANSAC_OUTLIER;
  }
}

}  // namespace tracker
