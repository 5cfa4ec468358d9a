#include "odometry/backend/odometry_driver.hpp"

#include <cmath>
#include <limits>

#include "commandline/parameters.hpp"
#include "odometry/backend/backend_context.hpp"
#include "odometry/backend/diagnostics/session_diagnostics.hpp"
#include "odometry/backend/odometry_backend.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "quilvane/types.hpp"
#include "tracker/types/image.hpp"
#include "util/logging.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace odometry {
namespace {

constexpr int INIT = static_cast<int>(quilvane::TrackingStatus::INIT);
constexpr int TRACKING = static_cast<int>(quilvane::TrackingStatus::TRACKING);
constexpr int LOST_TRACKING = static_cast<int>(quilvane::TrackingStatus::LOST_TRACKING);

// The time shift is reported first above this many seconds, then each time it has doubled since
// it was last reported.
constexpr double FIRST_TIME_SHIFT_WARNING = 0.01;

// The filter normalises its orientations after every step that moves them, so that in a sound
// estimate they are unit quaternions to rounding. One off by more than this is no rotation: an
// update from absurd covariances has broken it, and the pose matrices made from it can overflow.
constexpr double LARGEST_ORIENTATION_NORM_ERROR = 1e-3;

bool isFinite(const BackendOutput &record) {
  return record.coreState.allFinite() && record.coreVariances.allFinite() &&
         record.positionCovarianceMatrix.allFinite() && record.velocityCovarianceMatrix.allFinite();
}

// False for NaN.
bool isRotationLength(double quaternionLength) {
  return std::abs(quaternionLength - 1.0) <= LARGEST_ORIENTATION_NORM_ERROR;
}

class OdometryDriverImplementation : public OdometryDriver {
 public:
  explicit OdometryDriverImplementation(const Parameters &parameters)
      : parameters(parameters), sampleSync(createSampleSync(parameters)) {
    output.reset();
    backend = createOdometryBackend(parameters);
  }

  ~OdometryDriverImplementation() override {
    // The engine's one report of its visual-update outcomes.
    if (backend && parameters.odometry.printVisualUpdateStats) {
      util::logReport("%s", backend->getContext().outcomes.totalsBlock().c_str());
    }
    output.reset();
    sampleSync.reset();
    backend.reset();
  }

  void lockBiases() override { backend->lockBiases(); }
  void conditionOnLastPose() override { backend->conditionOnLastPose(); }
  OdometryBackend *getBackend() override { return backend.get(); }
  void connectDebugApi(DebugAPI &api) override { backend->connectDebugApi(api); }
  void connectImuUnitChecks(ImuUnitChecks &checks) override {
    sampleSync->connectImuUnitChecks(checks);
    backend->connectImuUnitChecks(checks);
  }
  std::string statusString() override { return backend ? backend->statusString() : ""; }

  void reset(bool keepPose) override {
    if (!backend) {
      backend = createOdometryBackend(parameters);
      return;
    }
    double t = 0.0;
    if (!backend->getTime(t)) return;
    if (keepPose) {
      recreateBackend(t, backend->getLastTrackedPosition(), backend->getOrientation());
    } else {
      recreateBackend(t);
    }
  }

  void addGyro(double t, const Eigen::Vector3d &angularVelocity) override {
    sampleSync->addLeader(t, angularVelocity);
  }

  void addAcc(double t, const Eigen::Vector3d &acceleration) override {
    sampleSync->addFollower(t, acceleration);
  }

  void addGnss(double t, const Eigen::Vector3d &position,
               const Eigen::Matrix3d &covariance) override {
    sampleSync->addGnss(t, position, covariance);
  }

  void addTrigger(double t, int tag) override { sampleSync->addTrigger(t, tag); }

  void addFrame(double t, int tag, std::unique_ptr<tracker::TrackerImage> &image,
                std::unique_ptr<views::FrameVisualizationData> &visualization) override {
    std::unique_ptr<tracker::TrackerImage> noSecondImage;
    std::vector<std::unique_ptr<tracker::TrackerImage>> noFurtherImages;
    addFrames(t, tag, image, noSecondImage, noFurtherImages, visualization);
  }

  void addFrames(double t, int tag, std::unique_ptr<tracker::TrackerImage> &first,
                 std::unique_ptr<tracker::TrackerImage> &second,
                 std::vector<std::unique_ptr<tracker::TrackerImage>> &further,
                 std::unique_ptr<views::FrameVisualizationData> &visualization) override {
    // The first and second image and the record are always taken: what the synchroniser leaves
    // of them (a refused frame) is destroyed here. The further images stay with the caller when
    // the frame is refused.
    std::unique_ptr<tracker::TrackerImage> firstImage = std::move(first);
    std::unique_ptr<tracker::TrackerImage> secondImage = std::move(second);
    std::unique_ptr<views::FrameVisualizationData> record = std::move(visualization);
    sampleSync->addFrame(t, tag, firstImage, secondImage, further, record);
  }

  BackendOutput getOutput() override { return output; }

  bool framesQueuedUp() override { return sampleSync->framesQueuedUp(); }

  StepResult processNextSample() override {
    StepResult result = step();
    if (result != StepResult::OUTPUT_READY) return result;
    // Outputs never go back in time. Only a filter re-created on a sample older than the last
    // output (inputs far out of order) could give one; it is not reported.
    if (output.time < lastOutputTime) {
      outputBackInTime.warn("an output older than the previous one was not reported");
      return StepResult::SAMPLE_PROCESSED;
    }
    lastOutputTime = output.time;
    return result;
  }

 private:
  StepResult step() {
    SyncedSample sample;
    BackendOutput record;
    record.reset();
    double t = 0.0;
    StepResult provisional = StepResult::NOTHING_TO_PROCESS;
    if (sampleSync->next(sample)) {
      // The frames the synchroniser held for IMU samples that came only after a re-creation (a
      // gap of the IMU) belong to the filter that was replaced: the new one would take all of
      // them within a few samples, as seconds of motion in milliseconds.
      if (sample.frame && sample.frame->t <= recreatedAt) sample.frame.reset();
      const bool frameProcessed = backend->processSample(sample, record) != 0;
      if (frameProcessed) anyFrameProcessed = true;
      if (parameters.odometry.estimateImuCameraTimeShift) watchTimeShift();
      if (!backend->getTime(t)) return StepResult::NOTHING_TO_PROCESS;
      startResetClock(t);
      if (frameProcessed) {
        record.time = t;
        return frameOutput(record, t);
      }
      provisional = StepResult::SAMPLE_PROCESSED;
    } else if (!backend->getTime(t)) {
      return StepResult::NOTHING_TO_PROCESS;
    }
    return triggerOutput(t, provisional);
  }

  void watchTimeShift() {
    const double shift = backend->getImuToCameraTimeShift();
    sampleSync->setTimeShift(shift);
    // Where the turns show the frames off, the camera clock's warning already gives this
    // estimate with its cause, so it gets no line of its own.
    if (std::abs(shift) > timeShiftWarningThreshold &&
        !backend->getContext().diagnostics->clockOffsetShown()) {
      util::logWarn("Large imu-to-camera time shift %.3fs.", shift);
      // Doubling the bound alone would report a shift between two bounds twice, with one value.
      timeShiftWarningThreshold = 2.0 * std::abs(shift);
    }
  }

  // The re-creation clock starts with the first filter time, whatever the input clock's origin.
  void startResetClock(double t) {
    if (resetClockStarted) return;
    lastResetTime = t;
    resetClockStarted = true;
  }

  StepResult frameOutput(BackendOutput &record, double t) {
    if (recoveredFromFailedEstimate(record, t)) return StepResult::SAMPLE_PROCESSED;
    const OdometryParameters &o = parameters.odometry;
    const int status = record.status;
    const int previous = previousStatus;
    const bool resetDue = t > lastResetTime + o.resetAfterTrackingFailsToInitialize;
    // Like a loss after TRACKING, an estimate that ran away in INIT starts again at once.
    const bool ranAway = o.resetOnFailedTracking && backend->estimateRanAwayInInit();
    output = record;
    StepResult result = StepResult::OUTPUT_READY;
    if (status == INIT && previous != INIT) {
      // A back end re-created after a loss: report the status from before the loss.
      if (resetDue || ranAway) reset(true);
      output.status = previous;
      if (previous != TRACKING && !o.outputBeforeInit) result = StepResult::SAMPLE_PROCESSED;
    } else if (status == INIT) {
      previousStatus = INIT;
      if ((resetDue && o.resetUntilInitSucceeds) || ranAway) reset(false);
      output.status = INIT;
      if (!o.outputBeforeInit) result = StepResult::SAMPLE_PROCESSED;
    } else if (status == TRACKING) {
      previousStatus = TRACKING;
      output.status = TRACKING;
    } else {
      previousStatus = LOST_TRACKING;
      if (o.resetOnFailedTracking) reset(true);
      output.status = LOST_TRACKING;
      if (!o.outputAfterLost && previous != TRACKING) result = StepResult::SAMPLE_PROCESSED;
    }
    return result;
  }

  StepResult triggerOutput(double t, StepResult provisional) {
    TriggerSample trigger;
    if (!anyFrameProcessed || !sampleSync->popTrigger(t, trigger)) return provisional;
    // A trigger older than the last output is answered at the time of that output.
    double time = trigger.t;
    if (time < lastOutputTime) {
      lateTrigger.warn("triggers older than the last output are answered at its time");
      time = lastOutputTime;
    }
    BackendOutput record;
    record.reset();
    backend->buildOutput(time, record, true);
    if (recoveredFromFailedEstimate(record, t)) return provisional;
    record.time = time;
    record.tag = trigger.tag;
    output = record;
    return StepResult::OUTPUT_READY;
  }

  // A filter that has lost its numbers, or whose orientation is no rotation, is re-created like a
  // lost one, from the last pose it reported, and nothing is reported from it.
  bool recoveredFromFailedEstimate(const BackendOutput &record, double t) {
    if (!isFinite(record)) {
      util::logWarn("Odometry state is not finite, re-creating the odometry");
    } else {
      const double length = record.furthestOrientationLength();
      if (isRotationLength(length)) return false;
      util::logWarn(
          "Odometry orientation is no rotation (a quaternion of length %g), re-creating the "
          "odometry",
          length);
    }
    recreateFromLastOutput(t);
    return true;
  }

  void recreateFromLastOutput(double t) {
    const Eigen::Vector3d position = output.position();
    const Eigen::Vector4d orientation = output.orientation();
    if (position.allFinite() && orientation.allFinite() && orientation.norm() > 0.0) {
      recreateBackend(t, position, orientation);
    } else {
      recreateBackend(t);
    }
    previousStatus = LOST_TRACKING;
  }

  void recreateBackend(double t) {
    lastResetTime = t;
    recreatedAt = t;
    std::unique_ptr<OdometryBackend> replacement = recreateOdometryBackend(backend);
    // Installed before the old one goes, so that there always is a back end.
    backend.swap(replacement);
    replacement.reset();
  }

  void recreateBackend(double t, const Eigen::Vector3d &position,
                       const Eigen::Vector4d &orientation) {
    recreateBackend(t);
    backend->setInitialPose(position, orientation);
  }

  const Parameters &parameters;
  std::unique_ptr<OdometryBackend> backend;
  std::unique_ptr<SampleSync> sampleSync;
  BackendOutput output;
  int previousStatus = INIT;
  double lastResetTime = 0.0;
  // The filter time of the last re-creation; none before the first.
  double recreatedAt = -std::numeric_limits<double>::infinity();
  bool resetClockStarted = false;
  double timeShiftWarningThreshold = FIRST_TIME_SHIFT_WARNING;
  bool anyFrameProcessed = false;
  double lastOutputTime = -std::numeric_limits<double>::infinity();
  util::OnceWarning lateTrigger;
  util::OnceWarning outputBackInTime;
};

}  // namespace

std::unique_ptr<OdometryDriver> createOdometryDriver(const Parameters &parameters) {
  return std::make_unique<OdometryDriverImplementation>(parameters);
}

}  // namespace odometry
