#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Geometry>

#include "geometry/triangulation.hpp"
#include "odometry/backend/imu_motion_since_rest.hpp"
#include "odometry/backend/odometry_backend_implementation.hpp"
#include "odometry/backend/tracking_status_monitor.hpp"
#include "odometry/filter/state_layout.hpp"
#include "odometry/filter/visual_update_jacobian.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/types/image.hpp"
#include "util/geometry.hpp"
#include "util/logging.hpp"
#include "util/timer.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace odometry {
namespace {

using Outcome = VisualUpdateOutcomes;

// The whole pixels of a track score. Positions far outside the image (another tracker may report
// them) give paths beyond the int range; such a path counts as the longest.
int wholeScore(float score) {
  if (std::isnan(score)) return 0;
  return static_cast<int>(std::clamp(static_cast<double>(score),
                                     static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

// Triangulation outcomes the visual update adds to those of the triangulator.
constexpr int LANDMARK_TRACK = 1;
constexpr int OUTSIDE_DISTANCE_RANGE = 5;

// Point-record statuses.
constexpr int TRIANGULATED_POINT = 1;
constexpr int LANDMARK_POINT = 2;
constexpr int REJECTED_POINT = 4;

// A filter's velocity is far from the IMU's only where it is so less this many of its own
// velocity uncertainties.
constexpr double VELOCITY_DEVIATIONS = 2.0;
// A mono filter's velocity is far from the last second's tracks and IMU readings where it is so
// by more than this many of both uncertainties: on the status scan's mono runs, the entries to
// TRACKING of a correct estimate lay within 1.2 of them, the restarts whose scale had collapsed
// (0.15 to 0.3 of the true speed) 2.8 to 6.2 away.
constexpr double STRETCH_DEVIATIONS = 2.0;
// How often the stretch is fitted for gravity's size (s).
constexpr double GRAVITY_FIT_SECONDS = 1.0;

bool contains(const std::vector<int> &ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Normalised coordinates (x, y) as their pixels in `camera`, appended as x, y pairs; coordinates
// that do not project are left out.
void appendPixels(const tracker::Camera &camera, const Eigen::VectorXd &coordinates, int first,
                  int count, std::vector<double> &out) {
  for (int i = 0; i < count; ++i) {
    const int e = first + 2 * i;
    Eigen::Vector2d pixel;
    if (camera.rayToPixel(Eigen::Vector3d(coordinates(e), coordinates(e + 1), 1.0), pixel)) {
      out.push_back(pixel.x());
      out.push_back(pixel.y());
    }
  }
}

}  // namespace

void OdometryBackendImplementation::visualUpdate(const SyncedSample &sample,
                                                 const std::vector<tracker::Feature> &features,
                                                 const std::vector<int> &featureCameras,
                                                 BackendOutput &output, bool updateDue,
                                                 bool visuallyStationary) {
  const auto timer = util::startTimer(util::globalTimers, "trackerVisualUpdate");
  const SyncedFrame &frame = *sample.frame;
  const OdometryParameters &o = parameters->odometry;
  const double t = sample.t;
  const std::shared_ptr<const tracker::Camera> primaryCamera = frame.firstImage->getCamera();
  const float focalLength = static_cast<float>(primaryCamera->getFocalLength());
  output.focalLength = focalLength;

  const double predictedPositionVariance =
      filter->getCovariance().diagonal().segment<3>(state::POSITION).sum();
  featurePoints.clear();
  currentUpdateTracks.clear();
  recordObservations(frame, features, featureCameras);
  if (!isStereoFrame(frame)) {
    context->stretch.addFrame(t, newestRays());
    fitGravity(t);
  }
  stateIndex.pruneTracks();
  if (frame.visualization) {
    stateIndex.getTrackHistories(trackHistories);
    auto &pixelTrails = frame.visualization->pixelTrails;
    pixelTrails.clear();
    for (const auto &entry : trackHistories) {
      views::PixelTrail &trail = pixelTrails[entry.first];
      for (const Eigen::Vector2d &pixel : entry.second.pixels) {
        trail.points.emplace_back(pixel.x(), pixel.y());
      }
      trail.used = entry.second.inNewestFrame;
    }
  }
  orderCandidates(features, featureCameras);

  // Thresholds in pixels become normalised units; the outlier thresholds grow with every
  // rejection of this frame.
  const double f = focalLength;
  double rmseThreshold = o.trackRmseThreshold / f;
  double chiR = o.trackChiTestOutlierR / f;
  const double r = o.visualR / f;

  const int stateDimension = filter->getStateDimension();
  // A stereo filter that has not learnt its velocity yet takes a frame's tracks as one update.
  // Taken one at a time, each relinearised after the last, the first few turned its tilt by 60 to
  // 80 degrees on some draws, and the filter ran away from its first TRACKING output on. A mono
  // filter learns its velocity over seconds of motion and started worse so; so did the two-view
  // points (each point from its own stereo pair), which never turned.
  const bool stereoVelocityUnlearnt =
      isStereoFrame(frame) && !o.useIndependentStereoTriangulation &&
      std::sqrt(filter->getCovariance().diagonal().segment<3>(state::VELOCITY).sum()) >
          lostVelocityDeviation(*parameters);
  const bool compact = updateDue && !o.batchVisualUpdate && !stereoVelocityUnlearnt;
  const bool batchMode = !compact;
  int batchFill = 0;
  int batchCapacity = 0;
  if (batchMode) {
    batchCapacity = static_cast<int>(stateDimension * o.batchVisualUpdateMaxSizeMultiplier + 0.5);
    singleH.setZero(batchCapacity, stateDimension);
    singleZ.setZero(batchCapacity);
    singleHx.setZero(batchCapacity);
  }
  Eigen::MatrixXd &H = batchMode ? trackH : singleH;
  Eigen::VectorXd &z = batchMode ? trackZ : singleZ;
  Eigen::VectorXd &h = batchMode ? trackHx : singleHx;
  const auto applyBatch = [&]() {
    if (batchFill == 0) return;
    batchH = singleH.topRows(batchFill);
    batchHx = singleHx.head(batchFill);
    batchZ = singleZ.head(batchFill);
    {
      const auto updateTimer = util::startTimer(util::globalTimers, "kalmanUpdate");
      filter->update(batchH, batchHx, batchZ, r);
    }
    batchFill = 0;
  };

  int successful = 0;
  int triangulated = 0;
  int attempted = 0;
  DebugAPI::Receiver *debug = receiver();
  VisualUpdateOutcomes &outcomes = context->outcomes;
  const bool stereoFrame = isStereoFrame(frame);
  const float scoreThreshold = orderScoreThreshold;

  for (int n : candidates) {
    const tracker::Feature &feature = features.at(n);
    const int id = feature.id;
    outcomes.addTrack();

    const bool landmarkTrack = landmarkMap.count(id) > 0;
    stateIndex.sampleTrackFrames(id, trailFrames, static_cast<int>(o.trackSampling), *rng);
    if (!landmarkTrack) {
      if (o.scoreVisualUpdateTracks != TrackScoring::NONE &&
          trackScore(id, featureCameras.at(n)) < scoreThreshold) {
        outcomes.count(Outcome::SKIPPED_SHORT_OR_LOW_SCORE);
        continue;
      }
      if (static_cast<int>(trailFrames.size()) < o.trackMinFrames) {
        outcomes.count(Outcome::SKIPPED_SHORT_OR_LOW_SCORE);
        continue;
      }
      if (!updateDue) continue;
    }
    if (o.blacklistTracks && contains(previousUpdateTracks, id)) {
      currentUpdateTracks.push_back(id);
      outcomes.count(Outcome::BLACKLISTED);
      continue;
    }
    // Random sampling (or trackMinFrames below 1) may leave a track without frames: nothing to
    // update from.
    if (trailFrames.empty()) continue;

    const int camera = stateIndex.getTrackCamera(id);
    const bool stereoTrack = camera == 0 && stereoFrame;
    stateIndex.getTrackObservations(id, trailFrames, observationCoordinates, observationVelocities,
                                    z, stereoTrack);
    computeCameraPoses(*filter, trailFrames, *parameters, stereoTrack ? 0 : camera, stereoTrack,
                       poseObservations);
    if (stereoTrack && o.useIndependentStereoTriangulation) {
      stateIndex.fillObservations(id, trailFrames, poseObservations);
    }
    if (debug) {
      debug->onTrackObservations(*filter, camera, stereoTrack, trailFrames, observationCoordinates,
                                 t, *parameters);
    }

    FeaturePoint point;
    point.id = id;
    point.status = TRIANGULATED_POINT;
    point.pixel = Eigen::Vector2f(feature.pixel.x, feature.pixel.y);
    int triangulationOutcome = 0;
    int landmarkStateIndex = -1;
    if (landmarkTrack) {
      const int slot = landmarkMap.at(id);
      triangulation.point = filter->getLandmarkPosition(slot);
      triangulation.clearDerivatives();
      point.status = LANDMARK_POINT;
      triangulationOutcome = LANDMARK_TRACK;
      landmarkStateIndex = filter->getLandmarkStateIndex(slot);
    } else {
      TriangulationInput input;
      input.observations = &observationCoordinates;
      input.observationVelocities = &observationVelocities;
      input.poses = &poseObservations;
      input.stereo = stereoTrack;
      input.computeDerivatives = true;
      input.estimateTimeShift = o.estimateImuCameraTimeShift;
      {
        const auto triangulationTimer = util::startTimer(util::globalTimers, "triangulation");
        triangulationOutcome =
            static_cast<int>(triangulator.triangulate(input, triangulation, context->debugApi));
      }
      const double distance = (triangulation.point - poseObservations.at(0).center).norm();
      if (distance < o.triangulationMinDist || distance > o.triangulationMaxDist) {
        triangulationOutcome = OUTSIDE_DISTANCE_RANGE;
        triangulation.clearDerivatives();
      } else if (triangulationOutcome != 0) {
        triangulation.clearDerivatives();
      } else if (stereoTrack) {
        triangulation.foldStereoRecords(trailFrames.size());
      }
      ++triangulated;
    }
    point.position = triangulation.point;
    ++attempted;

    VisualJacobian jacobian;
    jacobian.triangulation = &triangulation;
    jacobian.velocities = &observationVelocities;
    jacobian.poseObservations = &poseObservations;
    jacobian.frames = &trailFrames;
    jacobian.stateDimension = stateDimension;
    jacobian.compactColumns = compact;
    jacobian.landmarkStateIndex = landmarkStateIndex;
    jacobian.estimateTimeShift = o.estimateImuCameraTimeShift;
    int jacobianOutcome = 0;
    {
      const auto jacobianTimer = util::startTimer(util::globalTimers, "visualJacobian");
      jacobianOutcome = jacobian.compute(H, h, &trackFactors);
    }

    const bool usable =
        jacobianOutcome == VisualJacobian::SUCCESS && (triangulationOutcome == 0 || landmarkTrack);
    int test = EKF::UPDATE_ACCEPTED;
    bool accepted = false;
    if (usable) {
      // An accepted track becomes a landmark while a slot is free, and then makes no update in
      // this frame; in single mode any other accepted track updates the filter at once.
      const bool becomesLandmark = !landmarkTrack &&
                                   static_cast<int>(trailFrames.size()) >= o.trackMinFrames &&
                                   contains(stateIndex.landmarkSlots, -1);
      const bool updateNow = !batchMode && !becomesLandmark;
      {
        // The test also fails every measurement that is not finite, so that none reaches the
        // filter.
        const auto updateTimer = util::startTimer(util::globalTimers, "kalmanUpdate");
        test = updateNow ? filter->testAndUpdate(trackFactors, H, h, z, chiR, rmseThreshold, r)
                         : filter->testUpdate(trackFactors, H, h, z, chiR, rmseThreshold);
      }
      if (test != EKF::UPDATE_ACCEPTED) {
        point.status = REJECTED_POINT;
        chiR *= o.trackOutlierThresholdGrowthFactor;
        rmseThreshold *= o.trackOutlierThresholdGrowthFactor;
      } else {
        accepted = true;
        if (becomesLandmark) {
          filter->resetLandmark(stateIndex.allocateLandmarkSlot(id), triangulation.point);
        } else if (batchMode) {
          const int rows = static_cast<int>(H.rows());
          if (batchFill + rows > batchCapacity) applyBatch();
          if (rows > batchCapacity) {
            // Too tall for any batch: applied on its own.
            const auto updateTimer = util::startTimer(util::globalTimers, "kalmanUpdate");
            filter->update(H, h, z, r);
          } else {
            singleH.middleRows(batchFill, rows) = H;
            singleHx.segment(batchFill, rows) = h;
            singleZ.segment(batchFill, rows) = z;
            batchFill += rows;
          }
        }
        ++successful;
        stateIndex.markTrackUsed(id, trailFrames, static_cast<int>(o.trackSampling));
        // The current frame's camera sees the point at y.
        const PoseObservation &current = poseObservations.at(0);
        const Eigen::Vector3d y = current.rotation * (triangulation.point - current.center);
        EkfStateIndex::TrackObservation &newest = stateIndex.frames.at(0).observations.at(id);
        newest.stereoPoint = y.head<2>() / y.z();
        newest.stereoInverseDepth = 1.0 / y.z();
        if (!batchMode && debug) {
          debug->onTrackUpdated(*filter, camera, stereoTrack, trailFrames, observationCoordinates,
                                *parameters);
        }
      }
    }
    const bool blacklisted = !accepted && o.blacklistTracks;
    if (blacklisted) {
      // The tracker drops the feature at its next frame.
      currentUpdateTracks.push_back(id);
      trackers.at(camera)->blacklistTrack(id);
    }

    if (frame.visualization) {
      views::VisualTrack &record = frame.visualization->tracks.emplace_back();
      record.highlight = jacobianOutcome;
      record.outcome = static_cast<std::uint8_t>(triangulationOutcome);
      record.camera = camera;
      record.hasSecondCamera = stereoTrack;
      record.alternate = accepted;
      record.alternateVariant = blacklisted;
      const int frames = static_cast<int>(h.size()) / (stereoTrack ? 4 : 2);
      appendPixels(*primaryCamera, h, 0, frames, record.pixels);
      appendPixels(*primaryCamera, z, 0, frames, record.referencePixels);
      if (stereoTrack) {
        appendPixels(*primaryCamera, h, 2 * frames, frames, record.secondPixels);
        appendPixels(*primaryCamera, z, 2 * frames, frames, record.secondReferencePixels);
      }
    }

    if (triangulationOutcome >= 2 && triangulationOutcome <= 6) {
      if (usable) util::logWarn("Visual update stats logic bug? 1");
      outcomes.count(Outcome::TRIANGULATION_FAILED);
    } else if (jacobianOutcome == VisualJacobian::ZERO_DEPTH ||
               jacobianOutcome == VisualJacobian::NEGATIVE_DEPTH) {
      if (usable) util::logWarn("Visual update stats logic bug? 2");
      outcomes.count(Outcome::BAD_DEPTH);
    } else if (test == EKF::RMSE_TEST_FAILED) {
      outcomes.count(Outcome::RMSE_FAILED);
    } else if (test == EKF::CHI_SQUARE_TEST_FAILED) {
      outcomes.count(Outcome::CHI_SQUARE_FAILED);
    } else if (usable) {
      outcomes.count(Outcome::PASSED);
    } else {
      util::logWarn("Visual update stats logic bug? 3");
      outcomes.count(Outcome::UNCLASSIFIED);
    }

    if ((o.maxSuccessfulVisualUpdates > 0 && successful >= o.maxSuccessfulVisualUpdates) ||
        (o.maxVisualUpdates > 0 && triangulated >= o.maxVisualUpdates)) {
      break;
    }
    if (triangulationOutcome == 0 || landmarkTrack) featurePoints.push_back(point);
  }

  if (batchMode) applyBatch();
  if (!o.fullPointCloud) reportPointCloud(frame, false);
  filter->symmetrizeCovariance();
  std::swap(currentUpdateTracks, previousUpdateTracks);
  outcomes.finishFrame();
  if (!updateDue) return;
  EstimateEvidence evidence;
  evidence.velocityVariance = filter->getCovariance().diagonal().segment<3>(state::VELOCITY).sum();
  evidence.predictedPositionVariance = predictedPositionVariance;
  evidence.positionVariance = filter->getCovariance().diagonal().segment<3>(state::POSITION).sum();
  evidence.speed = filter->getSpeed();
  evidence.motionDisagrees =
      cameraMotion.judge(t, *filter, stateIndex) == CameraMotionCheck::Verdict::DISAGREES;
  evidence.setupWrong = context->diagnostics->setupMistakeNamed();
  sceneDepth = medianDistance(featurePoints, filter->getPosition());
  // A stereo filter takes its scale from the baseline: started again among the tracks of a
  // subject crossing the view, it came back as soon as without the check. The distance of the
  // scene is asked only in the first seconds of a filter, where its scale is still learnt.
  const double limit = runawayVelocityDeviation(*parameters);
  evidence.unlikeTrustedMotion = !parameters->tracker.useStereo &&
                                 (context->trustedMotion.disagreesWith(*filter, limit) ||
                                  (t - filterStartTime <= TrustedMotion::SCENE_DEPTH_SECONDS &&
                                   context->trustedMotion.sceneDepthDiffers(sceneDepth)));
  const double velocityDeviation = std::sqrt(evidence.velocityVariance);
  // A stereo filter takes its speed from its baseline, and learns one that no accelerometer
  // shows where it starts in a steady motion (a vehicle, to the accelerometer at rest); a mono
  // filter has nothing but the IMU to scale its speed with. The velocity judged is the nearest
  // that the filter's own uncertainty allows: one still learning it from its first updates may
  // pass through such velocities and come right.
  evidence.velocityFarFromImu =
      !stereoFrame && context->imuSinceRest.velocityFarFrom(
                          velocityInRig(), VELOCITY_DEVIATIONS * velocityDeviation, t);
  // A mono rig's first start in motion has no rest to judge the velocity against, and its first
  // visual updates, while the velocity is unknown, can turn the tilt until gravity is taken for a
  // motion: that is found by the tilt. A start after TRACKING is left to the other signs: on a
  // real walk whose frames came late, starting those again by the tilt came back TRACKING at up
  // to 7 m/s, where they had stayed out.
  evidence.tiltFarFromImu = !stereoFrame && !initialPosePending &&
                            !context->imuSinceRest.restSeen() &&
                            context->imuTilt.farFrom(upInRig());
  StretchVerdict stretchVerdict = StretchVerdict::NONE;
  if (!stereoFrame && trackingStatus->publicStatus() != quilvane::TrackingStatus::TRACKING) {
    const VisualInertialStretch::Solution stretch = context->stretch.solve();
    stretchVerdict = judgeVelocityByStretch(stretch, velocityDeviation);
    if (stretchVerdict != StretchVerdict::NONE) {
      judgingStretch = stretch;
      farByLastStretch = stretchVerdict == StretchVerdict::FAR;
    }
  }
  // Started again in motion just after a gap of the IMU samples or a pause of the frames, a mono
  // filter came back TRACKING within half a second at a third of the speed, before the record
  // could tell it. A velocity judged far off stays so through frames whose stretch judges none:
  // such frames let it in at 2 to 4 % of the speed after a gap of 60 s.
  const bool restSinceStart = context->imuSinceRest.restSeen() &&
                              context->imuSinceRest.restTime() >= filterStartTime;
  const bool restartedInMotion = restartedUnseeded && !restSinceStart;
  evidence.velocityUnjudged = restartedInMotion && !context->stretch.spansStretch();
  evidence.velocityFarFromStretch =
      stretchVerdict == StretchVerdict::FAR ||
      (restartedInMotion && stretchVerdict == StretchVerdict::NONE && farByLastStretch);
  trackingStatus->update(visuallyStationary, successful, attempted, t, evidence);
  // Where the setup is wrong no start holds, and its own line says so.
  if (!evidence.setupWrong &&
      initRunaway.addFrame(t, trackingStatus->publicStatus() == quilvane::TrackingStatus::INIT,
                           successful > 0, velocityDeviation, lostVelocityDeviation(*parameters),
                           evidence.velocityFarFromImu, evidence.tiltFarFromImu,
                           evidence.velocityFarFromStretch)) {
    warnOfRunawayInInit(t, velocityDeviation);
  }
  const LossCause loss = trackingStatus->lossAtLastUpdate();
  warnOfLoss(t, loss, velocityDeviation);
  // Its last tracked frames were already wrong. A run-away after a gap of the IMU samples had
  // none of them trusted: the state from before the gap holds.
  const bool ranAway = loss == LossCause::VELOCITY_UNKNOWN || loss == LossCause::MOTION_DISAGREES;
  if (loss == LossCause::SETUP_WRONG ||
      (ranAway && !context->diagnostics->recentPauseOfTheImu(t))) {
    context->trustedMotion.distrust();
  }
  // Lost across a pause of the frames, with no visual update since the state trusted and every
  // IMU sample carrying it on. After visual updates failed the last tracked frames may already
  // have been wrong: on a real walk whose frames came 60 ms late, a filter started from them came
  // back TRACKING and ran to 4.4 m/s. Across a gap of the IMU samples the state turned with one
  // reading for the whole gap, its tilt unknown.
  if (loss == LossCause::BLIND_ACROSS_PAUSE && !context->diagnostics->recentPauseOfTheImu(t)) {
    context->trustedMotion.offerAsSeed();
  }
}

std::vector<std::pair<int, Eigen::Vector3d>> OdometryBackendImplementation::newestRays() const {
  std::vector<std::pair<int, Eigen::Vector3d>> rays;
  for (const auto &[id, observation] : stateIndex.frames.at(0).observations) {
    if (observation.camera != 0) continue;
    rays.emplace_back(id, observation.normalized0.homogeneous().normalized());
  }
  return rays;
}

// Once a second: the fit costs some milliseconds, and the judgement takes a window of seconds.
void OdometryBackendImplementation::fitGravity(double t) {
  if (t < nextGravityFitTime) return;
  nextGravityFitTime = t + GRAVITY_FIT_SECONDS;
  context->diagnostics->addFittedGravity(t, context->stretch.fittedGravity());
}

OdometryBackendImplementation::StretchVerdict OdometryBackendImplementation::judgeVelocityByStretch(
    const VisualInertialStretch::Solution &stretch, double velocityDeviation) const {
  if (!stretch.fixesVelocity(std::abs(parameters->odometry.gravity))) return StretchVerdict::NONE;
  const double apart = (velocityInRig() - stretch.velocity).norm();
  return apart > STRETCH_DEVIATIONS * std::hypot(velocityDeviation, stretch.velocityDeviation)
             ? StretchVerdict::FAR
             : StretchVerdict::NEAR;
}

// Each cause of a loss has its words in one function.
void OdometryBackendImplementation::warnOfLoss(double t, LossCause cause,
                                               double velocityDeviation) {
  switch (cause) {
    case LossCause::NONE:
      return;
    case LossCause::TOO_FEW_TRACKS:
      warnOfTooFewTracks(t, velocityDeviation);
      return;
    case LossCause::VISUAL_UPDATES_FAILED:
      warnOfVisualLoss(t, velocityDeviation);
      return;
    case LossCause::BLIND_ACROSS_PAUSE:
      warnOfBlindPause(t, velocityDeviation);
      return;
    case LossCause::VELOCITY_UNKNOWN:
    case LossCause::MOTION_DISAGREES:
      warnOfRunaway(t, cause, velocityDeviation);
      return;
    case LossCause::SETUP_WRONG:
      warnOfWrongSetup(t);
      return;
  }
}

// After a pause of the frames the speed may be right and the position off: the line tells what
// the pause did to both, not that the estimate ran away. Across a gap of the IMU samples the
// filter predicted without them: its velocity shows how far it ran, and it is told as a run-away.
void OdometryBackendImplementation::warnOfBlindPause(double t, double velocityDeviation) {
  if (context->diagnostics->recentPauseOfTheImu(t) &&
      velocityDeviation > runawayVelocityDeviation(*parameters)) {
    warnOfRunaway(t, LossCause::VELOCITY_UNKNOWN, velocityDeviation);
    return;
  }
  const TimeWithoutUpdates blind = trackingStatus->timeBeforeLastUpdate();
  const std::string pause = context->diagnostics->recentPause(t);
  util::logWarn(
      "tracking is reported lost at %.3f s: across %.1f s without visual updates the filter's "
      "position uncertainty grew by %.1f m, and its velocity uncertainty is %.1f m/s, where "
      "TRACKING holds up to %.1f m and %.1f m/s%s%s",
      t, blind.seconds, blind.positionDeviationAdded, velocityDeviation,
      blind.positionDeviationAllowed, runawayVelocityDeviation(*parameters),
      pause.empty() ? "" : ". ", pause.c_str());
}

void OdometryBackendImplementation::warnOfWrongSetup(double t) {
  util::logWarn(
      "tracking is reported lost at %.3f s: the rig's setup is wrong, as told above, "
      "and no estimate from it holds; TRACKING is not reported again until the "
      "setup is mended",
      t);
}

void OdometryBackendImplementation::warnOfRunaway(double t, LossCause cause,
                                                  double velocityDeviation) {
  const std::string likelyCause =
      context->diagnostics->likelyCauseOfRunaway(t, cause == LossCause::MOTION_DISAGREES);
  if (cause == LossCause::MOTION_DISAGREES) {
    util::logWarn(
        "the estimate ran away at %.3f s: it moves the camera %.0f degrees off the way "
        "the camera's tracks show, at an estimated speed of %.1f m/s (velocity "
        "uncertainty %.1f m/s); tracking is reported lost.%s%s",
        t, cameraMotion.medianAngle(), filter->getSpeed(), velocityDeviation,
        likelyCause.empty() ? "" : " ", likelyCause.c_str());
  } else {
    util::logWarn(
        "the estimate ran away at %.3f s: velocity uncertainty %.1f m/s, above %.1f m/s, "
        "at an estimated speed of %.1f m/s; tracking is reported lost.%s%s",
        t, velocityDeviation, runawayVelocityDeviation(*parameters), filter->getSpeed(),
        likelyCause.empty() ? "" : " ", likelyCause.c_str());
  }
}

// No estimate and no setting makes tracks that the camera does not see.
void OdometryBackendImplementation::warnOfTooFewTracks(double t, double velocityDeviation) {
  const OdometryParameters &o = parameters->odometry;
  util::logWarn(
      "tracking is reported lost at %.3f s: the visual updates failed over the last %.1f s, at "
      "an estimated speed of %.1f m/s (velocity uncertainty %.1f m/s): the camera saw too "
      "little, fewer than %.0f tracks to update with in most frames (a covered or dark lens, a "
      "blank view, or too few features given)",
      t, static_cast<double>(o.trackingStatusFailWindowSeconds), filter->getSpeed(),
      velocityDeviation,
      std::ceil(o.maxSuccessfulVisualUpdates * o.trackingStatusMinUpdateSuccessFraction));
}

void OdometryBackendImplementation::warnOfVisualLoss(double t, double velocityDeviation) {
  const OdometryParameters &o = parameters->odometry;
  // A scale that ran away ends so too: the line gives the filter's speed and its uncertainty.
  const std::string likelyCause = context->diagnostics->likelyCauseOfVisualLoss(t);
  util::logWarn(
      "tracking is reported lost at %.3f s: the visual updates failed over the last %.1f s, at "
      "an estimated speed of %.1f m/s (velocity uncertainty %.1f m/s).%s%s",
      t, static_cast<double>(o.trackingStatusFailWindowSeconds), filter->getSpeed(),
      velocityDeviation, likelyCause.empty() ? "" : " ", likelyCause.c_str());
}

Eigen::Vector3d OdometryBackendImplementation::velocityInRig() const {
  return util::quaternionToRotationMatrix(filter->getOrientation()) * filter->getVelocity();
}

Eigen::Vector3d OdometryBackendImplementation::upInRig() const {
  return util::quaternionToRotationMatrix(filter->getOrientation()) * Eigen::Vector3d::UnitZ();
}

void OdometryBackendImplementation::warnOfRunawayInInit(double t, double velocityDeviation) {
  // A still-IMU hold while the camera moved may have put it there.
  const std::string heldStill = context->diagnostics->stillnessHoldBefore(t);
  const std::string after = std::string(parameters->odometry.resetOnFailedTracking
                                            ? "the odometry starts again"
                                            : "the odometry does not leave INIT so") +
                            (heldStill.empty() ? "" : ". " + heldStill);
  if (initRunaway.foundBy() == InitRunawayCheck::Sign::TILT) {
    util::logWarn(
        "the estimate ran away in INIT at %.3f s: its tilt has been far from what the IMU gives "
        "since %.3f s (%.0f degrees off the accelerometer's mean over the last second, turned by "
        "the gyroscope), at an estimated speed of %.1f m/s (velocity uncertainty %.1f m/s); %s",
        t, initRunaway.beyondSince(), context->imuTilt.angleTo(upInRig()), filter->getSpeed(),
        velocityDeviation, after.c_str());
    return;
  }
  if (initRunaway.foundBy() == InitRunawayCheck::Sign::STRETCH) {
    const VisualInertialStretch::Solution &stretch = judgingStretch;
    util::logWarn(
        "the estimate ran away in INIT at %.3f s: its velocity has been far from what the last "
        "second's tracks and IMU readings give since %.3f s (%.1f m/s now, where they give %.1f "
        "m/s, uncertain by %.1f m/s; velocity uncertainty %.1f m/s): a scale it took from its "
        "first updates; %s",
        t, initRunaway.beyondSince(), filter->getSpeed(), stretch.velocity.norm(),
        stretch.velocityDeviation, velocityDeviation, after.c_str());
    return;
  }
  if (initRunaway.foundBy() == InitRunawayCheck::Sign::VELOCITY) {
    const ImuMotionSinceRest &sinceRest = context->imuSinceRest;
    util::logWarn(
        "the estimate ran away in INIT at %.3f s: its velocity has been far from what the IMU "
        "gives since %.3f s (%.1f m/s now, %.1f m/s apart; the IMU read still at %.3f s and gives "
        "%.1f m/s since; velocity uncertainty %.1f m/s); %s",
        t, initRunaway.beyondSince(), filter->getSpeed(),
        (velocityInRig() - sinceRest.velocityNow()).norm(), sinceRest.restTime(), sinceRest.speed(),
        velocityDeviation, after.c_str());
    return;
  }
  util::logWarn(
      "the estimate ran away in INIT at %.3f s: its velocity uncertainty has been above %.1f m/s "
      "since %.3f s (%.1f m/s now), at an estimated speed of %.1f m/s; %s",
      t, lostVelocityDeviation(*parameters), initRunaway.beyondSince(), velocityDeviation,
      filter->getSpeed(), after.c_str());
}

void OdometryBackendImplementation::recordObservations(
    const SyncedFrame &frame, const std::vector<tracker::Feature> &features,
    const std::vector<int> &featureCameras) {
  const OdometryParameters &o = parameters->odometry;
  const bool stereoFrame = isStereoFrame(frame);
  const std::shared_ptr<const tracker::Camera> secondCamera =
      stereoFrame ? frame.secondImage->getCamera() : nullptr;
  std::shared_ptr<const tracker::Camera> firstCamera;
  int firstCameraIndex = -1;
  auto &observations = stateIndex.frames.at(0).observations;

  candidates.clear();
  for (size_t n = 0; n < features.size(); ++n) {
    const tracker::Feature &feature = features[n];
    const int camera = featureCameras.at(n);
    if (camera != firstCameraIndex) {
      firstCamera = cameraImage(frame, camera)->getCamera();
      firstCameraIndex = camera;
    }
    const bool stereo = camera == 0 && stereoFrame;

    EkfStateIndex::TrackObservation observation;
    observation.camera = camera;
    observation.pixel0 = Eigen::Vector2d(feature.pixel.x, feature.pixel.y);
    if (!firstCamera->pixelToNormalized(observation.pixel0, observation.normalized0)) continue;
    if (stereo) {
      observation.pixel1 = Eigen::Vector2d(feature.secondPixel.x, feature.secondPixel.y);
      if (!secondCamera->pixelToNormalized(observation.pixel1, observation.normalized1)) continue;
    }
    if (stereo && o.useIndependentStereoTriangulation) {
      Eigen::Vector3d inverseDepth;
      Eigen::Matrix3d covariance;
      if (!triangulateTwoRays(observation.normalized0, observation.normalized1, secondToFirstCamera,
                              inverseDepth, &covariance)) {
        continue;
      }
      // The measured distance, when the tracker has one, wins over the two rays'.
      const float depth = feature.depth;
      if (depth > 0.0f && std::isfinite(depth)) moveAlongRayToDistance(inverseDepth, depth);
      observation.stereoPoint = inverseDepth.head<2>();
      observation.stereoInverseDepth = inverseDepth.z();
      observation.stereoPointMatrix = covariance;
    }
    observations[feature.id] = observation;
    if (o.estimateImuCameraTimeShift) stateIndex.updatePixelVelocity(feature.id);
    candidates.push_back(static_cast<int>(n));
  }
}

void OdometryBackendImplementation::orderCandidates(const std::vector<tracker::Feature> &features,
                                                    const std::vector<int> &featureCameras) {
  // Fisher-Yates with the raw 32-bit draw modulo the remaining count, so that a seed gives the
  // same order on every platform.
  for (size_t i = candidates.size(); i-- > 1;) {
    const std::uint32_t u = (*rng)();
    std::swap(candidates[i], candidates[u % (i + 1)]);
  }

  landmarkMap.clear();
  for (size_t s = 0; s < stateIndex.landmarkSlots.size(); ++s) {
    landmarkMap[stateIndex.landmarkSlots[s]] = static_cast<int>(s);
  }
  size_t front = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (landmarkMap.count(features.at(candidates[i]).id))
      std::swap(candidates[i], candidates[front++]);
  }

  orderScoreThreshold = -1.0f;
  const TrackScoring scoring = parameters->odometry.scoreVisualUpdateTracks;
  if (scoring == TrackScoring::NONE) return;
  if (scoring == TrackScoring::STATS) {
    util::fatal("not supported anymore (use mainTrackerOuput to re-implement)");
  }
  scores.clear();
  for (int n : candidates) {
    scores.push_back(wholeScore(trackScore(features.at(n).id, featureCameras.at(n))));
  }
  if (scores.empty()) return;
  std::sort(scores.begin(), scores.end());
  orderScoreThreshold = static_cast<float>(scores[scores.size() / 2]);
}

float OdometryBackendImplementation::trackScore(int trackId, int camera) const {
  const float weight = camera != 0 ? parameters->tracker.sideCameraScoreWeight : 1.0f;
  return stateIndex.getTrackLength(trackId, static_cast<int>(parameters->odometry.trackSampling)) *
         weight;
}

}  // namespace odometry
