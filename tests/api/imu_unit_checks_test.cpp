/*
 * Runs made-up IMU streams through api::ImuUnitChecks and compares what it writes to stderr, word
 * for word, with the expected warnings. imuStream builds the samples, ofKind can narrow them to
 * one sensor, and unitWarningsFor replays them in order on a new checker. The cases fix the
 * limits: samples 1 s apart bring a warning and 0.999 s do not, and a reading of 34.9 rad/s
 * passes.
 */
#include "api/imu_unit_checks.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The flag picks the check that gets the sample. For an accelerometer sample the reading is not
// used, as that check takes just the time.
struct RateSample {
  bool gyroscope;
  double t;
  quilvane::Vector3d reading;
};

// `count` pairs of samples at `rate` Hz, times and gyroscope readings scaled by the given units.
std::vector<RateSample> imuStream(double rate, int count, double secondsToTimeUnit = 1.0,
                                  double rotation = 0.5) {
  std::vector<RateSample> samples;
  for (int i = 0; i < count; ++i) {
    // At 200 Hz with 1000 units per second, sample 1 falls at 1 / 200 * 1000 = 5, which is the gap
    // the warnings quote.
    const double t = i / rate * secondsToTimeUnit;
    // The accelerometer goes first in each pair, so in a full stream in milliseconds it is the one
    // that meets the long gap first and is named in the warning.
    samples.push_back({false, t, {0.0, 0.0, 9.81}});
    samples.push_back({true, t, {0.0, rotation, 0.0}});
  }
  return samples;
}

// Without the accelerometer samples, the gyroscope's own interval check gets to speak first.
std::vector<RateSample> ofKind(bool gyroscope, std::vector<RateSample> samples) {
  std::vector<RateSample> kept;
  for (const RateSample &sample : samples) {
    if (sample.gyroscope == gyroscope) kept.push_back(sample);
  }
  return kept;
}

// What the checks of one engine write for the samples.
std::string unitWarningsFor(const std::vector<RateSample> &samples) {
  // A new checker for each stream, so a warning already given in one case cannot silence the next.
  api::ImuUnitChecks checks;
  testing::internal::CaptureStderr();
  for (const RateSample &sample : samples) {
    if (sample.gyroscope) {
      checks.checkGyroscope(sample.t, sample.reading);
    } else {
      checks.checkAccelerometer(sample.t);
    }
  }
  return testing::internal::GetCapturedStderr();
}

const char SECONDS_QUESTION[] =
    " s apart (t = 0 to 5), longer than any IMU's sample interval: are the IMU times in seconds?\n";

TEST(ImuUnitChecks, EachMistakeIsToldOnceInItsOwnWords) {
  // About 57.3, so the last case reads 0.7 * 57.3 = 40.11. The first gyroscope sample already
  // shows that, while the gap of 5 needs a second accelerometer sample, hence the order of its two
  // warnings.
  const double degrees = 180.0 / M_PI;
  const struct {
    const char *name;
    std::vector<RateSample> samples;
    std::string warnings;
  } cases[] = {
      // Real IMUs, times in seconds: nothing.
      {"200 Hz", imuStream(200.0, 400), ""},
      {"1 kHz", imuStream(1000.0, 2000), ""},
      {"a pause just under a second", {{true, 0.0, {}}, {true, 0.999, {}}}, ""},
      {"time going back", {{true, 10.0, {}}, {true, 0.0, {}}}, ""},
      {"34.9 rad/s", imuStream(200.0, 10, 1.0, 34.9), ""},
      // Times in milliseconds, by whichever kind of sample shows it first.
      {"milliseconds", imuStream(200.0, 400, 1000.0),
       std::string("Quilvane WARN: accelerometer samples 5") + SECONDS_QUESTION},
      {"gyroscope in milliseconds", ofKind(true, imuStream(200.0, 400, 1000.0)),
       std::string("Quilvane WARN: gyroscope samples 5") + SECONDS_QUESTION},
      {"whole milliseconds at 1 kHz", ofKind(true, imuStream(1000.0, 3, 1000.0)),
       "Quilvane WARN: gyroscope samples 1 s apart (t = 0 to 1), longer than any IMU's sample "
       "interval: are the IMU times in seconds?\n"},
      {"a pause of a second",
       {{false, 4.0, {}}, {false, 5.0, {}}},
       "Quilvane WARN: accelerometer samples 1 s apart (t = 4 to 5), longer than any IMU's sample "
       "interval: are the IMU times in seconds?\n"},
      // A gyroscope in degrees per second, once a reading goes beyond 35 rad/s.
      {"degrees per second", imuStream(200.0, 400, 1.0, 90.0),
       "Quilvane WARN: gyroscope reading of 90 rad/s, more than an IMU measures (35 rad/s): are "
       "the readings in degrees per second? The engine takes rad/s\n"},
      {"both", imuStream(200.0, 400, 1000.0, 0.7 * degrees),
       std::string("Quilvane WARN: gyroscope reading of 40.11 rad/s, more than an IMU measures "
                   "(35 rad/s): are the readings in degrees per second? The engine takes rad/s\n"
                   "Quilvane WARN: accelerometer samples 5") +
           SECONDS_QUESTION},
  };
  // The whole text is compared, so a repeated warning fails the case: the 400-pair stream in
  // milliseconds has 399 long gaps for each sensor.
  for (const auto &c : cases) {
    EXPECT_EQ(unitWarningsFor(c.samples), c.warnings) << c.name;
  }
}

}  // namespace
