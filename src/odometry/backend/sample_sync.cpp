#include "odometry/backend/sample_sync.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <utility>

#include "commandline/parameters.hpp"
#include "tracker/types/image.hpp"
#include "util/logging.hpp"
#include "util/rate_estimator.hpp"

namespace odometry {
namespace {

// A fix rides on the first gyroscope sample this long after it.
constexpr double GNSS_WINDOW_SECONDS = 0.1;
// Unmatched fixes are dropped once more than this many wait.
constexpr std::size_t MAX_UNMATCHED_GNSS = 19;
constexpr std::size_t RATE_WINDOW = 15;

// Earliest time on top.
template <class T>
struct LaterFirst {
  bool operator()(const T &a, const T &b) const { return a.t > b.t; }
};
struct LaterFrameFirst {
  bool operator()(const std::shared_ptr<SyncedFrame> &a,
                  const std::shared_ptr<SyncedFrame> &b) const {
    return a->t > b->t;
  }
};

template <class T>
using MinHeap = std::priority_queue<T, std::vector<T>, LaterFirst<T>>;
using FrameHeap =
    std::priority_queue<std::shared_ptr<SyncedFrame>, std::vector<std::shared_ptr<SyncedFrame>>,
                        LaterFrameFirst>;

// A non-finite time would break the ordering of every queue it entered.
bool refuseNonFinite(double t, const char *what) {
  if (std::isfinite(t)) return false;
  util::logWarn("Received %s with non-finite timestamp (%f s), discarding it", what, t);
  return true;
}

// A consumer that has fallen behind makes its queues grow by one at every input: warned when a
// queue first passes the bound and again each time it doubles, not at every input.
class LongQueueWarning {
 public:
  bool due(std::size_t size, std::size_t bound) {
    if (size <= bound) {
      reported = 0;
      return false;
    }
    if (reported != 0 && size < 2 * reported) return false;
    reported = size;
    return true;
  }

 private:
  std::size_t reported = 0;
};

template <class T>
T popTop(MinHeap<T> &heap) {
  T top = heap.top();
  heap.pop();
  return top;
}

class SampleSyncImplementation : public SampleSync {
 public:
  explicit SampleSyncImplementation(const OdometryParameters &parameters)
      : parameters(parameters), inputFrameRate(RATE_WINDOW), processedFrameRate(RATE_WINDOW) {}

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
    if (t == lastFrameInputTime) {
      util::logWarn("Received frame with duplicate timestamp (%f s), discarding it", t);
      return;
    }
    lastFrameInputTime = t;

    if (frameQueue.size() >= parameters.sampleSyncFrameBufferSize) cullFrames();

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
    frame->number = ++frameCounter;

    if (parameters.sampleSyncSmartFrameRateLimiter) limitFrameRate(*frame);
    frameQueue.push(std::move(frame));
  }

  void addFollower(double t, const Eigen::Vector3d &acceleration) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refuseNonFinite(t, "accelerometer sample")) return;
    addImu(followerQueue, latestFollowerTime, {t, acceleration}, "follower", longFollowerQueue);
  }

  void addLeader(double t, const Eigen::Vector3d &angularVelocity) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refuseNonFinite(t, "gyroscope sample")) return;
    addImu(leaderQueue, latestLeaderTime, {t, angularVelocity}, "leader", longLeaderQueue);
  }

  void addGnss(double t, const Eigen::Vector3d &position,
               const Eigen::Matrix3d &covariance) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refuseNonFinite(t, "GNSS sample")) return;
    gnssQueue.push_back({t, position, covariance});
    if (longGnssQueue.due(gnssQueue.size(), queueWarningBound())) {
      util::logWarn("Long GNSS queue %zu", gnssQueue.size());
    }
  }

  void addTrigger(double t, int tag) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (refuseNonFinite(t, "trigger")) return;
    triggerQueue.push({t, tag});
    if (longTriggerQueue.due(triggerQueue.size(), queueWarningBound())) {
      util::logWarn("Long trigger queue %zu", triggerQueue.size());
    }
  }

  bool next(SyncedSample &sample) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (!ready()) return false;

    const ImuSample gyro = popTop(leaderQueue);
    sample.t = gyro.t;
    sample.gyro = gyro.v;

    const ImuSample acc = takeNearestFollower(gyro.t);
    sample.accTime = acc.t;
    sample.acc = acc.v;

    takeGnss(gyro.t, sample);

    sample.frame.reset();
    if (!frameQueue.empty() && !leaderQueue.empty()) {
      // On a tie the frame waits for the next sample.
      const double frameTime = estimatedTime(*frameQueue.top());
      if (std::abs(frameTime - leaderQueue.top().t) > std::abs(frameTime - gyro.t)) {
        sample.frame = frameQueue.top();
        sample.frame->t = frameTime;
        frameQueue.pop();
        if (parameters.sampleSyncSmartFrameRateLimiter) processedFrameRate.add(gyro.t);
      }
    }
    return true;
  }

  bool popTrigger(double t, TriggerSample &trigger) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (triggerQueue.empty() || triggerQueue.top().t > t) return false;
    trigger = popTop(triggerQueue);
    return true;
  }

  void setTimeShift(double seconds) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (!std::isfinite(seconds)) {
      util::logWarn("Ignoring non-finite imu-to-camera time shift %f s", seconds);
      return;
    }
    timeShift = seconds;
  }

 private:
  // Marks a consumer that has fallen far behind. Unsigned 32-bit, as the setting is.
  std::size_t queueWarningBound() const {
    return static_cast<std::uint32_t>(2u * parameters.sampleSyncLag + 500u);
  }

  // `latestTime` is the latest time received since the queue was last empty.
  void addImu(MinHeap<ImuSample> &queue, double &latestTime, const ImuSample &sample,
              const char *role, LongQueueWarning &longQueue) {
    latestTime = queue.empty() ? sample.t : std::max(latestTime, sample.t);
    queue.push(sample);
    if (longQueue.due(queue.size(), queueWarningBound())) {
      util::logWarn("Long sample sync %s queue %zu", role, queue.size());
    }
  }

  bool ready() const {
    if (parameters.visualUpdateEnabled && frameQueue.empty()) return false;
    if (leaderQueue.empty() || leaderQueue.size() < parameters.sampleSyncLag) return false;
    if (followerQueue.size() < 2) return false;
    if (latestFollowerTime < leaderQueue.top().t) return false;
    if (!frameQueue.empty() && latestLeaderTime < estimatedTime(*frameQueue.top())) return false;
    return true;
  }

  // A queued frame's time on the IMU's clock. The estimated shift is applied only now, not when
  // the frame came: when a frame comes (from another thread) relative to the processing differs
  // from run to run, and the same inputs must give the same outputs.
  double estimatedTime(const SyncedFrame &frame) const { return frame.t - timeShift; }

  // The accelerometer sample nearest to t (the earlier one on a tie). Samples before the two
  // around t are discarded; those two stay queued for the next step. The queue keeps its last
  // sample even when that is earlier than t.
  ImuSample takeNearestFollower(double t) {
    if (followerQueue.top().t >= t) return followerQueue.top();
    ImuSample before = popTop(followerQueue);
    while (followerQueue.size() > 1 && followerQueue.top().t < t) before = popTop(followerQueue);
    const ImuSample &after = followerQueue.top();
    if (after.t < t) return before;
    const ImuSample chosen = std::abs(after.t - t) < std::abs(before.t - t) ? after : before;
    followerQueue.push(before);
    return chosen;
  }

  // Attaches the last-arrived fix with t in [fix, fix + window]. Only fixes at or before t are
  // ever consumed or dropped: a later one still has its own gyroscope sample to come.
  void takeGnss(double t, SyncedSample &sample) {
    const GnssSample *match = nullptr;
    for (const GnssSample &fix : gnssQueue) {
      if (fix.t <= t && t <= fix.t + GNSS_WINDOW_SECONDS) match = &fix;
    }
    if (match) {
      sample.gnss = std::make_unique<GnssSample>(*match);
      dropGnssUpTo(t);
    } else if (gnssQueue.size() > MAX_UNMATCHED_GNSS && dropGnssUpTo(t) > 0) {
      util::logWarn("GNSS samples being ignored due to large time difference to IMU.");
    }
  }

  std::size_t dropGnssUpTo(double t) {
    const std::size_t before = gnssQueue.size();
    gnssQueue.erase(std::remove_if(gnssQueue.begin(), gnssQueue.end(),
                                   [t](const GnssSample &fix) { return fix.t <= t; }),
                    gnssQueue.end());
    return before - gnssQueue.size();
  }

  // Keeps every second queued frame in time order, the earliest first.
  void cullFrames() {
    util::logWarn("SampleSync frame buffer size %zu, culling buffer", frameQueue.size());
    std::vector<std::shared_ptr<SyncedFrame>> inOrder;
    inOrder.reserve(frameQueue.size());
    while (!frameQueue.empty()) {
      inOrder.push_back(frameQueue.top());
      frameQueue.pop();
    }
    for (std::size_t i = 0; i < inOrder.size(); i += 2) frameQueue.push(std::move(inOrder[i]));
  }

  // While frames are released more slowly than they arrive, drops about one frame in n, with
  // 1/n about 1.1 times the fraction that cannot keep up. The new frame takes the place of the
  // earliest queued one.
  void limitFrameRate(const SyncedFrame &frame) {
    inputFrameRate.add(frame.t);
    if (frameQueue.size() < 3) return;
    const float inputRate = inputFrameRate.rate();
    const float processedRate = processedFrameRate.rate();
    if (!(inputRate > 0 && processedRate > 0)) return;
    const float lagging = 1.0f - processedRate / inputRate;
    const float dropFraction = static_cast<float>(lagging * 1.1);
    // At most 1.1, and at least 1.1 * 2^-24 when positive: 1 / dropFraction fits any count.
    if (!(dropFraction > 0)) return;
    const auto n = static_cast<std::uint64_t>(std::ceil(1.0 / dropFraction));
    if (frame.number % n == 0) frameQueue.pop();
  }

  const OdometryParameters &parameters;
  double timeShift = 0.0;
  std::uint64_t frameCounter = 0;
  double latestLeaderTime = 0.0;
  double latestFollowerTime = 0.0;
  // No real first frame time equals the smallest positive normal double.
  double lastFrameInputTime = 2.2250738585072014e-308;
  std::vector<GnssSample> gnssQueue;  // arrival order
  MinHeap<ImuSample> leaderQueue;
  MinHeap<ImuSample> followerQueue;
  FrameHeap frameQueue;
  MinHeap<TriggerSample> triggerQueue;
  LongQueueWarning longLeaderQueue, longFollowerQueue, longGnssQueue, longTriggerQueue;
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
