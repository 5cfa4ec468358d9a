#include "odometry/backend/sample_sync.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/imu_unit_checks.hpp"
#include "odometry/backend/sync/frame_cull.hpp"
#include "odometry/backend/sync/frame_hold.hpp"
#include "odometry/backend/sync/frame_queue.hpp"
#include "odometry/backend/sync/frame_rate_limiter.hpp"
#include "odometry/backend/sync/gnss_queue.hpp"
#include "odometry/backend/sync/imu_sample_order.hpp"
#include "odometry/backend/sync/long_queue_warning.hpp"
#include "odometry/backend/sync/processing_point.hpp"
#include "odometry/backend/sync/session_start.hpp"
#include "odometry/backend/sync/trigger_queue.hpp"
#include "tracker/types/image.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

// A non-finite time would break the ordering of every queue it entered.
bool refuseNonFinite(double t, const char *what) {
  if (std::isfinite(t)) return false;
  util::logWarn("Received %s with non-finite timestamp (%f s), discarding it", what, t);
  return true;
}

// The frame takes the caller's images; its visualisation shares them.
std::shared_ptr<SyncedFrame> takeFrame(
    double correctedTime, int tag, std::unique_ptr<tracker::TrackerImage> &firstImage,
    std::unique_ptr<tracker::TrackerImage> &secondImage,
    std::vector<std::unique_ptr<tracker::TrackerImage>> &furtherImages,
    std::unique_ptr<views::FrameVisualizationData> &visualization) {
  auto frame = std::make_shared<SyncedFrame>();
  frame->t = correctedTime;
  frame->tag = tag;
  frame->firstImage = std::move(firstImage);
  frame->secondImage = std::move(secondImage);
  for (auto &image : furtherImages) frame->furtherImages.emplace_back(std::move(image));
  furtherImages.clear();
  frame->visualization = std::move(visualization);
  if (frame->visualization) {
    views::FrameVisualizationData &data = *frame->visualization;
    data.trackerImage = frame->firstImage;
    data.secondTrackerImage = frame->secondImage;
    data.furtherImages = frame->furtherImages;
  }
  return frame;
}

class SampleSyncImplementation : public SampleSync {
 public:
  explicit SampleSyncImplementation(const OdometryParameters &parameters)
      : parameters(parameters),
        gnss(processing),
        triggers(processing),
        hold(parameters, imu, processing),
        start(parameters),
        cull(parameters, imu, frames, processing),
        rateLimiter(parameters, frames) {}

  void connectImuUnitChecks(const ImuUnitChecks &checks) override {
    std::lock_guard<std::mutex> lock(mutex);
    unitChecks = &checks;
  }

  void addFrame(double t, int tag, std::unique_ptr<tracker::TrackerImage> &firstImage,
                std::unique_ptr<tracker::TrackerImage> &secondImage,
                std::vector<std::unique_ptr<tracker::TrackerImage>> &furtherImages,
                std::unique_ptr<views::FrameVisualizationData> &visualization) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refuseNonFinite(t, "frame")) return;
    const double correctedTime = t - parameters.imuToCameraShiftSeconds;
    if (!std::isfinite(correctedTime)) {
      util::logWarn("Frame time %f s corrected by the IMU-to-camera shift is not finite, "
                    "discarding it",
                    t);
      return;
    }
    if (!frames.admit(t)) return;
    tellLateness(hold.frameCame(frames.estimatedTime(correctedTime)));

    if (frames.size() >= parameters.sampleSyncFrameBufferSize) makeRoomForAFrame();

    auto frame = takeFrame(correctedTime, tag, firstImage, secondImage, furtherImages,
                           visualization);
    frame->number = frames.admitted();
    cull.frameAdmitted();
    start.frameGiven(frame->t);
    rateLimiter.frameCame(*frame);
    frames.push(std::move(frame));
  }

  void addFollower(double t, const Eigen::Vector3d &acceleration) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refuseNonFinite(t, "accelerometer sample")) return;
    imu.addAccelerometer(t, acceleration, longQueueBound(parameters));
  }

  void addLeader(double t, const Eigen::Vector3d &angularVelocity) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refuseNonFinite(t, "gyroscope sample")) return;
    imu.addGyroscope(t, angularVelocity);
    cull.gyroscopeCame(t);
  }

  void addGnss(double t, const Eigen::Vector3d &position,
               const Eigen::Matrix3d &covariance) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refuseNonFinite(t, "GNSS sample")) return;
    gnss.add({t, position, covariance}, longQueueBound(parameters));
  }

  void addTrigger(double t, int tag) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refuseNonFinite(t, "trigger")) return;
    triggers.add({t, tag}, longQueueBound(parameters));
  }

  bool next(SyncedSample &sample) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (start.awaited()) startWithTheLaterStream();
    if (!ready()) {
      imu.warnOfGyroscopeWithoutAccelerometer(longQueueBound(parameters));
      return false;
    }
    start.passLeadTo(sample);

    const ImuSample gyro = imu.takeOldest();
    sample.t = gyro.t;
    sample.gyro = gyro.v;
    processing.reach(gyro.t);

    const ImuSample acc = imu.takeNearestAccelerometer(gyro.t);
    sample.accTime = acc.t;
    sample.acc = acc.v;

    gnss.attachTo(sample);

    attachNearestFrame(sample);
    return true;
  }

  bool framesQueuedUp() override {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size() > 1;
  }

  bool popTrigger(double t, TriggerSample &trigger) override {
    std::lock_guard<std::mutex> lock(mutex);
    return triggers.popUpTo(t, trigger);
  }

  void setTimeShift(double seconds) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (!std::isfinite(seconds)) {
      util::logWarn("Ignoring non-finite imu-to-camera time shift %f s", seconds);
      return;
    }
    frames.setTimeShift(seconds);
  }

 private:
  // Before the start, a full queue whose oldest frame is older than every IMU sample drops just
  // that frame, as part of the camera's lead; culling half the queue is for an IMU that lags.
  void makeRoomForAFrame() {
    if (start.awaited() && oldestFrameBeforeTheImu()) {
      dropOldestFrame();
    } else {
      cull.cull();
    }
  }

  // The lines of late frames wait for the unit checks' verdict (until then a line is left for the
  // next late frame to call for), and where the IMU times were found in another unit than
  // seconds, they point to that line. Without the checks the lines come at once.
  void tellLateness(const FrameHold::Lateness &lateness) {
    if (!lateness.afterItsSamples && !lateness.beyondTheHold) return;
    if (!unitChecks) {
      hold.tell(lateness, FrameHold::LatenessAdvice::Own);
      return;
    }
    if (!unitChecks->gyroscopeTimesJudged()) return;
    hold.tell(lateness, unitChecks->timesNotInSecondsTold()
                            ? FrameHold::LatenessAdvice::ImuTimesInSeconds
                            : FrameHold::LatenessAdvice::Own);
  }

  // Once sampleSyncLag gyroscope samples wait (so the IMU's first samples are in order), drops the
  // frames that no held sample can place. Once the gyroscope reaches the oldest frame left, drops
  // the IMU's lead; until then, only the samples beyond the longest hold.
  void startWithTheLaterStream() {
    if (!imu.lagReached(parameters.sampleSyncLag)) return;
    const double placeable = SessionStart::earliestPlaceableFrameTime(
        imu.oldest().t, imu.firstGyroscopeTime(), imu.intervalAfterTheOldest());
    while (!frames.empty() && frames.oldestTime() < placeable) dropOldestFrame();
    start.warnOfTheCameraLead(imu.firstGyroscopeTime());
    if (frames.oldestReachedBy(imu.latestGyroscopeTime())) {
      dropTheImuLead();
    } else {
      dropSamplesBeyondTheHold();
    }
  }

  // Whether the oldest queued frame is older than every held IMU sample, so that none can place
  // it.
  bool oldestFrameBeforeTheImu() const {
    return !frames.empty() && (imu.empty() || frames.oldestTime() < imu.oldest().t);
  }

  void dropOldestFrame() {
    start.frameDropped(frames.oldestTime(), imu.firstGyroscopeTime());
    frames.dropOldest();
  }

  // The IMU samples before the oldest frame are dropped but the one at or before it, which may
  // carry it: the filter starts there, as it would on streams that start together.
  void dropTheImuLead() {
    const double firstFrameTime = start.firstFrameTime(frames.oldestTime());
    ImuSample first;
    while (imu.takeOldestBeforeTheLastUpTo(frames.oldestTime(), first)) {
      start.imuSampleDropped(first.t, firstFrameTime);
      if (imu.hasAccelerometerSample()) {
        start.leadTaken({first.t, first.v, imu.takeNearestAccelerometer(first.t).v});
      }
    }
    dropWhatTheGyroscopeLeftBehind();
    start.warnOfTheImuLead(firstFrameTime);
  }

  // Before the first frame, samples older than the longest hold are dropped: a frame of their
  // time would come later than any frame may.
  void dropSamplesBeyondTheHold() {
    if (!hold.fullBeforeTheStart()) return;
    while (hold.fullBeforeTheStart()) {
      start.imuSampleDropped(imu.takeOldest().t, start.earliestGivenFrameTime());
    }
    dropWhatTheGyroscopeLeftBehind();
  }

  // Accelerometer samples before the one nearest to the oldest gyroscope sample, and fixes whose
  // window closed before it, could only ever pair with dropped samples.
  void dropWhatTheGyroscopeLeftBehind() {
    if (imu.empty()) return;
    const double t = imu.oldest().t;
    imu.dropAccelerometerBefore(t);
    start.fixesDropped(gnss.dropClosedBefore(t));
  }

  bool ready() const {
    if (!imu.lagReached(parameters.sampleSyncLag)) return false;
    if (!imu.accelerometerReachesTheOldest()) return false;
    if (frames.oldestReachedBy(imu.latestGyroscopeTime())) return true;
    if (!parameters.visualUpdateEnabled) return frames.empty();
    // No queued frame is reached, so the samples wait for one that may still come, up to the
    // hold. Past the hold the oldest sample leaves without a frame, and a frame of its time that
    // comes later rides on the next step. Nothing leaves before the session has started.
    return start.started() && hold.fullAfterTheStart();
  }

  // The oldest frame rides on the step where its time is nearer to the step's sample than to the
  // next one; on a tie it waits for the next.
  void attachNearestFrame(SyncedSample &sample) {
    sample.frame.reset();
    if (frames.empty() || imu.empty()) return;
    const double frameTime = frames.oldestTime();
    if (std::abs(frameTime - imu.oldest().t) <= std::abs(frameTime - sample.t)) return;
    sample.frame = frames.takeOldest();
    if (frames.empty()) cull.queueEmptied();
    rateLimiter.frameReleased(sample.t);
  }

  const OdometryParameters &parameters;
  ProcessingPoint processing;
  GnssQueue gnss;
  TriggerQueue triggers;
  ImuSampleOrder imu;
  FrameQueue frames;
  FrameHold hold;
  SessionStart start;
  FrameCull cull;
  FrameRateLimiter rateLimiter;
  // Null where the engine's checks are not connected.
  const ImuUnitChecks *unitChecks = nullptr;
  std::mutex mutex;
};

}  // namespace

SampleSync::~SampleSync() = default;

std::unique_ptr<SampleSync> createSampleSync(const Parameters &parameters) {
  return std::make_unique<SampleSyncImplementation>(parameters.odometry);
}

}  // namespace odometry
