#include "odometry/backend/tracking_status_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/sample_intervals.hpp"
#include "util/helpers.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

using State = TrackingStatusMonitor::State;

// A filter that tracks with the default noise settings knows its velocity to some tenths of a m/s.
// With noiseScale 100, on the simulated walks, hand-held orbits, turns four times as fast, long
// rests, 600 s runs and IMUs three times noisier, the uncertainty stayed at most 0.6 m/s over any
// 2 s of tracking, and above 2 m/s only in the first 0.2 s of tracking. One that has run away (a
// camera clock 60 ms off, or IMU samples from 2 s before the frames, on a fast hand-held mono rig)
// reports 4 to 20 m/s, growing: its wrong state makes the gates refuse the tracks that would
// correct it, and the tracks it takes keep its visual updates looking good. Other noise settings
// move the limit with them (largestNoiseRatioToDefault).
constexpr double RUNAWAY_VELOCITY_DEVIATION_PER_NOISE_SCALE = 0.02;
// Above the limit, frames fail and the fail window declares the loss. A mono filter whose scale
// is still settling may pass the limit for some tenths of a second (up to 2.9 m/s on a slow start
// of the unit tests' rig, with its estimate right); beyond twice the limit the filter has lost its
// velocity (9 to 1000 m/s after a minute without IMU samples or frames): lost at once.
constexpr double LOST_AT_ONCE_FACTOR = 2.0;
// TRACKING is entered only where enough frames of the short window (the share that must succeed)
// held the velocity uncertainty within this share of the limit. A filter just under the limit may
// hold a velocity far off: a mono walk with 2 px of pixel noise entered at 10.9 m/s against a
// true 0.9 m/s, with an uncertainty of 1.7 m/s. A correct start gets well within it in some
// tenths of a second.
constexpr double ENTRY_VELOCITY_SHARE = 0.75;
// Across a pause of the frames the filter runs on the IMU alone, and its position uncertainty
// grows about as the square of the pause, as its error does. On the simulated walks (mono and
// stereo, IMUs at 100 Hz to 1 kHz and three times noisier, hand-held orbits, turns six times as
// fast) a pause of 5 s added 0.6 to 1.9 m, the estimate 0.8 m off after it; one of 10 s added 3.3
// to 3.7 m, the estimate 3 to 4 m off, and 15 s 8 to 10 m, 8 to 9 m off. Other noise settings
// move the limit with them (largestNoiseRatioToDefault).
constexpr double PAUSE_POSITION_DEVIATION_PER_NOISE_SCALE = 0.025;
// A rig that goes far in a pause may drift further, as odometry drifts by a share of its way: a
// mono car at 36 m/s gained 2.1 and 4.4 m in a pause of 5 s, over 185 and 195 m (1 and 2 %); the
// walks that paused for 10 s gained 3.3 to 3.7 m over the 5 to 6 m their estimated speeds give
// (58 to 73 %).
constexpr double PAUSE_DRIFT_SHARE_OF_THE_WAY = 0.1;

// The largest ratio to its default of the noises that set a tracking filter's velocity
// uncertainty: the feature noise, the accelerometer's and gyroscope's white noise and the
// accelerometer's bias walk. A Kalman filter's covariance grows with each noise and scales with
// their square when all are multiplied alike (as by noiseScale): a filter whose noises are at most
// k times the defaults holds at most k times the default one's uncertainty. The largest ratio, not
// a mean, keeps to that bound. The gyroscope's bias walk (0 by default) and the frame rate move a
// correct filter's uncertainty far less, and are left out.
double largestNoiseRatioToDefault(const OdometryParameters &o) {
  static const OdometryParameters defaults;
  return std::max({std::abs(o.visualR) / defaults.visualR,
                   o.noiseProcessAcc / defaults.noiseProcessAcc,
                   o.noiseProcessGyro / defaults.noiseProcessGyro,
                   o.noiseProcessBAA / defaults.noiseProcessBAA});
}

// The position uncertainty (m) that the time between two visual updates may add while tracking,
// whatever the way the rig went: 0.025 noiseScale with the default noises, moved with them as the
// velocity limit is.
double pausePositionDeviation(const Parameters &parameters) {
  return PAUSE_POSITION_DEVIATION_PER_NOISE_SCALE * std::abs(parameters.odometry.noiseScale) *
         largestNoiseRatioToDefault(parameters.odometry);
}

// The time without visual updates after which the filter counts as having run blind: as many of
// their intervals at targetFps / visualUpdateForEveryNFrame as make a gap of an input stream, and
// more than the short window, so that a frame or two dropped is no pause at any frame rate.
// Settings that give no interval (refused when the monitor is made) leave the short window.
double pauseSeconds(const Parameters &parameters) {
  const double updateInterval =
      parameters.odometry.visualUpdateForEveryNFrame / parameters.tracker.targetFps;
  const double window = static_cast<double>(parameters.odometry.trackingStatusRecoverWindowSeconds);
  const double pause = SampleIntervals::GAP_INTERVALS * updateInterval;
  return std::isfinite(pause) ? std::max(window, pause) : window;
}

double square(double x) {
  return x * x;
}

// The last `capacity` success values (0 or 1) of a ring.
class SuccessWindow {
 public:
  explicit SuccessWindow(std::size_t capacity) : values(capacity, 0.0f) {}

  void push(float value) {
    values[next] = value;
    next = (next + 1) % values.size();
    if (count < values.size()) ++count;
  }

  // The fraction of successes among the stored values; only asked after a push.
  float mean() const {
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += values[i];
    return sum / static_cast<float>(count);
  }

  std::size_t size() const { return count; }
  std::size_t capacity() const { return values.size(); }

 private:
  std::vector<float> values;
  std::size_t next = 0;
  std::size_t count = 0;
};

// A window's length in visual-update frames: seconds * targetFps / visualUpdateForEveryNFrame,
// truncated towards zero. Settings that give no sound length are refused before the conversion,
// and the refusal names all three settings, since the one most often changed is targetFps, not
// the window.
std::size_t windowLength(const char *key, float seconds, const Parameters &parameters) {
  const double targetFps = parameters.tracker.targetFps;
  const int everyNthFrame = parameters.odometry.visualUpdateForEveryNFrame;
  const double framesPerSecond = targetFps / everyNthFrame;
  const double product = static_cast<double>(seconds) * framesPerSecond;
  const std::string settings = std::string("odometry parameters ") + key + " " +
                               util::formatNumber(seconds) + " * targetFps " +
                               util::formatNumber(targetFps) + " / visualUpdateForEveryNFrame " +
                               std::to_string(everyNthFrame);
  if (std::isnan(product)) {
    throw std::invalid_argument(settings + " do not give a number of frames");
  }
  const double maxLength = static_cast<double>(std::vector<float>().max_size());
  if (product <= -1.0 || product >= maxLength) {
    throw std::length_error(settings + " give a window too long to allocate");
  }
  const auto length = static_cast<std::size_t>(std::max(product, 0.0));
  // A window without a slot cannot be written to or averaged.
  if (length == 0) {
    throw std::invalid_argument(settings + " = " + util::formatNumber(product) +
                                " frames give an empty window: set targetFps to the frame rate "
                                "of the input, or lower visualUpdateForEveryNFrame or lengthen " +
                                key + ", so that the window holds one frame at least");
  }
  return length;
}

class TrackingStatusMonitorImplementation : public TrackingStatusMonitor {
 public:
  explicit TrackingStatusMonitorImplementation(const Parameters &parameters)
      : parameters(parameters),
        failWindow(windowLength("trackingStatusFailWindowSeconds",
                                parameters.odometry.trackingStatusFailWindowSeconds, parameters)),
        recoverWindow(windowLength("trackingStatusRecoverWindowSeconds",
                                   parameters.odometry.trackingStatusRecoverWindowSeconds,
                                   parameters)),
        settledWindow(recoverWindow.capacity()),
        fewTracksWindow(failWindow.capacity()) {}

  quilvane::TrackingStatus publicStatus() const override {
    switch (state) {
      case State::INIT:
        return quilvane::TrackingStatus::INIT;
      case State::TRACKING:
      case State::DEGRADED:
        return quilvane::TrackingStatus::TRACKING;
      case State::LOST:
        return quilvane::TrackingStatus::LOST_TRACKING;
    }
    util::fatal("invalid state %d", static_cast<int>(state));
  }

  bool isTracking() const override { return state == State::TRACKING && !velocityAboveLimit; }

  LossCause lossAtLastUpdate() const override { return loss; }

  TimeWithoutUpdates timeBeforeLastUpdate() const override { return sinceLastUpdate; }

  std::string stateName() const override {
    switch (state) {
      case State::INIT:
        return "INIT";
      case State::TRACKING:
        return "";
      case State::DEGRADED:
        return "DEGRADED";
      case State::LOST:
        return "LOST";
    }
    util::fatal("invalid state %d", static_cast<int>(state));
  }

  void update(bool stationary, int successes, int attempts, double t,
              const EstimateEvidence &evidence) override {
    const OdometryParameters &o = parameters.odometry;
    const double limit = runawayVelocityDeviation(parameters);
    // A variance that is not a number counts as above the limit.
    velocityAboveLimit = !(evidence.velocityVariance <= limit * limit);
    const bool velocityLost = !(evidence.velocityVariance <= square(LOST_AT_ONCE_FACTOR * limit));
    const bool velocitySettled =
        evidence.velocityVariance <= square(ENTRY_VELOCITY_SHARE * limit);
    watchPauses(t, evidence);
    loss = LossCause::NONE;
    // A disagreeing motion counts only in frames whose visual updates succeeded. An estimate
    // that ran away gates out the tracks that would correct it, and the few it takes still fit,
    // so its updates succeed. Where the updates fail, they refused the tracks of the other
    // motion, as they should for a subject that fills the view and moves across it.
    const bool motionRunsAway = evidence.motionDisagrees && succeeded(successes, attempts);
    // In INIT the filter still learns its velocity from its first visual updates.
    const bool velocityKnown = state == State::INIT || !velocityAboveLimit;
    const float success =
        velocityKnown && (stationary || succeeded(successes, attempts)) ? 1.0f : 0.0f;
    if (!started) {
      started = true;
      initDeadline = t + static_cast<double>(o.trackingStatusInitMinSeconds);
    }
    failWindow.push(success);
    recoverWindow.push(success);
    settledWindow.push(velocitySettled ? 1.0f : 0.0f);
    fewTracksWindow.push(!stationary && tooFewTracks(attempts) ? 1.0f : 0.0f);

    const State entry = state;
    const bool wasTracking = entry == State::TRACKING || entry == State::DEGRADED;
    if (entry != State::TRACKING) {
      const float threshold =
          entry == State::INIT ? o.trackingStatusInitThreshold : o.trackingStatusRecoverThreshold;
      const bool windowFilled =
          static_cast<float>(recoverWindow.size()) >=
          static_cast<float>(recoverWindow.capacity()) * o.trackingStatusMinInitWindowFraction;
      // Good visual updates alone do not make a pose to use: the filter must have known its
      // velocity over the window, by the same share, and move the camera as its tracks show.
      if (windowFilled && recoverWindow.mean() >= threshold && t > initDeadline &&
          settledWindow.mean() >= threshold && !velocityAboveLimit && !motionRunsAway &&
          !evidence.setupWrong && !evidence.unlikeTrustedMotion && !evidence.velocityFarFromImu &&
          !evidence.tiltFarFromImu && !evidence.velocityFarFromStretch &&
          !evidence.velocityUnjudged) {
        state = State::TRACKING;
        return;
      }
    }
    if (!wasTracking) return;
    // Across a pause of the frames the filter ran on the IMU alone: its position too far off, or
    // its velocity beyond the limit (as it would be beyond twice the limit at any other time),
    // the estimate no longer holds.
    const bool blindTooLong =
        sinceLastUpdate.positionDeviationAdded > sinceLastUpdate.positionDeviationAllowed ||
        (blindSincePause && velocityAboveLimit);
    if (evidence.setupWrong || blindTooLong || velocityLost || motionRunsAway) {
      declareLost(evidence.setupWrong ? LossCause::SETUP_WRONG
                  : blindTooLong      ? LossCause::BLIND_ACROSS_PAUSE
                  : velocityLost      ? LossCause::VELOCITY_UNKNOWN
                                      : LossCause::MOTION_DISAGREES);
      return;
    }
    if (static_cast<double>(failWindow.size()) > static_cast<double>(failWindow.capacity()) * 0.5) {
      const float mean = failWindow.mean();
      if (mean < o.trackingStatusFailedThreshold) {
        declareLost(velocityAboveLimit            ? LossCause::VELOCITY_UNKNOWN
                    : fewTracksWindow.mean() > 0.5f ? LossCause::TOO_FEW_TRACKS
                                                  : LossCause::VISUAL_UPDATES_FAILED);
      } else if (mean < o.trackingStatusDegradedThreshold) {
        state = State::DEGRADED;
      } else {
        state = State::TRACKING;
      }
    }
  }

 private:
  void declareLost(LossCause why) {
    state = State::LOST;
    loss = why;
  }

  // What the time since the previous update added to the position uncertainty, and whether it
  // was a pause of the frames (pauseSeconds). What follows a pause is blind until the velocity
  // uncertainty is within the limit again.
  void watchPauses(double t, const EstimateEvidence &evidence) {
    sinceLastUpdate = TimeWithoutUpdates();
    if (started) {
      sinceLastUpdate.seconds = t - lastUpdateTime;
      sinceLastUpdate.positionDeviationAdded =
          std::sqrt(std::max(evidence.predictedPositionVariance - lastPositionVariance, 0.0));
      sinceLastUpdate.positionDeviationAllowed =
          std::max(pausePositionDeviation(parameters),
                   PAUSE_DRIFT_SHARE_OF_THE_WAY * 0.5 * (lastSpeed + evidence.speed) *
                       sinceLastUpdate.seconds);
      if (sinceLastUpdate.seconds > pauseSeconds(parameters)) blindSincePause = true;
    }
    if (!velocityAboveLimit) blindSincePause = false;
    lastUpdateTime = t;
    lastPositionVariance = evidence.positionVariance;
    lastSpeed = evidence.speed;
  }

  // Too few tracks were tried for the frame to succeed, had they all passed: the camera saw too
  // little (a covered lens, a blank view), rather than tracks that the updates refused.
  bool tooFewTracks(int attempts) const {
    const OdometryParameters &o = parameters.odometry;
    return static_cast<float>(attempts) < static_cast<float>(o.maxSuccessfulVisualUpdates) *
                                               o.trackingStatusMinUpdateSuccessFraction;
  }

  // Enough updates succeeded, and fewer than the allowed share of attempts failed.
  bool succeeded(int successes, int attempts) const {
    const OdometryParameters &o = parameters.odometry;
    const long long failures = static_cast<long long>(attempts) - successes;
    return static_cast<float>(successes) >= static_cast<float>(o.maxSuccessfulVisualUpdates) *
                                                o.trackingStatusMinUpdateSuccessFraction &&
           static_cast<float>(attempts) * o.trackingStatusMaxFailureRate >
               static_cast<float>(failures);
  }

  const Parameters &parameters;
  SuccessWindow failWindow;
  SuccessWindow recoverWindow;
  // Whether each frame of the short window held its velocity uncertainty within the entry share.
  SuccessWindow settledWindow;
  // Whether each frame of the long window had too few tracks to update with.
  SuccessWindow fewTracksWindow;
  State state = State::INIT;
  // Whether the last update's velocity uncertainty was above the limit.
  bool velocityAboveLimit = false;
  LossCause loss = LossCause::NONE;
  bool started = false;
  double lastUpdateTime = 0.0;
  // After the last update's visual update.
  double lastPositionVariance = 0.0;
  // At the last update. The way of a pause counts from the speeds at both of its ends, as the
  // speed the filter comes back with alone may have run away with its position.
  double lastSpeed = 0.0;
  TimeWithoutUpdates sinceLastUpdate;
  // Since the last pause of the frames, the velocity uncertainty has not been within the limit.
  bool blindSincePause = false;
  // The monitor cannot enter TRACKING at or before this time.
  double initDeadline = 0.0;
};

}  // namespace

TrackingStatusMonitor::~TrackingStatusMonitor() = default;

double runawayVelocityDeviation(const Parameters &parameters) {
  return RUNAWAY_VELOCITY_DEVIATION_PER_NOISE_SCALE * std::abs(parameters.odometry.noiseScale) *
         largestNoiseRatioToDefault(parameters.odometry);
}

double lostVelocityDeviation(const Parameters &parameters) {
  return LOST_AT_ONCE_FACTOR * runawayVelocityDeviation(parameters);
}

std::unique_ptr<TrackingStatusMonitor> createTrackingStatusMonitor(const Parameters &parameters) {
  if (parameters.odometry.visualUpdateForEveryNFrame == 0) {
    throw std::invalid_argument("odometry parameter visualUpdateForEveryNFrame must not be 0");
  }
  return std::make_unique<TrackingStatusMonitorImplementation>(parameters);
}

}  // namespace odometry
