#ifndef QUILVANE_TRACKER_RANSAC_HYBRID_RANSAC_HPP
#define QUILVANE_TRACKER_RANSAC_HYBRID_RANSAC_HPP

#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include "tracker/ransac/ransac_result.hpp"
#include "tracker/types/feature.hpp"
#include "tracker/types/track_rays.hpp"

struct Parameters;
struct TrackerParameters;

namespace tracker {

class Camera;

// Rejects outlying feature tracks between two consecutive frames of one tracker with a cascade
// of RANSAC stages: a two-point pure rotation always; for stereo input a three-point absolute
// pose of triangulated points (or a two-point upright pose); otherwise the better of the
// rotation and a five-point relative pose. Used from one thread only; its generators advance
// from call to call, so equal inputs give equal outcomes only from a fresh object.
class HybridRansac {
 public:
  // width and height are those of the tracker's first image. The parameters must outlive the
  // object.
  static std::unique_ptr<HybridRansac> create(int width, int height, const Parameters &parameters);
  virtual ~HybridRansac();

  // points[k] holds one pixel per status, seen by cameras[k]: previous and current first-camera
  // pixels, then for stereo the previous and current second-camera pixels (the last list is not
  // read). Marks the OK features that the accepted model does not explain as RANSAC_OUTLIER, or
  // every feature when no model is accepted. Returns the rotation stage's inlier fraction.
  virtual double rejectOutliers(const std::vector<const Camera *> &cameras,
                                const std::vector<const std::vector<cv::Point2f> *> &points,
                                const void *uprightPrior,
                                std::vector<Feature::Status> &statuses) = 0;

  // The decision of the last call that reached one.
  virtual const RansacResult &getResult() const = 0;

  // The rotation stage's record of the last call, whichever stage decided: model ROTATION_2P
  // when it ran (at least two OK features), its rotation mapping previous rays to current ones.
  virtual const RansacResult &getRotationResult() const = 0;

  // Replaces `tracks` with the tracks that the rotation stage's fit of the last call explains,
  // its inliers; none when it did not run. `features` are those of the last call's statuses,
  // index-aligned with them, whose ids the tracks get.
  virtual void getRotationInliers(const std::vector<Feature> &features,
                                  std::vector<TrackRays> &tracks) const = 0;
};

// The choice between the rotation and the five-point stage for n selected features. A stage is
// accepted when it is available and ransacMinInlierFraction <= inliers / n. When both are, the
// rotation wins if its inliers exceed n * ransac2InliersToSkipRansac5 or the five-point inliers
// times ransac2InliersOverRansac5Needed; NONE when neither is accepted.
RansacModel chooseHybridStage(std::size_t n, bool rotationAvailable, std::size_t rotationInliers,
                              bool relativeAvailable, std::size_t relativeInliers,
                              const TrackerParameters &parameters);

}  // namespace tracker

#endif
