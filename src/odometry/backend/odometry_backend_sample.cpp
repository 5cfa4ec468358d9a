#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "odometry/backend/flow_prediction.hpp"
#include "odometry/backend/gnss_fusion.hpp"
#include "odometry/backend/odometry_backend_implementation.hpp"
#include "odometry/backend/tracking_status_monitor.hpp"
#include "odometry/filter/state_layout.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/types/image.hpp"
#include "util/geometry.hpp"
#include "util/logging.hpp"
#include "util/timer.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace odometry {
namespace {

// Gyroscope and accelerometer readings further apart than this are reported.
constexpr double MAX_ACC_GYRO_TIME_DIFFERENCE = 0.025;
constexpr int CURRENT_POSE = -1;

}  // namespace

int OdometryBackendImplementation::processSample(const SyncedSample &sample,
                                                 BackendOutput &output) {
  const double accGyroDifference = std::abs(sample.accTime - sample.t);
  if (accGyroDifference > MAX_ACC_GYRO_TIME_DIFFERENCE) {
    util::logWarn("Large acc-gyro timestamp difference: %.3f", accGyroDifference);
  }
  // The filter starts only from a finite reading, whose gravity gives its orientation.
  if (!filterStarted && !startFilter(sample)) return 0;
  // Read before the prediction: whether the filter held the rig still over the step to this
  // sample was decided at the previous one.
  context->diagnostics->addImuSample(sample.t, sample.gyro, sample.acc, filter->isStationary());
  screenReadings(sample);
  filter->predictUncertain(taken.gyroscope, taken.accelerometer, sample.t, taken.gyroscopeVariance,
                           taken.accelerometerVariance);
  filter->normalizeQuaternions(true);
  context->trustedMotion.predict(taken.gyroscope, taken.accelerometer, sample.t);
  context->imuSinceRest.addSample(sample.t, taken.gyroscope, taken.accelerometer);
  context->imuTilt.addSample(sample.t, taken.gyroscope, taken.accelerometer);
  context->stretch.addImuSample(sample.t, taken.gyroscope, taken.accelerometer);
  if (gnssFusion && sample.gnss) gnssFusion->update(*sample.gnss, *filter);
  applyImuUpdates();
  reportImuSample(sample.t);

  frameFeatures.clear();
  frameFeatureCameras.clear();
  featurePoints.clear();
  if (!sample.frame) return 0;
  // While every IMU sample so far was refused (the filter warned) the filter has no clock to
  // place a frame on; the frame is dropped, as one before the first sample would be.
  double filterTime = 0.0;
  if (!filter->getTime(filterTime)) return 0;
  processFrame(sample, output);
  return 1;
}

bool OdometryBackendImplementation::startFilter(const SyncedSample &sample) {
  if (!sample.acc.allFinite() || !sample.gyro.allFinite() || sample.acc.isZero()) {
    notStartedWarning.warn("odometry not started: no finite, non-zero IMU reading yet");
    return false;
  }
  // The checks judge the accelerometer's unit (g or m/s^2) on the reading the filter takes its
  // gravity from.
  context->diagnostics->filterStarted(sample.acc, parameters->odometry.gravity);
  // The samples before the first frame (the lead) show the accelerometer at rest where the rig
  // rested only before the camera started.
  for (const ImuReading &reading : sample.lead) {
    context->diagnostics->addLeadSample(reading.t, reading.gyro, reading.acc);
    context->imuTilt.addSample(reading.t, reading.gyro, reading.acc);
  }
  // A mono filter started again in motion soon after a rest starts from the IMU's motion since:
  // at rest, with a tilt from a reading the motion bends, it settles on a collapsed scale or runs
  // away. A stereo one takes its speed from its baseline.
  // Where the rest is longer ago, the last second of tracks and IMU readings fixes the velocity and
  // tilt that the first updates of a mono filter started in motion cannot: from zero velocity,
  // they settle on a scale a fifth to a tenth of the truth. The tracks of a new filter are new.
  const VisualInertialStretch::Solution stretch = context->stretch.solve();
  context->stretch.clear();
  const bool mono = !parameters->tracker.useStereo;
  startSeed = startSeedOf(stretch, sample);
  const bool startsAgain = context->filterStarts++ > 0;
  restartedUnseeded = startsAgain && mono && startSeed == StartSeed::ACCELEROMETER;
  if (initialPosePending) {
    // The tilt comes from gravity; only the heading is carried over.
    const Eigen::Vector4d orientation =
        util::alignHeading(initialOrientation, filter->getOrientation());
    filter->alignToPose(lastTrackedPosition, orientation, CURRENT_POSE);
  }
  filterStarted = true;
  filterStartTime = sample.t;
  return true;
}

OdometryBackendImplementation::StartSeed OdometryBackendImplementation::startSeedOf(
    const VisualInertialStretch::Solution &stretch, const SyncedSample &sample) {
  if (!parameters->tracker.useStereo) {
    if (context->imuSinceRest.seed(*filter, sample.t)) return StartSeed::REST;
    // After a loss across a pause of the frames the state trusted before it, carried on by the
    // IMU, knows the velocity, tilt and biases with an honest uncertainty: from zero velocity and
    // the accelerometer's tilt, a filter started again 10 s into such a pause came back TRACKING
    // at a third of the speed.
    if (initialPosePending && context->trustedMotion.seed(*filter)) {
      return StartSeed::TRUSTED_MOTION;
    }
    if (seedFromStretch(stretch)) return StartSeed::STRETCH;
  }
  filter->initializeOrientation(sample.acc);
  return StartSeed::ACCELEROMETER;
}

bool OdometryBackendImplementation::seedFromStretch(
    const VisualInertialStretch::Solution &stretch) {
  if (!stretch.fixesVelocity(std::abs(parameters->odometry.gravity))) return false;
  // The tilt is the stretch's gravity, the velocity the stretch's at its last IMU sample.
  filter->initializeOrientation(-stretch.gravity);
  EKF::Vector20d x;
  EKF::Matrix20d P;
  filter->getCoreStateAndCovariance(x, P);
  const Eigen::Matrix3d worldToImu = util::quaternionToRotationMatrix(filter->getOrientation());
  x.segment<3>(state::VELOCITY) = worldToImu.transpose() * stretch.velocity;
  P.block<3, 3>(state::VELOCITY, state::VELOCITY) =
      stretch.velocityDeviation * stretch.velocityDeviation * Eigen::Matrix3d::Identity();
  filter->setCoreStateAndCovariance(x, P);
  return true;
}

// The checks of the session judge the readings as given; the estimate is made from those that
// can be a motion of the rig.
void OdometryBackendImplementation::screenReadings(const SyncedSample &sample) {
  taken = readingScreen.screen(sample.gyro, sample.acc, sample.accTime);
  if (taken.gyroscopeSetAside) {
    const double rate = sample.gyro.norm();
    context->readingsSetAside.warn(
        rate > ImuReadingScreen::GYROSCOPE_FULL_SCALE
            ? "gyroscope reading of %.4g rad/s at %.3f s, above the full scale of common IMUs, "
              "is no turn of a rig: the filter takes the reading before it in its place, there "
              "and wherever a reading is so far off"
            : "gyroscope reading of %.4g rad/s at %.3f s, far off the readings before it, is no "
              "turn of a rig: the filter takes the reading before it in its place, there and "
              "wherever a reading is so far off",
        rate, sample.t);
  } else if (taken.accelerometerSetAside) {
    context->readingsSetAside.warn(
        "accelerometer reading of %.4g m/s^2 at %.3f s, far off the readings before it, is no "
        "motion of a rig: the filter takes the reading before it in its place, there and "
        "wherever a reading is so far off",
        sample.acc.norm(), sample.accTime);
  }
}

void OdometryBackendImplementation::applyImuUpdates() {
  const OdometryParameters &o = parameters->odometry;
  if (o.imuStationaryEnabled) {
    imuStationarity.addSample(taken.accelerometer);
    filter->setStationary(imuStationarity.isStationary());
  }
  if (o.useDecayingZeroVelocityUpdate) filter->updateDecayingZupt();
  if (o.usePseudoVelocity && filter->getHorizontalSpeed() > o.pseudoVelocityLimit) {
    filter->updatePseudoVelocity(o.pseudoVelocityTarget, o.pseudoVelocityR);
  }
}

void OdometryBackendImplementation::reportImuSample(double t) const {
  DebugAPI::Receiver *debug = receiver();
  if (!debug) return;
  const Eigen::Matrix3d worldToImu = util::quaternionToRotationMatrix(filter->getOrientation());
  const Eigen::Vector3d angularVelocity = taken.gyroscope - filter->getGyroBias();
  const Eigen::Vector3d acceleration =
      filter->getAccTransform().cwiseProduct(taken.accelerometer) - filter->getAccBias();
  debug->onImuSample(t, (worldToImu.transpose() * angularVelocity).cast<float>(),
                     (worldToImu.transpose() * acceleration).cast<float>());
}

void OdometryBackendImplementation::processFrame(const SyncedSample &sample,
                                                 BackendOutput &output) {
  SyncedFrame &frame = *sample.frame;
  const OdometryParameters &o = parameters->odometry;
  const auto number = frame.number;
  const bool updateDue = number % static_cast<std::uint64_t>(o.visualUpdateForEveryNFrame) == 0 ||
                         stateIndex.frames.size() <= 1;
  bool visuallyStationary = false;
  bool movingAndDue = false;
  const double timeShift = o.estimateImuCameraTimeShift ? filter->getImuToCameraTimeShift() : 0.0;
  context->diagnostics->startFrame(sample.t, frame.t, timeShift);
  for (const auto &entry : trackers) {
    const int cameraIndex = entry.first;
    runTracker(cameraIndex, *entry.second, sample);
    context->diagnostics->addTrackerOutput(cameraIndex, trackerOutputOf(cameraIndex));
    if (cameraIndex != 0) continue;
    visuallyStationary = applyVisualStationarity();
    if (DebugAPI::Receiver *debug = receiver()) debug->onFrame(*filter, stateIndex, *parameters);
    movingAndDue = primaryTrackerOutput.moving && updateDue;
  }

  const bool visualSectionSkipped =
      (filter->isStationary() && o.imuStationaryBiasOnlyPropagation) || !o.visualUpdateEnabled;
  if (!visualSectionSkipped) {
    // A frame without motion, or not due, takes the trail slot of the previous frame. The very
    // first frame has no previous one to replace.
    if (!movingAndDue && stateIndex.frames.size() > 1) {
      stateIndex.removeNewestFrame();
      filter->dropNewestTrailPose();
    }
    EkfStateIndex::Frame &newest = stateIndex.frames.at(0);
    newest.frameNumber = static_cast<int>(number);
    newest.t = sample.t;
    visualUpdate(sample, frameFeatures, frameFeatureCameras, output, updateDue, visuallyStationary);
    if (initialPosePending &&
        trackingStatus->publicStatus() == quilvane::TrackingStatus::TRACKING) {
      // A filter that started without its velocity drifted in INIT, and continues from the last
      // tracked position; one started in motion moved with the rig.
      if (startSeed != StartSeed::TRUSTED_MOTION && startSeed != StartSeed::STRETCH) {
        filter->shiftPosition(lastTrackedPosition);
      }
      initialPosePending = false;
    }
    if (o.fullPointCloud) {
      rebuildFeaturePoints(frame);
      reportPointCloud(frame, true);
    }
    const int removed = stateIndex.pushFrame(static_cast<int>(number), sample.t);
    filter->augmentPoseTrail(removed - 1);
  }

  context->diagnostics->finishFrame(sample.t, !visualSectionSkipped, trackingStatus->publicStatus(),
                                    static_cast<int>(frameFeatures.size()),
                                    primaryTrackerOutput.stereoMatches, context->outcomes);
  if (frame.visualization) storeVisualizationExtras(frame, output);

  output.tag = frame.tag;
  buildOutput(sample.t, output, false);
  output.stationaryVisual = visuallyStationary;
  output.stationaryImu = filter->isStationary();
  if (trackingStatus->isTracking() && !initialPosePending) {
    lastTrackedPosition = filter->getPosition();
    // Across a gap of the IMU samples the filter predicted blind: its state after it has not
    // held yet, and the one trusted before the gap is kept for a restart to compare with.
    if (!context->diagnostics->recentPauseOfTheImu(sample.t)) {
      context->trustedMotion.trust(*filter, sample.t, sceneDepth);
    }
  }
  fillPointCloud(output);
  applyJumpFilter(output, movingAndDue);
}

void OdometryBackendImplementation::runTracker(int cameraIndex, tracker::Tracker &tracker,
                                               const SyncedSample &sample) {
  SyncedFrame &frame = *sample.frame;
  tracker::TrackerOutput &trackerOutput = trackerOutputOf(cameraIndex);
  const Eigen::Matrix4d imuToCamera = parameters->calibration.cameras.at(cameraIndex).imuToCamera;
  const std::shared_ptr<tracker::TrackerImage> &image = cameraImage(frame, cameraIndex);
  const bool stereo = cameraIndex == 0 && isStereoFrame(frame);

  stateIndex.listFrames(trailFrames);
  computeCameraPoses(*filter, trailFrames, *parameters, cameraIndex, stereo, poseObservations);
  const FlowPrediction prediction(*filter, stateIndex, poseObservations, *parameters, *image,
                                  imuToCamera, frame);
  const tracker::FlowPredictor predictor =
      [&prediction](const std::vector<cv::Point2f> &from,
                    const std::vector<tracker::Feature> &features,
                    std::vector<cv::Point2f> &predicted,
                    int kind) { prediction.predict(from, features, predicted, kind); };

  // Camera-to-world transforms of the previous frame and of the current pose, side by side.
  Eigen::Matrix<double, 4, 8> uprightPrior;
  const bool useUprightPrior = parameters->tracker.useStereoUpright2p;
  if (useUprightPrior) {
    uprightPrior.leftCols<4>() = util::localToWorldTransform(
        filter->getPoseTrailPosition(0), filter->getPoseTrailOrientation(0), imuToCamera);
    uprightPrior.rightCols<4>() =
        util::localToWorldTransform(filter->getPosition(), filter->getOrientation(), imuToCamera);
  }

  tracker::TrackerInput input;
  input.image = image;
  if (stereo) input.secondImage = frame.secondImage;
  input.time = frame.t;
  input.predictor = &predictor;
  input.uprightPrior = useUprightPrior ? uprightPrior.data() : nullptr;
  input.wantRotationInliers = context->diagnostics->wantsRotationInliers(cameraIndex);
  {
    const auto timer = util::startTimer(util::globalTimers, "tracking");
    tracker.processFrame(input, trackerOutput);
  }

  if (cameraIndex == 0 && frame.visualization) copyTrackerOutputToVisualization(frame);
  for (const tracker::Feature &feature : trackerOutput.features) {
    frameFeatures.push_back(feature);
    frameFeatureCameras.push_back(cameraIndex);
  }
}

tracker::TrackerOutput &OdometryBackendImplementation::trackerOutputOf(int cameraIndex) {
  return cameraIndex == 0 ? primaryTrackerOutput : sideTrackerOutput;
}

bool OdometryBackendImplementation::applyVisualStationarity() {
  const OdometryParameters &o = parameters->odometry;
  visualStationaryFrames = primaryTrackerOutput.moving ? 0 : visualStationaryFrames + 1;
  const bool stationary = visualStationaryFrames >= o.visualStationarityFrameCountThreshold;
  const double dt = primaryTrackerOutput.dt;
  if (o.useVisualStationarity && stationary && dt > 0.0) {
    // The longer the frame interval, the more the rig could have moved unseen.
    const double r = 1.0 / dt;
    filter->updateZupt(r * o.visualZuptR);
    if (o.visualRotationZuptR > 0.0)
      filter->updateRotationZupt(taken.gyroscope, r * o.visualRotationZuptR);
    filter->normalizeQuaternions(false);
  }
  return stationary;
}

void OdometryBackendImplementation::copyTrackerOutputToVisualization(SyncedFrame &frame) {
  views::FrameVisualizationData &visualization = *frame.visualization;
  tracker::TrackerOutput &trackerOutput = primaryTrackerOutput;
  const bool stereo = isStereoFrame(frame);
  visualization.featurePixels.clear();
  visualization.featureSecondPixels.clear();
  for (const tracker::Feature &feature : trackerOutput.features) {
    visualization.featurePixels.push_back(feature.pixel);
    if (stereo) visualization.featureSecondPixels.push_back(feature.secondPixel);
  }
  if (parameters->tracker.saveOpticalFlow != OpticalFlowVisualization::NONE) {
    visualization.flowFrom = std::move(trackerOutput.flowFrom);
    visualization.flowTo = std::move(trackerOutput.flowTo);
    visualization.flowPredicted = std::move(trackerOutput.flowPredicted);
    visualization.flowStatus = std::move(trackerOutput.flowStatus);
  }
  if (parameters->tracker.saveStereoEpipolar != StereoEpipolarVisualization::NONE) {
    visualization.epipolarFirst = std::move(trackerOutput.epipolarFirst);
    visualization.epipolarSecond = std::move(trackerOutput.epipolarSecond);
    visualization.epipolarCurves = std::move(trackerOutput.epipolarCurves);
  }
  if (trackerOutput.trackStatistics) {
    visualization.trackStatistics =
        std::make_unique<tracker::TrackStatistics::Snapshot>(*trackerOutput.trackStatistics);
  }
}

void OdometryBackendImplementation::storeVisualizationExtras(SyncedFrame &frame,
                                                             BackendOutput &output) {
  views::FrameVisualizationData &visualization = *frame.visualization;
  // Without a map no feature has a map point.
  visualization.projectedPoints.clear();
  visualization.featurePointIndex.assign(primaryTrackerOutput.features.size(), -1);
  output.frameVisualization = std::move(frame.visualization);
}

void OdometryBackendImplementation::rebuildFeaturePoints(const SyncedFrame &frame) {
  featurePoints.clear();
  // The camera-0 records of every state-index frame, in frame order.
  stateIndex.listFrames(trailFrames);
  computeCameraPoses(*filter, trailFrames, *parameters, 0, false, poseObservations);
  const Eigen::Matrix4d &imuToCamera = parameters->calibration.cameras.at(0).imuToCamera;
  const Eigen::Matrix4d cameraToWorld =
      util::localToWorldTransform(filter->getPosition(), filter->getOrientation(), imuToCamera);
  const Eigen::Matrix4d worldToCamera = cameraToWorld.inverse();
  const std::shared_ptr<const tracker::Camera> camera = frame.firstImage->getCamera();
  for (const auto &entry : stateIndex.frames.at(0).observations) {
    const int trackId = entry.first;
    const Eigen::Vector2d &pixel = entry.second.pixel0;
    Eigen::Vector3d ray;
    size_t frameIndex = 0;
    Eigen::Vector3d trackPoint;
    if (!camera->pixelToRay(pixel, ray) ||
        !stateIndex.findTrackPoint(trackId, frameIndex, trackPoint) ||
        frameIndex >= poseObservations.size()) {
      continue;
    }
    const PoseObservation &pose = poseObservations[frameIndex];
    const Eigen::Vector3d world = pose.center + pose.rotation.transpose() * trackPoint;
    // The point's distance from the current camera, along the feature's current ray.
    const double distance = (worldToCamera * world.homogeneous()).head<3>().norm();
    FeaturePoint &point = featurePoints.emplace_back();
    point.id = trackId;
    point.status = 1;
    point.pixel = pixel.cast<float>();
    point.position = (cameraToWorld * (distance * ray).homogeneous()).head<3>();
  }
}

void OdometryBackendImplementation::fillPointCloud(BackendOutput &output) const {
  std::shared_ptr<std::vector<FeaturePoint>> cloud = context->pointCloudPool.acquire();
  cloud->clear();
  if (slamCorrectionReady) cloud->assign(featurePoints.begin(), featurePoints.end());
  output.pointCloud = std::move(cloud);
}

void OdometryBackendImplementation::applyJumpFilter(BackendOutput &output, bool movingAndDue) {
  const OdometryParameters &o = parameters->odometry;
  if (!(o.jumpFilterAlpha > 0.0) || o.visualUpdateForEveryNFrame > 1) return;
  // The rig's motion since the previous frame, whose pose is now trail pose 1.
  Eigen::Vector3d displacement = Eigen::Vector3d::Zero();
  if (movingAndDue && filter->getPoseTrailLength() >= 2) {
    const Eigen::Vector3d reference =
        slamCorrectionReady ? filter->getPoseTrailPosition(1) : Eigen::Vector3d::Zero();
    displacement = output.position() - reference;
  }
  output.setPosition(jumpFilter.filter(output.position(), displacement));
}

void OdometryBackendImplementation::reportPointCloud(const SyncedFrame &frame,
                                                     bool fromFeaturePoints) {
  DebugAPI::Receiver *debug = receiver();
  if (!debug) return;
  debugPointCloud.report(frame, fromFeaturePoints, *filter,
                         parameters->calibration.cameras.at(0).imuToCamera, *debug, featurePoints);
}

}  // namespace odometry
