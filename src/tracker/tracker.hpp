#ifndef QUILVANE_TRACKER_TRACKER_HPP
#define QUILVANE_TRACKER_TRACKER_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>

#include "tracker/types/stereo_match_counts.hpp"
#include "tracker/track_statistics.hpp"
#include "tracker/types/feature.hpp"
#include "tracker/types/track_rays.hpp"

struct Parameters;

namespace tracker {

class Camera;
class TrackerImage;

// Seeds optical flow with the odometry's motion estimate. Arguments: the points to track, the
// tracker's feature list (index-aligned with the points), the list to fill and the kind:
//   0  first-camera pixels, previous frame -> first camera, current frame
//   1  second-camera pixels, previous frame -> second camera, current frame
//   2  first-camera pixels, current frame -> second camera, current frame
// It must clear the list and append exactly one pixel per point, in order (the point itself
// where it cannot predict).
using FlowPredictor =
    std::function<void(const std::vector<cv::Point2f> &points, const std::vector<Feature> &features,
                       std::vector<cv::Point2f> &predicted, int kind)>;

// One frame for one tracker; read-only to the tracker. A tracker receives either mono frames
// throughout or stereo frames throughout.
struct TrackerInput {
  std::shared_ptr<TrackerImage> image;
  // The second camera's frame of a stereo pair; null for mono frames and side cameras.
  std::shared_ptr<TrackerImage> secondImage;
  double time = 0.0;  // seconds
  // Never null; the function it points to may be empty.
  const FlowPredictor *predictor = nullptr;
  // Opaque prior of the stereo upright two-point stage; null unless that stage is enabled.
  const void *uprightPrior = nullptr;
  // Whether the output lists the rotation fit's tracks (TrackerOutput rotationInliers).
  bool wantRotationInliers = true;
};

// Results of one frame. The owner reuses one record per tracker; a field that a frame does not
// fill keeps what was left in it.
struct TrackerOutput {
  // Features tracked into this frame, all with status OK, in the tracker's list order.
  std::vector<Feature> features;
  // False when the camera is judged visually stationary.
  bool moving = true;
  // This frame's time minus the previous frame's; 0 on the first frame.
  double dt = 0.0;

  // The camera's rotation since the previous frame as the outlier rejection fits it to the
  // tracks: current ray ~ previousToCurrent * previous ray. inliers is 0 where there is no fit.
  struct RotationFit {
    cv::Matx33f previousToCurrent = cv::Matx33f::eye();
    std::size_t inliers = 0;
  };
  // The rotation stage's fit, made on every tracked frame whichever stage decided; it explains
  // the motion by rotation alone, so the camera's translation leaks into it.
  RotationFit rotation;
  // The rotation of the stereo three-point pose, refined on its inliers, where that stage
  // decided: translation apart, but only as right as the stereo calibration it triangulates with.
  RotationFit poseRotation;
  // The tracks that the rotation stage's fit explains, its inliers, for those who test other
  // explanations of them; none where there is no fit or the input did not ask for them.
  std::vector<TrackRays> rotationInliers;

  // Optical flow visualisation (filled only when saveOpticalFlow is not NONE).
  std::vector<cv::Point2f> flowFrom;
  std::vector<cv::Point2f> flowTo;
  std::vector<cv::Point2f> flowPredicted;
  std::vector<Feature::Status> flowStatus;

  // Stereo epipolar visualisation (filled only when saveStereoEpipolar is not NONE). New corners
  // are matched into the second camera only until the list can take no more, so DETECTED and
  // FAILED record only the candidates that were examined.
  std::vector<cv::Point2f> epipolarFirst;
  std::vector<cv::Point2f> epipolarSecond;
  std::vector<std::vector<cv::Point2f>> epipolarCurves;

  // Replaced on every tracked frame when computeTrackStatistics is set.
  std::unique_ptr<TrackStatistics::Snapshot> trackStatistics;

  // This frame's stereo matches (none for mono frames).
  StereoMatchCounts stereoMatches;
};

// Follows corner features of one camera from frame to frame. Used from one thread only.
class Tracker {
 public:
  // The tracker keeps references to both arguments, which must outlive it. All trackers of one
  // back end share nextFeatureId. Throws std::invalid_argument, naming the key, for a negative
  // maxTracks.
  static std::unique_ptr<Tracker> create(const Parameters &parameters, int &nextFeatureId);

  virtual void processFrame(const TrackerInput &input, TrackerOutput &output) = 0;
  // Ends the track with this id during the next frame, after its optical flow; an id that is
  // not in the list is ignored.
  virtual void blacklistTrack(int featureId) = 0;
  virtual ~Tracker();
};

// Stereo matching geometry of a calibrated camera pair, used by the tracker to check that a
// first-camera point and its second-camera match agree with the pair's calibration.

// The epipolar curve of a first-camera pixel: its viewing ray sampled at 0.5, 1, 2, ..., 64
// calibration units and projected into the second camera. Eight pixels, or none when the pixel
// has no ray or any sample does not project; samples beyond the float range are left out.
// firstToSecond maps first-camera coordinates to second-camera ones (firstToSecondCamera of
// tracker/camera/stereo_pair.hpp).
void sampleEpipolarCurve(const cv::Point2f &pixel, const Camera &firstCamera,
                         const Camera &secondCamera, const Eigen::Matrix4d &firstToSecond,
                         std::vector<cv::Point2f> &curve);

// One curve per point, in order.
std::vector<std::vector<cv::Point2f>> buildEpipolarCurves(const Parameters &parameters,
                                                          const std::vector<cv::Point2f> &points,
                                                          const Camera &firstCamera,
                                                          const Camera &secondCamera);

// Marks EPIPOLAR_FAILED every OK match whose second-camera point is not closer than
// maxStereoEpipolarDistance (given for 720-pixel images, scaled by the shorter side of the first
// image) to a sample or a segment of its curve. Points without a curve pass. Nothing happens
// when the distance is 0 or less. The failures are added to the output's stereoMatches, with
// those that fit the pair given the other way round; with saveStereoEpipolar FAILED they are
// also appended to the output's epipolar lists. `curve` is scratch space.
void checkStereoEpipolar(const Parameters &parameters, const std::vector<cv::Point2f> &firstPoints,
                         const std::vector<cv::Point2f> &secondPoints, TrackerImage &firstImage,
                         TrackerImage &secondImage, std::vector<Feature::Status> &statuses,
                         TrackerOutput &output, std::vector<cv::Point2f> &curve);

}  // namespace tracker

#endif
