#include "odometry/backend/diagnostics/imu_unit_checks.hpp"

#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "odometry/backend/diagnostics/imu_rest_window.hpp"
#include "odometry/backend/diagnostics/sample_intervals.hpp"
#include "odometry/filter/imu_reading_screen.hpp"
#include "util/statistics.hpp"

namespace odometry {
namespace {

// No IMU samples slower than 10 Hz: a typical interval above this is in another unit.
constexpr double LONGEST_IMU_SAMPLE_INTERVAL = 0.1;  // s
// Above the full scale of common IMUs (2000 degrees per second, 34.9 rad/s).
constexpr double LARGEST_ANGULAR_RATE = ImuReadingScreen::GYROSCOPE_FULL_SCALE;  // rad/s
// How many readings in a row above it show a gyroscope in degrees per second turning: a knock or
// a glitch gives one or a few.
constexpr int READINGS_ABOVE_FULL_SCALE = 10;
// At rest a gyroscope in rad/s reads its bias, below about 0.1 rad/s (0.35 rad/s for the worst
// uncalibrated ones); one in degrees per second reads 57 times as much.
constexpr double LARGEST_RATE_AT_REST = 0.5;  // rad/s
// And its noise: consumer gyroscopes have 0.004 to 0.03 degrees per second per sqrt(Hz), at most
// 5.2e-4 rad/s/sqrt(Hz); in degrees per second the least of them reads 4e-3. Their geometric
// middle. A gyroscope in degrees per second whose bias reads below the rate above shows here: the
// demonstration's, whose bias reads 0.32, reads a noise of 0.01.
constexpr double LARGEST_NOISE_DENSITY_AT_REST = 1.5e-3;  // rad/s/sqrt(Hz)
// The median length of the difference of two readings whose axes each have a normal noise of
// standard deviation s is this times s (a Rayleigh distribution of scale sqrt(2) s, in the plane
// across gravity).
const double MEDIAN_DIFFERENCE_PER_NOISE = std::sqrt(2.0) * std::sqrt(2.0 * std::log(2.0));
// An accelerometer reading at the start further than this factor from gravity, either way, is in
// another unit (in g, most often).
constexpr double GRAVITY_FACTOR = 3.0;
// The share by which the accelerometer's magnitude at rest may differ from gravity: the filter,
// whose accelerometer scale and bias start nearly certain, took up about -0.1 % to +0.6 % on a
// gentle mono walk of the synthetic world, and a correct IMU reads up to 0.4 % from the default
// gravity where the local one differs.
constexpr double LARGEST_GRAVITY_OFFSET = 0.005;
// A stereo pair ranges its points, which holds the scale such an offset pulls: on the
// demonstration's stereo walk (three draws), an accelerometer bias along gravity of 0.05 to
// 0.15 m/s^2 (the accelerometer 0.7 to 1.8 % above the setting) or gravity set 1 % off (0.7 to
// 1.3 %) left the error within 1.2 times that of the clean walk, where setting the magnitude at
// rest mended nothing; gravity 2 % low (2.3 %) and 3 % off (2.6 to 3.4 %) did not. Gravity 2 %
// high (1.7 %), which the bias overlaps, goes untold.
constexpr double LARGEST_STEREO_GRAVITY_OFFSET = 0.02;

constexpr double NOT_YET = std::numeric_limits<double>::quiet_NaN();

// Whether an accelerometer's magnitude can be gravity in m/s^2.
bool inMetresPerSquareSecond(double magnitude, double gravity) {
  const double g = std::abs(gravity);
  return magnitude >= g / GRAVITY_FACTOR && magnitude <= GRAVITY_FACTOR * g;
}

}  // namespace

// The times of one kind of sample. The typical interval of the first ones is the IMU's sample
// interval, or tells that the times are in another unit; once it is known, in seconds, the gaps
// are told. Its operations lock, for the input operations of any thread.
class ImuUnitChecks::SampleTimes {
 public:
  // Only the gyroscope's gaps are told: its samples are the filter's steps.
  SampleTimes(const char *kind, bool watchGaps) : kind(kind), watchGaps(watchGaps) {}

  // The median of the first intervals, in whatever unit the times are; NaN until judged.
  double typicalSampleInterval() {
    std::lock_guard<std::mutex> lock(mutex);
    return intervals.typicalInterval();
  }

  // Whether the first intervals showed the times in another unit than seconds.
  bool notInSeconds() {
    std::lock_guard<std::mutex> lock(mutex);
    return !std::isnan(intervals.typicalInterval()) && !inSeconds;
  }

  void add(double t, const util::OnceWarning &notInSeconds, const util::OnceWarning &gap) {
    std::lock_guard<std::mutex> lock(mutex);
    const SampleIntervals::Added added = intervals.add(t);
    if (added.judgedNow) judgeUnit(notInSeconds);
    if (watchGaps && inSeconds && added.gap > 0.0) {
      gap.warn("no IMU samples for %.1f s: the filter predicted across the gap", added.gap);
    }
  }

 private:
  void judgeUnit(const util::OnceWarning &notInSeconds) {
    const double typical = intervals.typicalInterval();
    inSeconds = typical <= LONGEST_IMU_SAMPLE_INTERVAL;
    if (inSeconds) return;
    notInSeconds.warn(
        "%s samples typically %g s apart (the median of their first %zu intervals), longer "
        "than any IMU's sample interval (%g s): are the IMU times in seconds?",
        kind, typical, SampleIntervals::JUDGED_INTERVALS, LONGEST_IMU_SAMPLE_INTERVAL);
  }

  std::mutex mutex;
  const char *const kind;
  const bool watchGaps;
  SampleIntervals intervals{SampleIntervals::FirstGaps::TOLD};
  bool inSeconds = false;
};

// A sliding window of readings. Its first full quarter second is judged for the accelerometer's
// unit and for gravity at rest. The session's starting rest lasts while the window stays still,
// and ends at the first window that is not.
struct ImuUnitChecks::RestJudgement {
  ImuRestWindow window;
  bool judged = false;
  bool startingRestOver = false;
};

ImuUnitChecks::ImuUnitChecks()
    : accelerometerTimes(std::make_unique<SampleTimes>("accelerometer", false)),
      gyroscopeTimes(std::make_unique<SampleTimes>("gyroscope", true)),
      lead(std::make_unique<RestJudgement>()),
      filterStart(std::make_unique<RestJudgement>()),
      gravity(NOT_YET) {}

ImuUnitChecks::~ImuUnitChecks() = default;

bool ImuUnitChecks::unitMistakeFound() const {
  return accelerometerInOtherUnit || gyroscopeInDegrees || accelerometerTimes->notInSeconds() ||
         gyroscopeTimes->notInSeconds();
}

bool ImuUnitChecks::gyroscopeTimesJudged() const {
  return !std::isnan(gyroscopeTimes->typicalSampleInterval());
}

void ImuUnitChecks::checkAccelerometer(double t) {
  accelerometerTimes->add(t, timesNotInSeconds, samplesPaused);
}

void ImuUnitChecks::checkGyroscope(double t, const Eigen::Vector3d &angularVelocity) {
  gyroscopeTimes->add(t, timesNotInSeconds, samplesPaused);
  checkRate(angularVelocity);
}

void ImuUnitChecks::checkRate(const Eigen::Vector3d &angularVelocity) {
  const double rate = angularVelocity.norm();
  if (!(rate > LARGEST_ANGULAR_RATE)) {
    readingsAboveFullScale = 0;
    return;
  }
  if (++readingsAboveFullScale < READINGS_ABOVE_FULL_SCALE) return;
  gyroscopeNotInRadians.warn(
      "gyroscope readings above %g rad/s, the 2000 degrees per second full scale of common IMUs, "
      "%d in a row (the last of %.4g rad/s): are the readings in degrees per second? The engine "
      "takes rad/s",
      LARGEST_ANGULAR_RATE, READINGS_ABOVE_FULL_SCALE, rate);
}

// A single reading may be a bump at a restart: it warns, but makes no verdict.
void ImuUnitChecks::checkFilterStart(const Eigen::Vector3d &acceleration, double gravitySetting,
                                     bool stereo) {
  gravity = gravitySetting;
  stereoRig = stereo;
  const double magnitude = acceleration.norm();
  if (!inMetresPerSquareSecond(magnitude, gravity)) warnAccelerometerNotInMetres(magnitude);
}

void ImuUnitChecks::warnAccelerometerNotInMetres(double magnitude) const {
  accelerometerNotInMetres.warn(
      "accelerometer reading of %.4g m/s^2 at the start of the odometry, far from the gravity "
      "setting (%.4g m/s^2): are the readings in g? The engine takes m/s^2",
      magnitude, std::abs(gravity));
}

void ImuUnitChecks::checkLeadSample(const Eigen::Vector3d &angularVelocity,
                                    const Eigen::Vector3d &acceleration) {
  checkAtRest(*lead, angularVelocity, acceleration);
}

void ImuUnitChecks::checkSynchronisedSample(const Eigen::Vector3d &angularVelocity,
                                            const Eigen::Vector3d &acceleration) {
  checkAtRest(*filterStart, angularVelocity, acceleration);
}

void ImuUnitChecks::checkAtRest(RestJudgement &judgement, const Eigen::Vector3d &angularVelocity,
                                const Eigen::Vector3d &acceleration) {
  ImuRestWindow &window = judgement.window;
  if (!window.add({angularVelocity, acceleration}, gyroscopeTimes->typicalSampleInterval()) ||
      !window.isFull()) {
    return;
  }
  if (!window.isStill()) judgement.startingRestOver = true;
  // Only the starting rest makes the verdict: a later rest, or a steady banked turn that passes
  // for one, at most warns.
  if (checkGyroscopeAtRest(window) && !judgement.startingRestOver) gyroscopeInDegrees = true;
  if (!judgement.judged) {
    judgement.judged = true;
    checkAccelerometerUnit(window);
    checkGravityAtRest(window);
  }
}

// Only the rate across gravity counts: a turn about the vertical (a robot turning on the spot)
// leaves the accelerometer still. Judged on the medians of the still window, its level and its
// change from one reading to the next, which a touch of the rig that lifts a few readings leaves
// as they were.
bool ImuUnitChecks::checkGyroscopeAtRest(const ImuRestWindow &window) const {
  if (!window.isStill()) return false;
  const std::deque<ImuRestWindow::Reading> &readings = window.readings();
  Eigen::Vector3d gravity = Eigen::Vector3d::Zero();
  for (const ImuRestWindow::Reading &reading : readings) gravity += reading.acceleration;
  const Eigen::Vector3d up = gravity.normalized();
  std::vector<double> rates, changes;
  rates.reserve(readings.size());
  changes.reserve(readings.size());
  Eigen::Vector3d previous = Eigen::Vector3d::Zero();
  for (const ImuRestWindow::Reading &reading : readings) {
    const Eigen::Vector3d &rate = reading.angularVelocity;
    const Eigen::Vector3d acrossGravity = rate - rate.dot(up) * up;
    rates.push_back(acrossGravity.norm());
    if (rates.size() > 1) changes.push_back((acrossGravity - previous).norm());
    previous = acrossGravity;
  }
  const double rate = util::medianInPlace(rates.data(), rates.data() + rates.size());
  if (rate > LARGEST_RATE_AT_REST) {
    gyroscopeNotInRadians.warn(
        "gyroscope readings of %.3g rad/s across gravity while the accelerometer shows the rig at "
        "rest (their median over a quarter second), more than a gyroscope's bias (%g rad/s): are "
        "the readings in degrees per second? The engine takes rad/s",
        rate, LARGEST_RATE_AT_REST);
    return true;
  }
  // The readings the window took lie a stride apart, each with the noise of one sample.
  const double sampleInterval = gyroscopeTimes->typicalSampleInterval();
  if (!(sampleInterval <= LONGEST_IMU_SAMPLE_INTERVAL)) return false;
  const double noise = util::medianInPlace(changes.data(), changes.data() + changes.size()) /
                       MEDIAN_DIFFERENCE_PER_NOISE;
  const double noiseDensity = noise * std::sqrt(sampleInterval);
  if (!(noiseDensity > LARGEST_NOISE_DENSITY_AT_REST)) return false;
  gyroscopeNotInRadians.warn(
      "gyroscope readings across gravity with a noise of %.2g rad/s/sqrt(Hz) while the "
      "accelerometer shows the rig at rest (from their median change over a quarter second), "
      "more than a gyroscope's noise (%g rad/s/sqrt(Hz)): are the readings in degrees per "
      "second? The engine takes rad/s",
      noiseDensity, LARGEST_NOISE_DENSITY_AT_REST);
  return true;
}

// Over a quarter second, still or not, the accelerometer of a rig in m/s^2 reads around gravity;
// a bump moves the median magnitude no more than one reading does.
void ImuUnitChecks::checkAccelerometerUnit(const ImuRestWindow &window) {
  std::vector<double> magnitudes;
  magnitudes.reserve(window.readings().size());
  for (const ImuRestWindow::Reading &reading : window.readings()) {
    magnitudes.push_back(reading.acceleration.norm());
  }
  const double magnitude =
      util::medianInPlace(magnitudes.data(), magnitudes.data() + magnitudes.size());
  if (std::isnan(gravity) || inMetresPerSquareSecond(magnitude, gravity)) return;
  accelerometerInOtherUnit = true;
  warnAccelerometerNotInMetres(magnitude);
}

// Judged once on the first window of the lead and once on the first window of readings the filter
// took, which it takes for rest. Where the accelerometer stayed still over it, the mean reads
// gravity alone; a rig that starts in motion, or with a jolt, gets no verdict. A later window that
// the detector calls still may be a smooth acceleration: a slow walk speeding up passed for rest
// with about 1 % of gravity upwards.
void ImuUnitChecks::checkGravityAtRest(const ImuRestWindow &window) {
  if (!window.isStill()) return;
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (const ImuRestWindow::Reading &reading : window.readings()) sum += reading.acceleration;
  const double magnitude = (sum / double(window.readings().size())).norm();
  const double g = std::abs(gravity);
  const double offset = magnitude / g - 1.0;
  const double largestOffset = stereoRig ? LARGEST_STEREO_GRAVITY_OFFSET : LARGEST_GRAVITY_OFFSET;
  if (std::abs(offset) <= largestOffset) {
    gravityRightAtRest = true;
    return;
  }
  // Readings in another unit are told in their own words.
  if (!inMetresPerSquareSecond(magnitude, gravity) || accelerometerInOtherUnit) return;
  // The magnitude at rest mends a gravity setting that is off, and on a mono rig an accelerometer
  // whose scale or bias is: a stereo pair, which ranges its points, kept 1.3 to 1.5 times the
  // clean error with an accelerometer 3 % high and that gravity set, and is told no setting.
  char remedy[64] = "";
  if (!stereoRig) {
    std::snprintf(remedy, sizeof remedy, ". Set gravity: %.3f, the magnitude at rest",
                  std::copysign(magnitude, gravity));
  }
  accelerometerOffGravity.warn(
      "accelerometer reading of %.3f m/s^2 at rest at the start, %.2g %% %s the gravity setting "
      "(%.3f m/s^2), more than the filter takes up (%g %%): a scale error or bias of the "
      "accelerometer, %s%s",
      magnitude, 100.0 * std::abs(offset), offset > 0.0 ? "above" : "below", g,
      100.0 * largestOffset,
      // A stereo pair ranges its points, which holds the scale the offset would pull.
      stereoRig ? "which a stereo odometry takes in part for motion"
                : "which a mono odometry takes for motion",
      remedy);
}

}  // namespace odometry
