/*
 * Assembles the odometry back end from its settings and passes simple queries on to its filter.
 * The settings are checked before the filters, trackers and optional GNSS fusion are built from
 * them. What must survive a restart, such as the random generator, the diagnostics and the motion
 * since rest, sits in a BackendContext, which recreateOdometryBackend moves from the old back end
 * into a new one. The settings record is held by address throughout, so it must outlive them all.
 */
#include <cmath>
#include <sstream>

#include <Eigen/LU>

#include "odometry/backend/gnss_fusion.hpp"
#include "odometry/backend/odometry_backend_implementation.hpp"
#include "odometry/backend/tracking_status_monitor.hpp"
#include "odometry/filter/setting_check.hpp"
#include "odometry/filter/state_layout.hpp"
#include "tracker/features/feature_detector.hpp"
#include "tracker/types/image.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

// Rows of the shortest track a visual update applies: two per frame of one camera.
int shortestTrackRows(const OdometryParameters &o) {
  // Five frames give 10 rows; a setting of 0 or less counts as one frame, 2 rows.
  return 2 * std::max(o.trackMinFrames, 1);
}

// Settings the back end itself cannot work with; the components check their own.
const Parameters &checkSettings(const Parameters &parameters) {
  const OdometryParameters &o = parameters.odometry;
  if (o.visualUpdateForEveryNFrame < 1) {
    rejectSetting("visualUpdateForEveryNFrame", "must be >= 1", o.visualUpdateForEveryNFrame);
  }
  // Batches are used with batchVisualUpdate and on the frames between visual-update frames;
  // the setting is checked whatever the mode, since a change of either brings batches in.
  const double dimension =
      state::landmark(std::max(o.cameraTrailLength, 0), std::max(o.hybridMapSize, 0));
  // The half row lets a product just short of the minimum pass: with 10 rows needed, 9.6 gives
  // 10.1 and is accepted, 9.4 gives 9.9 and is rejected. The negated test below also rejects NaN.
  const double capacity = dimension * o.batchVisualUpdateMaxSizeMultiplier + 0.5;
  if (!(capacity >= shortestTrackRows(o) && capacity < 1e9)) {
    rejectSetting("batchVisualUpdateMaxSizeMultiplier",
                  "must give a batch of at least " + std::to_string(shortestTrackRows(o)) +
                      " rows (one track of trackMinFrames frames)",
                  o.batchVisualUpdateMaxSizeMultiplier);
  }
  // Otherwise they would stop the process, or fail every frame, from the first frame on.
  tracker::validateDetectionSettings(parameters.tracker);
  return parameters;
}

// Works on a copy, so the main filter's trail length stays as set while the output filter keeps a
// trail of one.
Parameters outputFilterParameters(const Parameters &parameters) {
  Parameters copy = parameters;
  copy.odometry.cameraTrailLength = 1;
  return copy;
}

// The first camera's place on the IMU: its orientation and its centre in the IMU's frame.
StretchRecord stretchRecordOf(const Parameters &parameters) {
  const double gravity = std::abs(parameters.odometry.gravity);
  if (parameters.calibration.cameras.empty()) {
    return StretchRecord(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), gravity);
  }
  // The matrix maps IMU to camera coordinates as R p + t, so the camera centre in the IMU's frame
  // is -R^T t: with R the identity and t = (0, 0, -0.1) it is (0, 0, 0.1).
  const Eigen::Matrix4d &imuToCamera = parameters.calibration.cameras.front().imuToCamera;
  const Eigen::Matrix3d cameraToImu = imuToCamera.topLeftCorner<3, 3>().transpose();
  return StretchRecord(cameraToImu, -cameraToImu * imuToCamera.block<3, 1>(0, 3), gravity);
}

}  // namespace

// The generator is seeded with the context, so a back end recreated from it continues the random
// sequence instead of repeating it.
BackendContext::BackendContext(const Parameters &parameters)
    : parameters(&parameters),
      rng(static_cast<std::uint32_t>(parameters.odometry.rngSeed)),
      pointCloudPool(util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                     [] { return std::make_unique<std::vector<FeaturePoint>>(); }),
      diagnostics(std::make_unique<SessionDiagnostics>(parameters)),
      trustedMotion(parameters),
      imuSinceRest(parameters),
      stretch(stretchRecordOf(parameters)) {}

OdometryBackend::~OdometryBackend() = default;

// The parameter of the same name is empty once moved from, hence this->context. Members initialise
// in declaration order, so context and parameters must stay declared ahead of the members built
// from them.
OdometryBackendImplementation::OdometryBackendImplementation(
    std::unique_ptr<BackendContext> context)
    : context(std::move(context)),
      parameters(&checkSettings(*this->context->parameters)),
      filter(EKF::build(*parameters)),
      trackingStatus(createTrackingStatusMonitor(*parameters)),
      cameraMotion(*parameters),
      imuStationarity(*parameters),
      jumpFilter(*parameters),
      triangulator(*parameters),
      stateIndex(*parameters),
      outputParameters(outputFilterParameters(*parameters)),
      slamCorrectionReady(!parameters->slam.useSlam),
      outputFilter(EKF::build(outputParameters)),
      trailTimesPool(util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                     [] { return std::make_unique<std::vector<double>>(); }),
      fullStatePool(util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                    [] { return std::make_unique<Eigen::VectorXd>(); }),
      rng(&this->context->rng) {
  const auto &cameras = parameters->calibration.cameras;
  const Eigen::Matrix4d &imuToSecondCamera = cameras.at(1).imuToCamera;
  // Takes a point from the second camera to the IMU, then to the first camera.
  secondToFirstCamera = cameras.at(0).imuToCamera * imuToSecondCamera.inverse();

  trackers[0] = tracker::Tracker::create(*parameters, nextFeatureId);
  for (int n : parameters->tracker.sideCameras) {
    const Eigen::Matrix4d &imuToCamera = cameras.at(n).imuToCamera;
    // Camera 0 already has its tracker, so listing it, or a camera twice, adds nothing.
    if (trackers.count(n)) continue;
    // A side camera is tracked as a mono camera 0 with its own pose on the rig.
    auto &copy = sideCameraParameters.emplace_back(std::make_unique<Parameters>(*parameters));
    copy->tracker.useStereo = false;
    copy->calibration.cameras.at(0).imuToCamera = imuToCamera;
    trackers[n] = tracker::Tracker::create(*copy, nextFeatureId);
  }
  if (parameters->slam.useSlam) util::logError("Not built with SLAM support");
  if (parameters->odometry.useGnss) {
    // A recreated back end gets a new fusion and has to align again, while the once-only warning
    // stays in the context and keeps its state.
    gnssFusion = createGnssFusion(*parameters, this->context->uncertainGnssFixes);
  }
}

OdometryBackendImplementation::~OdometryBackendImplementation() = default;

void OdometryBackendImplementation::lockBiases() {
  filter->lockBiases();
}

void OdometryBackendImplementation::conditionOnLastPose() {
  filter->conditionOnLastPose();
}

void OdometryBackendImplementation::connectDebugApi(DebugAPI &api) {
  context->debugApi = &api;
}

void OdometryBackendImplementation::connectImuUnitChecks(ImuUnitChecks &checks) {
  context->diagnostics->connectImuUnitChecks(checks);
}

// Needs at least one entry in stateIndex.frames; with exactly one the trail length reads 0.
std::string OdometryBackendImplementation::statusString() const {
  std::ostringstream text;
  text << filter->stateAsString() << ", trail len (s) "
       << stateIndex.frames.front().t - stateIndex.frames.back().t;
  const std::string state = trackingStatus->stateName();
  if (!state.empty()) text << ", " << state;
  return text.str();
}

// Only stores the pose and marks it pending; the filter is not touched here.
void OdometryBackendImplementation::setInitialPose(const Eigen::Vector3d &position,
                                                   const Eigen::Vector4d &orientation) {
  lastTrackedPosition = position;
  initialOrientation = orientation;
  initialPosePending = true;
}

bool OdometryBackendImplementation::getTime(double &t) const {
  return filter->getTime(t);
}

double OdometryBackendImplementation::getImuToCameraTimeShift() const {
  return filter->getImuToCameraTimeShift();
}

Eigen::Vector4d OdometryBackendImplementation::getOrientation() const {
  return filter->getOrientation();
}

Eigen::MatrixXd OdometryBackendImplementation::copyCovariance() const {
  return filter->copyCovariance();
}

int OdometryBackendImplementation::getFirstLandmarkStateIndex() const {
  // Landmarks follow the pose trail in the state, so this index depends on the filter's trail
  // length.
  return state::landmark(filter->getPoseTrailLength(), 0);
}

DebugAPI::Receiver *OdometryBackendImplementation::receiver() const {
  return debugReceiver(context->debugApi);
}

// Indices 0 and 1 give the first image, and so does a higher index for which the frame holds no
// image. The reference points into the frame and is valid only as long as it.
const std::shared_ptr<tracker::TrackerImage> &OdometryBackendImplementation::cameraImage(
    const SyncedFrame &frame, int cameraIndex) {
  if (cameraIndex >= 2) {
    for (const auto &image : frame.furtherImages) {
      if (image && image->cameraIndex == cameraIndex) return image;
    }
  }
  return frame.firstImage;
}

bool OdometryBackendImplementation::isStereoFrame(const SyncedFrame &frame) const {
  return parameters->tracker.useStereo && frame.secondImage != nullptr;
}

std::unique_ptr<OdometryBackend> createOdometryBackend(const Parameters &parameters) {
  return std::make_unique<OdometryBackendImplementation>(
      std::make_unique<BackendContext>(parameters));
}

// The filters and trackers start afresh; only the context carries over. The old object stays with
// the caller but has given its context away, so it is fit only to be destroyed. It must be
// non-null, and another implementation makes the cast throw std::bad_cast.
std::unique_ptr<OdometryBackend> recreateOdometryBackend(std::unique_ptr<OdometryBackend> &old) {
  auto &previous = dynamic_cast<OdometryBackendImplementation &>(*old);
  return std::make_unique<OdometryBackendImplementation>(previous.takeContext());
}

}  // namespace odometry
