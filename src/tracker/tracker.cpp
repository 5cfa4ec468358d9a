/*
 * Follows image features from frame to frame, for one camera or a stereo pair. The first frame
 * only detects corners; later frames compute optical flow from the previous points, match the
 * result into the second image if there is one, reject outliers by RANSAC, output the surviving
 * tracks and detect new corners for the free places. A status per point carries each rejection to
 * the next step, and the point lists share their indices with featureList until updateFeatures
 * compacts it. The epipolar functions serve both tracked points and new corners.
 */
#include "tracker/tracker.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>

#include <Eigen/Core>

#include "commandline/parameters.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/camera/stereo_pair.hpp"
#include "tracker/feature_ids.hpp"
#include "tracker/ransac/hybrid_ransac.hpp"
#include "tracker/types/image.hpp"
#include "util/logging.hpp"

namespace tracker {

using Status = Feature::Status;
using Points = std::vector<cv::Point2f>;
using odometry::OpticalFlowVisualization;
using odometry::StereoEpipolarVisualization;

// ---------------------------------------------------------------------------------------------
// Stereo matching geometry

void sampleEpipolarCurve(const cv::Point2f &pixel, const Camera &firstCamera,
                         const Camera &secondCamera, const Eigen::Matrix4d &firstToSecond,
                         Points &curve) {
  constexpr int SAMPLES = 8;
  // Cleared before the early return, so that a pixel without a ray gives an empty curve and not
  // the one of the previous call.
  curve.clear();
  curve.reserve(SAMPLES);
  Eigen::Vector3d ray;
  if (!firstCamera.pixelToRay(Eigen::Vector2d(pixel.x, pixel.y), ray)) return;
  // Depths 0.5 to 64 calibration units along the ray, doubling each step.
  float scale = 0.5f;
  for (int i = 0; i < SAMPLES; ++i, scale *= 2.f) {
    const Eigen::Vector3d point =
        firstToSecond.topLeftCorner<3, 3>() * (scale * ray) + firstToSecond.topRightCorner<3, 1>();
    Eigen::Vector2d projected;
    if (!secondCamera.rayToPixel(point, projected)) {
      // One depth that does not project discards the whole curve, whereas a non-finite sample is
      // merely skipped and its neighbours become the ends of one segment in nearCurve.
      curve.clear();
      return;
    }
    // A pixel beyond the float range is no point of the curve.
    const cv::Point2f sample(float(projected.x()), float(projected.y()));
    if (std::isfinite(sample.x) && std::isfinite(sample.y)) curve.push_back(sample);
  }
}

// The result has one curve per point at the same index; a point that gives no curve keeps an empty
// entry, so the lists stay aligned.
std::vector<Points> buildEpipolarCurves(const Parameters &parameters, const Points &firstPoints,
                                        const Camera &firstCamera, const Camera &secondCamera) {
  const Eigen::Matrix4d firstToSecond = firstToSecondCamera(parameters);
  std::vector<Points> curves(firstPoints.size());
  for (size_t i = 0; i < firstPoints.size(); ++i) {
    sampleEpipolarCurve(firstPoints[i], firstCamera, secondCamera, firstToSecond, curves[i]);
  }
  return curves;
}

namespace {

float squaredDistance(const cv::Point2f &a, const cv::Point2f &b) {
  const cv::Point2f d = a - b;
  return d.x * d.x + d.y * d.y;
}

// Whether p lies within the threshold of a sample of the curve or of a segment between
// consecutive samples. All comparisons are strict; a segment of zero length never passes.
bool nearCurve(const Points &curve, const cv::Point2f &p, float squaredThreshold) {
  // Samples are tried from the far end of the ray; the order affects how soon a match is found,
  // not the result.
  for (auto it = curve.rbegin(); it != curve.rend(); ++it) {
    if (squaredDistance(*it, p) < squaredThreshold) return true;
  }
  for (size_t k = 1; k < curve.size(); ++k) {
    const cv::Point2f a = curve[k - 1];
    const cv::Point2f ab = curve[k] - a;
    // The foot of the perpendicular from p, as a fraction of the segment: with a = (0, 0), ab =
    // (10, 0) and p = (4, 3), t = 40 / 100 = 0.4 and the distance tested is 3. A zero-length
    // segment gives 0 / 0, a NaN that fails both comparisons.
    const float t = (p - a).dot(ab) / ab.dot(ab);
    if (t > 0.f && t < 1.f && squaredDistance(a + t * ab, p) < squaredThreshold) return true;
  }
  return false;
}

}  // namespace

// Changes OK to EPIPOLAR_FAILED for matches too far from the curve on which the first point can
// appear in the second image. Other statuses are left alone, and a maximum distance of zero or
// less switches the check off. The curve argument is scratch storage, overwritten for each point
// checked.
void checkStereoEpipolar(const Parameters &parameters, const Points &firstPoints,
                         const Points &secondPoints, TrackerImage &firstImage,
                         TrackerImage &secondImage, std::vector<Status> &statuses,
                         TrackerOutput &output, Points &curve) {
  const float maxDistance = parameters.tracker.maxStereoEpipolarDistance;
  if (maxDistance <= 0.f) return;
  // The distance is given for 720-pixel images.
  const float threshold =
      float(std::min(firstImage.width, firstImage.height)) * maxDistance / 720.f;
  // For a 640x480 image and a distance of 3, the threshold is 480 * 3 / 720 = 2 pixels and the
  // squared one 4.
  const float squaredThreshold = threshold * threshold;
  const Eigen::Matrix4d firstToSecond = firstToSecondCamera(parameters);
  const auto firstCamera = firstImage.getCamera();
  const auto secondCamera = secondImage.getCamera();
  const bool recordFailures =
      parameters.tracker.saveStereoEpipolar == StereoEpipolarVisualization::FAILED;

  for (size_t i = 0; i < secondPoints.size(); ++i) {
    if (statuses[i] != Status::OK) continue;
    sampleEpipolarCurve(firstPoints[i], *firstCamera, *secondCamera, firstToSecond, curve);
    // A ray without valid samples cannot be checked, and passes.
    if (curve.empty() || nearCurve(curve, secondPoints[i], squaredThreshold)) continue;
    // Recorded before the swapped test, which overwrites curve.
    if (recordFailures) {
      output.epipolarFirst.push_back(firstPoints[i]);
      output.epipolarSecond.push_back(secondPoints[i]);
      output.epipolarCurves.push_back(curve);
    }
    statuses[i] = Status::EPIPOLAR_FAILED;
    ++output.stereoMatches.epipolarFailed;
    // Would the match pass with the two points the other way round?
    sampleEpipolarCurve(secondPoints[i], *firstCamera, *secondCamera, firstToSecond, curve);
    // This only counts: the match stays failed even if it fits when swapped. An empty curve passes
    // the check above, but here it is no evidence of a fit.
    if (!curve.empty() && nearCurve(curve, firstPoints[i], squaredThreshold)) {
      ++output.stereoMatches.fitSwappedFrames;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Per-frame tracking

namespace {

class TrackerImplementation : public Tracker {
 public:
  // Keeps references to the parameters and the address of the caller's id counter, so both must
  // outlive the tracker.
  TrackerImplementation(const Parameters &parameters, int &nextFeatureId)
      : parameters(parameters), settings(parameters.tracker), nextFeatureId(&nextFeatureId) {
    // A negative maxTracks would turn into a huge size here; Tracker::create rejects it
    // beforehand.
    featureList.reserve(settings.maxTracks);
  }

  void processFrame(const TrackerInput &input, TrackerOutput &output) final {
    if (!input.image) throw std::invalid_argument("tracker: frame without an image");
    // Both argument checks come before the first change of state, so a rejected frame leaves the
    // tracker as it was.
    if (frameCount > 0 && bool(input.secondImage) != stereo) {
      throw std::invalid_argument("tracker: mono and stereo frames mixed in one tracker");
    }
    stereo = bool(input.secondImage);
    // The first frame is stored as the previous image at once, because its branch returns before
    // the swap below; the second frame then flows from it.
    if (!previousImage) {
      previousImage = input.image;
      previousSecondImage = input.secondImage;
    }
    currentImage = input.image;
    if (input.secondImage) currentSecondImage = input.secondImage;
    points.clear();
    // The caller may pass the same output again. The rotations are written later only if the
    // matching model was fitted, and the stereo counts are only added to, so they have to start
    // from their defaults.
    output.rotation = output.poseRotation = TrackerOutput::RotationFit();
    output.rotationInliers.clear();
    output.stereoMatches = StereoMatchCounts();
    // Runs before any detection, as startTrack takes its ids from the same counter. At this point
    // frameCount is the number of frames before this one.
    startFrameIds(*nextFeatureId, settings.maxTracks, frameCount);

    if (frameCount == 0) {
      initialize(input, output);
      previousTime = input.time;
      output.dt = 0.0;
      return;
    }

    frameCount++;
    // Tracking needs at least five points. With fewer, the old tracks are dropped and the list is
    // filled afresh, without existing points to keep a distance from. No features are output then,
    // because a new track is reported only after it has been followed into another frame.
    if (previousPoints.size() > 4) {
      trackFeatures(input, output);
    } else {
      existingPoints.clear();
      detectFeatures(*currentImage, input.secondImage.get(), trackCapacity(), points, secondPoints,
                     output);
      resetFeatures(points, secondPoints, input.time);
      previousPoints = points;
      previousSecondPoints = secondPoints;
      output.features.clear();
      output.moving = true;
    }
    output.dt = input.time - previousTime;
    // The current image becomes the flow source of the next frame. The older one stays referenced
    // by currentImage until the next call overwrites it.
    std::swap(previousImage, currentImage);
    if (input.secondImage) std::swap(previousSecondImage, currentSecondImage);
    previousTime = input.time;
  }

  // Only marks the feature. The next trackFeatures copies the mark into statuses, and
  // updateFeatures then removes the track. An id that is not in the list is ignored.
  void blacklistTrack(int featureId) final {
    for (Feature &feature : featureList) {
      if (feature.id == featureId) {
        feature.status = Status::BLACKLISTED;
        return;
      }
    }
  }

 private:
  void initialize(const TrackerInput &input, TrackerOutput &output) {
    TrackerImage &image = *input.image;
    // The image size is taken from the first frame and is not updated by later ones.
    ransac = HybridRansac::create(image.width, image.height, parameters);
    if (settings.computeTrackStatistics) {
      trackStatistics = TrackStatistics::create(image.width, image.height);
    }
    detectFeatures(image, input.secondImage.get(), trackCapacity(), points, secondPoints, output);
    resetFeatures(points, secondPoints, input.time);
    previousPoints = points;
    previousSecondPoints = secondPoints;
    frameCount = 1;
    output.features.clear();
    output.moving = true;
  }

  // Until updateFeatures runs, points[i], secondPoints[i] and statuses[i] belong to
  // featureList[i]. addNewFeatures may then overwrite both point lists with new corners, so
  // whatever needs the tracked positions must come before it.
  void trackFeatures(const TrackerInput &input, TrackerOutput &output) {
    TrackerImage &image = *input.image;
    TrackerImage *secondImage = input.secondImage.get();
    const std::shared_ptr<const Camera> camera = image.getCamera();
    std::shared_ptr<const Camera> secondCamera;

    // With a second image, the flow kept for visualization is the one into that image, so this
    // call leaves flowVisualization alone.
    computeOpticalFlow(*previousImage, image, previousPoints, points, statuses, input.predictor, 0,
                       !secondImage);
    if (secondImage) {
      secondCamera = secondImage->getCamera();
      matchTrackedIntoSecondCamera(input, output, *camera, *secondCamera);
      markInvalidPoints(image, points, statuses);
      markInvalidPoints(*secondImage, secondPoints, statuses);
    } else {
      markInvalidPoints(image, points, statuses);
    }

    // Applied after the flow and the area checks, so that the mark replaces whatever status they
    // left, and before the outlier rejection, which receives the statuses.
    for (size_t i = 0; i < points.size(); ++i) {
      if (featureList[i].status == Status::BLACKLISTED) statuses[i] = Status::BLACKLISTED;
    }

    if (secondImage) {
      // Cameras and point lists correspond by index, and the current camera objects also stand for
      // the previous frame. The raw pointers are set anew each frame, as the shared pointers that
      // hold the cameras here end with this method.
      ransacCameras = {camera.get(), camera.get(), secondCamera.get(), secondCamera.get()};
      ransacPoints = {&previousPoints, &points, &previousSecondPoints, &secondPoints};
    } else {
      ransacCameras = {camera.get(), camera.get()};
      ransacPoints = {&previousPoints, &points};
    }
    const double inlierFraction =
        ransac->rejectOutliers(ransacCameras, ransacPoints, input.uprightPrior, statuses);
    recordRotationFits(input.wantRotationInliers, output);

    // Collected before updateFeatures prunes, so the positions of tracks pruned there are still
    // handed to the corner search.
    existingPoints.clear();
    for (size_t i = 0; i < points.size(); ++i) {
      if (statuses[i] == Status::OK) existingPoints.push_back(points[i]);
    }

    recordFlowVisualization(output);

    bool moving = true;
    // Until maxTrackLength frames have been processed, the camera counts as moving without a test.
    if (frameCount >= settings.maxTrackLength) {
      moving = !isVisuallyStationary(points, statuses, inlierFraction);
    }
    output.moving = moving;

    // The order matters: this call outputs the surviving tracks and frees the places that
    // addNewFeatures fills. New tracks are therefore missing from this frame's output.
    updateFeatures(points, secondPoints, statuses, output, moving, input.time);
    addNewFeatures(image, secondImage, input.time, output);

    if (secondImage && settings.computeDenseStereoDepth) {
      image.computeStereoDisparity(*secondImage);
      if (settings.computeStereoPointCloud) image.getStereoPointCloud();
      // The output features are copies, so the depth does not reach featureList, whose entries
      // keep the -1 set by startTrack.
      for (Feature &feature : output.features) feature.depth = image.getDepth(feature.pixel);
    }
    // Copied after updateFeatures, so that PRUNED marks are included; the other visualization
    // modes copy the statuses before pruning.
    if (settings.saveOpticalFlow == OpticalFlowVisualization::FAILURES) {
      output.flowStatus = statuses;
    }
    // Computed after the new tracks are opened, so the count of open tracks includes them.
    if (trackStatistics) output.trackStatistics = trackStatistics->compute(input.time);

    adaptDetectionSpacing();

    // Rebuilt from featureList and not from points, which may hold only new corners by now. This
    // restores the shared indexing for the next frame: survivors first, then new tracks.
    previousPoints.clear();
    previousSecondPoints.clear();
    for (const Feature &feature : featureList) {
      previousPoints.push_back(feature.pixel);
      if (secondImage) previousSecondPoints.push_back(feature.secondPixel);
    }
  }

  void matchTrackedIntoSecondCamera(const TrackerInput &input, TrackerOutput &output,
                                    const Camera &camera, const Camera &secondCamera) {
    TrackerImage &image = *input.image;
    TrackerImage &secondImage = *input.secondImage;
    const bool independent = settings.independentStereoOpticalFlow;
    // Either the second camera's points are followed in time on their own, or this frame's
    // first-camera points are matched across to the second image. Only matches of the latter kind
    // get the epipolar check below.
    if (independent) {
      computeOpticalFlow(*previousSecondImage, secondImage, previousSecondPoints, secondPoints,
                         secondStatuses, input.predictor, 1, true);
    } else {
      computeOpticalFlow(image, secondImage, points, secondPoints, secondStatuses, input.predictor,
                         2, true);
    }
    StereoMatchCounts &counts = output.stereoMatches;
    for (size_t j = 0; j < statuses.size(); ++j) {
      // A track already lost in the first image is neither counted as tried nor as a stereo
      // failure. Of the second flow's statuses only FLOW_FAILED is taken over, and it replaces
      // whatever the track had.
      const bool tried = statuses[j] == Status::OK;
      counts.tried += tried;
      if (secondStatuses[j] == Status::FLOW_FAILED) {
        counts.flowFailed += tried;
        statuses[j] = Status::FLOW_FAILED;
      }
    }
    if (settings.maxStereoEpipolarDistance > 0.f && !independent) {
      checkStereoEpipolar(parameters, points, secondPoints, image, secondImage, statuses, output,
                          curve);
    }
    if (settings.saveStereoEpipolar == StereoEpipolarVisualization::TRACKED) {
      output.epipolarFirst = points;
      output.epipolarSecond = secondPoints;
      output.epipolarCurves = buildEpipolarCurves(parameters, points, camera, secondCamera);
    }
  }

  // The rotations the outlier rejection fitted to this frame's tracks.
  void recordRotationFits(bool withInliers, TrackerOutput &output) const {
    recordRotationFit(ransac->getRotationResult(), RansacModel::ROTATION_2P, output.rotation);
    // featureList is passed while it is still aligned with the points given to rejectOutliers;
    // updateFeatures ends that alignment.
    if (withInliers) ransac->getRotationInliers(featureList, output.rotationInliers);
    // The decision is of this frame only where the three-point stage ran.
    if (stereo && settings.useRansac3) {
      recordRotationFit(ransac->getResult(), RansacModel::ABSOLUTE_3P, output.poseRotation);
    }
  }

  static void recordRotationFit(const RansacResult &result, RansacModel model,
                                TrackerOutput::RotationFit &fit) {
    // With another model the fit keeps the default that processFrame assigned.
    if (result.model != model) return;
    for (int k = 0; k < 9; ++k) fit.previousToCurrent.val[k] = float(result.rotation[k]);
    fit.inliers = result.inlierCount;
  }

  // The kind tells the predictor which flow is meant: 0 is previous to current image of the first
  // camera, 1 the same for the second camera, and 2 first to second camera. When guided, the
  // predictor fills targetPoints first and the flow call at the end receives them as its starting
  // positions.
  void computeOpticalFlow(TrackerImage &source, TrackerImage &target, const Points &sourcePoints,
                          Points &targetPoints, std::vector<Status> &flowStatuses,
                          const FlowPredictor *predictor, int kind, bool visualize) {
    // A null pointer and an empty predictor both count as having none.
    const bool hasPredictor = predictor && *predictor;
    const bool guided = hasPredictor && settings.predictOpticalFlow;
    if (guided) (*predictor)(sourcePoints, featureList, targetPoints, kind);
    if (visualize) {
      flowVisualization.clear();
      if (settings.saveOpticalFlow == OpticalFlowVisualization::PREDICT && hasPredictor) {
        (*predictor)(sourcePoints, featureList, flowVisualization, kind);
      } else if (settings.saveOpticalFlow == OpticalFlowVisualization::COMPARE) {
        // The comparison flow is unguided and works on a copy of the statuses, so that it cannot
        // disturb the real result computed below.
        std::vector<Status> discarded = flowStatuses;
        target.opticalFlow(source, sourcePoints, flowVisualization, discarded, false, -1);
      }
    }
    target.opticalFlow(source, sourcePoints, targetPoints, flowStatuses, guided, -1);
  }

  void recordFlowVisualization(TrackerOutput &output) const {
    switch (settings.saveOpticalFlow) {
      case OpticalFlowVisualization::PREDICT:
      case OpticalFlowVisualization::COMPARE:
        // The start points must be those of the flow that was computed with visualize set:
        // previousPoints with one camera, previousSecondPoints when the second camera is followed
        // on its own, and points when matching across cameras.
        if (!stereo) {
          output.flowFrom = previousPoints;
        } else if (settings.independentStereoOpticalFlow) {
          output.flowFrom = previousSecondPoints;
        } else {
          output.flowFrom = points;
        }
        output.flowTo = stereo ? secondPoints : points;
        output.flowPredicted = flowVisualization;
        output.flowStatus = statuses;
        break;
      case OpticalFlowVisualization::FAILURES:
        output.flowFrom = previousPoints;
        output.flowTo = points;
        break;
      case OpticalFlowVisualization::NONE:
        break;
    }
  }

  // Fills `first` (and, with a second image, `second`) with at most `wanted` new corners that
  // pass the checks, in the detector's order.
  void detectFeatures(TrackerImage &image, TrackerImage *secondImage, size_t wanted, Points &first,
                      Points &second, TrackerOutput &output) {
    // Spacing of new corners relative to the image size, adapted to how full the list is.
    const double radius = std::min(image.width, image.height) * std::pow(1.3, maskExponent) *
                          settings.relativeMaskRadius;
    // With a shorter side of 480 and a relative radius of 0.05, exponent 0 gives 24 pixels and
    // exponent -1 gives 24 / 1.3 = 18.5, rounded to 18. The spacing does not fall below 2.
    const int minDistance = std::max(2, int(std::lround(radius)));
    image.findKeypoints(existingPoints, minDistance, candidates);
    first.clear();
    second.clear();

    if (!secondImage) {
      detectionStatuses.assign(candidates.size(), Status::OK);
      markInvalidPoints(image, candidates, detectionStatuses);
      // Without matches the second list stays empty, which resetFeatures reads as having no second
      // pixels.
      keepValidCandidates(0, candidates.size(), nullptr, wanted, first, second);
      return;
    }

    // A stereo candidate costs a flow into the second image and an epipolar check, and often
    // only a few of the candidates are needed: they are matched in order, in batches, until
    // enough have passed. Every check is of one point alone, so the points kept are those that
    // matching all candidates would keep.
    if (settings.saveStereoEpipolar == StereoEpipolarVisualization::DETECTED) {
      // The batches append to these lists, so they have to start empty.
      output.epipolarFirst.clear();
      output.epipolarSecond.clear();
      output.epipolarCurves.clear();
    }
    for (size_t next = 0; first.size() < wanted && next < candidates.size();) {
      // With 40 wanted, the first batch has 40 + 10 + 4 = 54 candidates. If 36 of them pass, the
      // next one has 4 + 1 + 4 = 9. A batch holds at least one candidate, so the loop ends.
      const size_t needed = wanted - first.size();
      // A little more than needed, as some fail.
      const size_t count = std::min(candidates.size() - next, needed + needed / 4 + 4);
      matchNewIntoSecondCamera(image, *secondImage, next, count, output);
      keepValidCandidates(next, count, &batchMatches, wanted, first, second);
      next += count;
    }
  }

  // Matches candidates [begin, begin + count) into the second camera, leaving the matches in
  // batchMatches and the statuses in detectionStatuses (both indexed from `begin`).
  void matchNewIntoSecondCamera(TrackerImage &image, TrackerImage &secondImage, size_t begin,
                                size_t count, TrackerOutput &output) {
    batch.assign(candidates.begin() + long(begin), candidates.begin() + long(begin + count));
    // New points have no motion to predict: unguided flow.
    computeOpticalFlow(image, secondImage, batch, batchMatches, detectionStatuses, nullptr, 2,
                       false);
    // A new corner whose flow failed or left the image has no match.
    output.stereoMatches.tried += int(count);
    // Taken before the checks below change further statuses, so epipolar failures appear only in
    // epipolarFailed, and points outside the valid area in neither count.
    output.stereoMatches.flowFailed +=
        int(count) -
        int(std::count(detectionStatuses.begin(), detectionStatuses.end(), Status::OK));
    if (settings.maxStereoEpipolarDistance > 0.f) {
      checkStereoEpipolar(parameters, batch, batchMatches, image, secondImage, detectionStatuses,
                          output, curve);
    }
    if (settings.saveStereoEpipolar == StereoEpipolarVisualization::DETECTED) {
      const std::vector<Points> curves =
          buildEpipolarCurves(parameters, batch, *image.getCamera(), *secondImage.getCamera());
      // The whole batch is recorded, failed matches included, so the three lists stay aligned
      // across batches.
      output.epipolarFirst.insert(output.epipolarFirst.end(), batch.begin(), batch.end());
      output.epipolarSecond.insert(output.epipolarSecond.end(), batchMatches.begin(),
                                   batchMatches.end());
      output.epipolarCurves.insert(output.epipolarCurves.end(), curves.begin(), curves.end());
    }
    markInvalidPoints(image, batch, detectionStatuses);
    markInvalidPoints(secondImage, batchMatches, detectionStatuses);
  }

  // Appends the candidates of [begin, begin + count) whose status (detectionStatuses, indexed
  // from `begin`) is OK, with their matches when there are any, in order, while fewer than
  // `wanted` are kept.
  void keepValidCandidates(size_t begin, size_t count, const Points *matches, size_t wanted,
                           Points &first, Points &second) const {
    for (size_t i = 0; i < count && first.size() < wanted; ++i) {
      if (detectionStatuses[i] != Status::OK) continue;
      first.push_back(candidates[begin + i]);
      if (matches) second.push_back((*matches)[i]);
    }
  }

  // Sets OUTSIDE_VALID_AREA without looking at the present status, so it can replace an earlier
  // failure but does not turn a failed point back to OK.
  void markInvalidPoints(TrackerImage &image, const Points &imagePoints,
                         std::vector<Status> &pointStatuses) const {
    if (settings.fisheyeCamera) {
      const auto camera = image.getCamera();
      Eigen::Vector3d ray;
      for (size_t i = 0; i < imagePoints.size(); ++i) {
        const Eigen::Vector2d pixel(imagePoints[i].x, imagePoints[i].y);
        if (!camera->pixelToRay(pixel, ray)) pointStatuses[i] = Status::OUTSIDE_VALID_AREA;
      }
    }
    const double part = settings.partOfImageToDetectFeatures;
    if (part < 1.0) {
      const double margin = (1.0 - part) * 0.5;
      const double width = image.width, height = image.height;
      for (size_t i = 0; i < imagePoints.size(); ++i) {
        const double x = imagePoints[i].x, y = imagePoints[i].y;
        // For a part of 0.8 and a width of 640, the margin is 0.1 and x must lie in [64, 576). A
        // NaN coordinate fails the comparisons and counts as outside.
        const bool inside = x >= width * margin && x < width - width * margin &&
                            y >= height * margin && y < height - height * margin;
        if (!inside) pointStatuses[i] = Status::OUTSIDE_VALID_AREA;
      }
    }
  }

  // Measures displacement from the anchors and not from the previous frame. Anchors stay put while
  // the camera is judged stationary, so a slow drift adds up until it exceeds the threshold.
  bool isVisuallyStationary(const Points &currentPoints, const std::vector<Status> &pointStatuses,
                            double inlierFraction) const {
    double largestDisplacement = 0.0;
    int anchored = 0;
    for (size_t i = 0; i < currentPoints.size(); ++i) {
      if (pointStatuses[i] != Status::OK) continue;
      const auto anchor = stationarityAnchors.find(featureList[i].id);
      if (anchor == stationarityAnchors.end()) continue;
      const float dx = currentPoints[i].x - anchor->second.x;
      const float dy = currentPoints[i].y - anchor->second.y;
      const double displacement = std::sqrt(double(dx) * dx + double(dy) * dy);
      // The largest displacement decides, so a single OK track that moved too far is enough to
      // call the frame moving.
      largestDisplacement = std::max(largestDisplacement, displacement);
      anchored++;
    }
    // Without an anchored track there is nothing to compare, and the frame counts as moving.
    if (anchored == 0) return false;
    const double score =
        largestDisplacement < settings.visualStationarityMovementThreshold ? inlierFraction : 0.0;
    return score > settings.visualStationarityScoreThreshold;
  }

  // Marks the later point of the closest pairs PRUNED, closest first, until more than a
  // twentieth of the list is marked. Ties keep the order in which the pairs are generated
  // (i ascending, then j ascending), as a stable sort by distance would.
  void prune(const Points &currentPoints, std::vector<Status> &pointStatuses) {
    closePairs.clear();
    prunedIndices.clear();
    for (size_t i = 0; i < currentPoints.size(); ++i) {
      for (size_t j = i + 1; j < currentPoints.size(); ++j) {
        const float dx = currentPoints[i].x - currentPoints[j].x;
        const float dy = currentPoints[i].y - currentPoints[j].y;
        const double distanceSquared = double(dx) * dx + double(dy) * dy;
        // A lost point may hold NaN, which would break the ordering of all pairs: it is
        // nobody's close neighbour.
        closePairs.emplace_back(std::isnan(distanceSquared) ? INFINITY : distanceSquared, i, j);
      }
    }
    // A heap yields the pairs in the order of a full stable sort, but only as many as needed.
    const auto later = std::greater<std::tuple<double, size_t, size_t>>();
    // With std::greater the smallest tuple is on top: distance first, then i, then j, which gives
    // the promised order of ties. 200 points make 19900 pairs, of which only the few that are
    // popped get ordered.
    std::make_heap(closePairs.begin(), closePairs.end(), later);
    // For 200 tracks this is 10, and the loop goes on until 11 different points are marked. The
    // set counts a point once even if it is the later one of several close pairs.
    const size_t enough = size_t(settings.maxTracks / 20);
    auto heapEnd = closePairs.end();
    while (heapEnd != closePairs.begin() && prunedIndices.size() <= enough) {
      std::pop_heap(closePairs.begin(), heapEnd, later);
      --heapEnd;
      // Index j is greater than i, and new tracks are appended to a list that keeps its order, so
      // the younger track of the pair is given up.
      const size_t j = std::get<2>(*heapEnd);
      prunedIndices.insert(j);
      pointStatuses[j] = Status::PRUNED;
    }
  }

  void updateFeatures(const Points &currentPoints, const Points &currentSecondPoints,
                      std::vector<Status> &pointStatuses, TrackerOutput &output, bool moving,
                      double time) {
    output.features.clear();
    // Pruning happens only when the list is full.
    if (currentPoints.size() == size_t(settings.maxTracks)) prune(currentPoints, pointStatuses);

    removedIndices.clear();
    for (size_t i = 0; i < currentPoints.size(); ++i) {
      Feature &feature = featureList[i];
      feature.status = pointStatuses[i];
      if (feature.status == Status::OK) {
        feature.pixel = currentPoints[i];
        if (!currentSecondPoints.empty()) feature.secondPixel = currentSecondPoints[i];
        output.features.push_back(feature);
        // A track gets its first anchor on the first moving frame it is followed into; one started
        // during a standstill has none until then.
        if (moving) stationarityAnchors[feature.id] = feature.pixel;
        continue;
      }
      // The pixel of a lost track is not updated, so endTrack below receives its last good
      // position.
      removedIndices.push_back(i);
      stationarityAnchors.erase(feature.id);
      if (!trackStatistics) continue;
      // Pruned tracks are not counted in the statistics, but must not stay open there.
      if (feature.status == Status::PRUNED) {
        trackStatistics->discardTrack(feature.id);
      } else {
        trackStatistics->endTrack(feature, time);
      }
    }

    // Closes the gaps in one pass, which relies on removedIndices being ascending, as the loop
    // above fills it. With four features and index 1 removed, 2 moves to 1, 3 moves to 2, and
    // three are kept in their order.
    size_t kept = 0;
    size_t next = 0;
    for (size_t i = 0; i < featureList.size(); ++i) {
      if (next < removedIndices.size() && removedIndices[next] == i) {
        next++;
        continue;
      }
      if (kept != i) featureList[kept] = featureList[i];
      kept++;
    }
    featureList.resize(kept);
  }

  void addNewFeatures(TrackerImage &image, TrackerImage *secondImage, double time,
                      TrackerOutput &output) {
    const int free = settings.maxTracks - int(featureList.size());
    // New corners are sought only when a tenth of the list is free: with 200 tracks, 19 free
    // places are left empty and 20 are filled. Below ten tracks the limit is 0 by integer
    // division, so detection runs even if no place is free.
    if (free < settings.maxTracks / 10) return;
    detectFeatures(image, secondImage, size_t(free), points, secondPoints, output);
    for (size_t i = 0; i < points.size(); ++i) {
      startTrack(points[i], secondImage ? secondPoints[i] : cv::Point2f(-1.f, -1.f), time);
    }
  }

  void resetFeatures(const Points &first, const Points &second, double time) {
    // Tracks dropped here are not counted in the statistics, but must not stay open there.
    if (trackStatistics) {
      for (const Feature &feature : featureList) trackStatistics->discardTrack(feature.id);
    }
    featureList.clear();
    stationarityAnchors.clear();
    for (size_t i = 0; i < first.size(); ++i) {
      // The pixel (-1, -1) stands for a feature without a match in a second image.
      startTrack(first[i], second.empty() ? cv::Point2f(-1.f, -1.f) : second[i], time);
    }
    // Holds because both callers limit the detection to trackCapacity().
    QUILVANE_CHECK(featureList.size() <= size_t(settings.maxTracks), "tracker/tracker:736");
  }

  // Opens the track in the statistics as well. Whoever removes a feature from the list must
  // therefore call endTrack or discardTrack for its id, as updateFeatures and resetFeatures do.
  void startTrack(const cv::Point2f &pixel, const cv::Point2f &secondPixel, double time) {
    Feature feature;
    feature.id = takeFeatureId(*nextFeatureId);
    feature.status = Status::NEW;
    feature.pixel = pixel;
    feature.secondPixel = secondPixel;
    feature.depth = -1.f;
    if (trackStatistics) trackStatistics->addTrack(feature, time);
    featureList.push_back(feature);
  }

  // How many tracks the list holds. Externally tracked frames deliver every feature of the
  // frame, however many there are: a fresh list takes the first.
  size_t trackCapacity() const { return size_t(std::max(0, settings.maxTracks)); }

  // With 200 tracks, fewer than 150 divide the spacing by 1.3 for the next detection, exactly 200
  // multiply it by about 1.14, and anything between leaves it. The limits keep the factor between
  // about 0.27 and 3.71.
  void adaptDetectionSpacing() {
    const int count = int(featureList.size());
    if (count < 3 * settings.maxTracks / 4) {
      maskExponent -= 1.0;
    } else if (count == settings.maxTracks) {
      maskExponent += 0.5;
    }
    maskExponent = std::clamp(maskExponent, -5.0, 5.0);
  }

  const Parameters &parameters;
  const TrackerParameters &settings;
  // Where each feature of the list was on the last processed frame, at the same index as in
  // featureList.
  Points previousPoints;
  Points previousSecondPoints;
  std::vector<Feature> featureList;
  // 64 bits: the identifier base maxTracks * frameCount is formed from it.
  std::int64_t frameCount = 0;
  double previousTime = -1.0;
  int *nextFeatureId;
  // Set by the first frame; processFrame then refuses frames of the other kind.
  bool stereo = false;
  std::unique_ptr<TrackStatistics> trackStatistics;
  // Where each feature was on the last frame judged to be moving.
  std::unordered_map<int, cv::Point2f> stationarityAnchors;
  std::shared_ptr<TrackerImage> previousImage, previousSecondImage;
  std::unique_ptr<HybridRansac> ransac;
  Points existingPoints;
  double maskExponent = 0.0;
  Points points, secondPoints;
  // New corners of this frame, in the detector's order, and the batch being matched into the
  // second camera.
  Points candidates, batch, batchMatches;
  std::vector<Status> detectionStatuses;
  std::vector<Status> statuses;
  std::vector<Status> secondStatuses;
  std::vector<size_t> removedIndices;
  std::vector<std::tuple<double, size_t, size_t>> closePairs;
  std::set<size_t> prunedIndices;
  std::shared_ptr<TrackerImage> currentImage, currentSecondImage;
  Points curve;
  Points flowVisualization;
  std::vector<const Camera *> ransacCameras;
  std::vector<const Points *> ransacPoints;
};

}  // namespace

Tracker::~Tracker() = default;

std::unique_ptr<Tracker> Tracker::create(const Parameters &parameters, int &nextFeatureId) {
  const int maxTracks = parameters.tracker.maxTracks;
  // Zero is accepted: the list then stays empty, and each later frame takes the detection branch
  // of processFrame and keeps no corner.
  if (maxTracks < 0) {
    throw std::invalid_argument("invalid value for maxTracks: " + std::to_string(maxTracks) +
                                " (must be 0 or more)");
  }
  return std::make_unique<TrackerImplementation>(parameters, nextFeatureId);
}

}  // namespace tracker
