#include "odometry/backend/sample_sync.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <queue>
#include <string>
#include <utility>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/imu_unit_checks.hpp"
#include "odometry/backend/sync/frame_hold.hpp"
#include "odometry/backend/sync/frame_queue.hpp"
#include "odometry/backend/sync/gnss_queue.hpp"
#include "odometry/backend/sync/imu_sample_order.hpp"
#include "odometry/backend/sync/long_queue_warning.hpp"
#include "odometry/backend/sync/min_heap.hpp"
#include "odometry/backend/sync/processing_point.hpp"
#include "odometry/backend/sync/session_start.hpp"
#include "odometry/backend/sync/trigger_queue.hpp"
#include "tracker/types/image.hpp"
#include "util/logging.hpp"
#include "util/rate_estimator.hpp"

namespace odometry {
namespace {

constexpr std::size_t RATE_WINDOW = 15;
// Frames without a gyroscope sample before the pause of the samples that the frames wait in: an
// IMU whose samples come in bursts has paused before, a steady one that stops has not (but for
// the odd frame a thread gives between two samples).
constexpr int MIN_FRAMES_BEFORE_A_PAUSE = 2;

// A non-finite time would break the ordering of every queue it entered.
bool refuseNonFinite(double t, const char *what) {
  if (std::isfinite(t)) return false;
  util::logWarn("Received %s with non-finite timestamp (%f s), discarding it", what, t);
  return true;
}

// Frames culled while they wait: told at the first cull and again each time the frames dropped
// since double, until the queue empties.
class CulledFramesWarning {
 public:
  bool due(std::size_t dropped) {
    total += dropped;
    if (reported != 0 && total < 2 * reported) return false;
    reported = total;
    return true;
  }
  void reset() { total = reported = 0; }

 private:
  std::size_t total = 0;
  std::size_t reported = 0;
};

// Which of the last 64 frames came without a gyroscope sample since the frame before, though the
// gyroscope gives its samples more often than the two frames' interval: from a host that gives
// the IMU samples late, in bursts, most frames come so; from a steady IMU, none.
class FramesWithoutGyroscope {
 public:
  void add(bool withoutGyroscope) { bits = (bits << 1) | std::uint64_t(withoutGyroscope); }
  int among(std::size_t lastFrames) const {
    const std::uint64_t mask = lastFrames >= 64 ? ~std::uint64_t(0)
                                                : (std::uint64_t(1) << lastFrames) - 1;
    return std::bitset<64>(bits & mask).count();
  }

 private:
  std::uint64_t bits = 0;
};

class SampleSyncImplementation : public SampleSync {
 public:
  explicit SampleSyncImplementation(const OdometryParameters &parameters)
      : parameters(parameters),
        gnss(processing),
        triggers(processing),
        hold(parameters, imu, processing),
        start(parameters, imu, frames, gnss, hold),
        inputFrameRate(RATE_WINDOW),
        processedFrameRate(RATE_WINDOW) {}

  void connectImuUnitChecks(const ImuUnitChecks &checks) override {
    std::lock_guard<std::mutex> lock(mutex);
    hold.connectImuUnitChecks(checks);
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
    hold.frameCame(frames.estimatedTime(correctedTime));

    if (frames.size() >= parameters.sampleSyncFrameBufferSize) {
      // Before the start a full queue holds frames older than every IMU sample so far: the
      // oldest is dropped as one the start drops, not half of them as for a lagging IMU.
      if (start.awaited() && start.oldestFrameBeforeTheImu()) {
        start.dropOldestFrame();
      } else {
        cullFrames();
      }
    }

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
    frame->number = frames.admitted();
    framesWithoutGyroscope.add(framesSinceGyroscope > 0 &&
                               imu.meanGyroscopeInterval() < frames.sincePreviousFrame());
    ++framesSinceGyroscope;
    start.frameGiven(frame->t);

    if (parameters.sampleSyncSmartFrameRateLimiter) limitFrameRate(*frame);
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
    framesSinceGyroscope = 0;
    gapTold = false;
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
    if (start.awaited()) start.startWithTheLaterStream();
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

    sample.frame.reset();
    if (!frames.empty() && !imu.empty()) {
      // On a tie the frame waits for the next sample.
      const double frameTime = frames.oldestTime();
      if (std::abs(frameTime - imu.oldest().t) > std::abs(frameTime - gyro.t)) {
        sample.frame = frames.takeOldest();
        if (frames.empty()) culledFramesWarning.reset();
        if (parameters.sampleSyncSmartFrameRateLimiter) processedFrameRate.add(gyro.t);
      }
    }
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
  bool ready() const {
    if (!imu.lagReached(parameters.sampleSyncLag)) return false;
    if (!imu.accelerometerReachesTheOldest()) return false;
    if (frames.oldestReachedBy(imu.latestGyroscopeTime())) return true;
    if (!parameters.visualUpdateEnabled) return frames.empty();
    // The samples wait for a frame that may still come (none waits, or the earliest is ahead of
    // the gyroscope), up to the hold; beyond it the oldest goes without one, and a frame that
    // comes for it later rides on the next step. Before the first frame none goes.
    return start.started() && hold.fullAfterTheStart();
  }

  // Keeps every second queued frame in time order, the earliest first.
  void cullFrames() {
    if (frames.size() < 2) return;
    const FrameQueue::Waiting waiting = frames.keepEverySecond();
    warnOfCulledFrames(waiting.count, waiting.oldest, waiting.newest);
  }

  // Frames pile up while the gyroscope samples of their time have not come (in a gap of the IMU
  // samples, no gyroscope sample comes while the frames do), or while the processing falls
  // behind. A gap is one event: told once, however many frames it culls. Its later culls do not
  // count towards the doubling, so that the next gap is told; an IMU whose samples come in
  // bursts, pausing between them, makes a gap of each pause, told as the lines double.
  void warnOfCulledFrames(std::size_t waiting, double oldest, double newest) {
    const unsigned bound = parameters.sampleSyncFrameBufferSize;
    const std::size_t dropped = waiting / 2;
    const bool imuLags = imu.empty() || imu.latestGyroscopeTime() < newest;
    // At least half of the last frames came without the gyroscope samples due with them, and
    // some before the frames that came since the last one: a gap of a steady IMU has none.
    const int withoutGyroscope = framesWithoutGyroscope.among(waiting);
    const int sinceLastGyroscope = std::max(int(framesSinceGyroscope) - 1, 0);
    const bool inBursts = imuLags && 2 * std::size_t(withoutGyroscope) >= waiting &&
                          withoutGyroscope - sinceLastGyroscope >= MIN_FRAMES_BEFORE_A_PAUSE;
    if (!inBursts && !std::isnan(imu.firstGyroscopeTime()) && imu.latestGyroscopeTime() < newest &&
        2 * framesSinceGyroscope >= waiting) {
      if (gapTold || !culledFramesWarning.due(dropped)) return;
      gapTold = true;
      util::logWarn(
          "%zu frames (from %.3f s) wait for IMU samples of their time, as many as "
          "sampleSyncFrameBufferSize (%u), and no gyroscope sample came with the last "
          "%zu frames (the newest at %.3f s): a gap in the IMU samples. Dropped %zu of "
          "them, and every second frame while the gap lasts",
          waiting, oldest, bound, framesSinceGyroscope, imu.latestGyroscopeTime(), dropped);
      return;
    }
    if (!culledFramesWarning.due(dropped)) return;
    if (inBursts) {
      util::logWarn(
          "%zu frames (from %.3f s) wait for IMU samples of their time (%s), as many as "
          "sampleSyncFrameBufferSize (%u): dropped %zu of them. The gyroscope samples reach the "
          "engine late, in bursts: %d of the last %zu frames came without one since the frame "
          "before. Give each IMU sample as soon as it comes (from a thread that is not held "
          "up), or let as many frames wait (sampleSyncFrameBufferSize, at most 30)",
          waiting, oldest, newestGyroscopeSample(newest).c_str(), bound, dropped, withoutGyroscope,
          waiting);
    } else if (imuLags) {
      util::logWarn(
          "%zu frames (from %.3f s) wait for IMU samples of their time (%s), as many as "
          "sampleSyncFrameBufferSize (%u): dropped %zu of them. The IMU samples reach the "
          "engine that much after the frames of their time, or the frame times run ahead of "
          "the IMU's clock: give each IMU sample as soon as it comes, or let as many frames "
          "wait (sampleSyncFrameBufferSize, at most 30); where the frame times are on another "
          "clock, set imuToCameraShiftSeconds",
          waiting, oldest, newestGyroscopeSample(newest).c_str(), bound, dropped);
    } else {
      util::logWarn("%zu frames (from %.3f s) wait for the processing (%s), as many as "
                    "sampleSyncFrameBufferSize (%u): dropped %zu of them. Where the processing "
                    "falls behind the frames, give fewer frames or set "
                    "sampleSyncSmartFrameRateLimiter: true",
                    waiting, oldest, processing.describe().c_str(), bound, dropped);
    }
  }

  // With how far it lags behind the newest frame.
  std::string newestGyroscopeSample(double newestFrame) const {
    if (imu.empty() && std::isnan(processing.time())) return "no gyroscope sample yet";
    const double newest = imu.empty() ? processing.time() : imu.latestGyroscopeTime();
    char text[96];
    std::snprintf(text, sizeof text,
                  "the newest gyroscope sample at %.3f s, %.2f s before the "
                  "newest frame",
                  newest, newestFrame - newest);
    return text;
  }

  // While frames are released more slowly than they arrive, drops about one frame in n, with
  // 1/n about 1.1 times the fraction that cannot keep up. The new frame takes the place of the
  // earliest queued one.
  void limitFrameRate(const SyncedFrame &frame) {
    inputFrameRate.add(frame.t);
    if (frames.size() < 3) return;
    const float inputRate = inputFrameRate.rate();
    const float processedRate = processedFrameRate.rate();
    if (!(inputRate > 0 && processedRate > 0)) return;
    const float lagging = 1.0f - processedRate / inputRate;
    const float dropFraction = static_cast<float>(lagging * 1.1);
    // At most 1.1, and at least 1.1 * 2^-24 when positive: 1 / dropFraction fits any count.
    if (!(dropFraction > 0)) return;
    const auto n = static_cast<std::uint64_t>(std::ceil(1.0 / dropFraction));
    if (frame.number % n == 0) frames.dropOldest();
  }

  const OdometryParameters &parameters;
  ProcessingPoint processing;
  GnssQueue gnss;
  TriggerQueue triggers;
  ImuSampleOrder imu;
  FrameQueue frames;
  FrameHold hold;
  SessionStart start;
  // Frames accepted since the last gyroscope sample came, and whether their gap has been told.
  std::size_t framesSinceGyroscope = 0;
  bool gapTold = false;
  FramesWithoutGyroscope framesWithoutGyroscope;
  CulledFramesWarning culledFramesWarning;
  std::mutex mutex;
  util::RateEstimator inputFrameRate;
  util::RateEstimator processedFrameRate;
};

}  // namespace

SampleSync::~SampleSync() = default;

std::unique_ptr<SampleSync> createSampleSync(const Parameters &parameters) {
  return std::make_unique<SampleSyncImplementation>(parameters.odometry);
}

}  // namespace odometry
