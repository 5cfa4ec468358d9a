#include "odometry/backend/diagnostics/imu_unit_checks.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "odometry/backend/scenario_run.hpp"
#include "support/sanitizer.hpp"

namespace {

constexpr double DEGREES_PER_RADIAN = 180.0 / M_PI;
constexpr double G = 9.81;

// One IMU input as the engine gives it to the checks: an accelerometer or a gyroscope time (the
// gyroscope with its reading).
struct Input {
  bool gyroscope;
  double t;
  Eigen::Vector3d reading = Eigen::Vector3d::Zero();
};

// Pairs of samples at `rate` Hz from `start` s on, for `seconds`, times scaled to another unit.
std::vector<Input> steadyInputs(double rate, double seconds, double secondsToTimeUnit = 1.0,
                                double start = 0.0,
                                const Eigen::Vector3d &rotation = Eigen::Vector3d::Zero()) {
  std::vector<Input> inputs;
  const long count = std::lround(seconds * rate);
  for (long i = 0; i < count; ++i) {
    const double t = (start + i / rate) * secondsToTimeUnit;
    inputs.push_back({false, t});
    inputs.push_back({true, t, rotation});
  }
  return inputs;
}

std::vector<Input> operator+(std::vector<Input> first, const std::vector<Input> &second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<Input> ofKind(bool gyroscope, const std::vector<Input> &inputs) {
  std::vector<Input> kept;
  for (const Input &input : inputs) {
    if (input.gyroscope == gyroscope) kept.push_back(input);
  }
  return kept;
}

// What the checks of one engine write for what `give` gives them, and their verdict.
struct Judged {
  std::string warnings;
  bool mistakeFound;
};

Judged judged(const std::function<void(odometry::ImuUnitChecks &)> &give) {
  odometry::ImuUnitChecks checks;
  testing::internal::CaptureStderr();
  give(checks);
  const std::string warnings = testing::internal::GetCapturedStderr();
  return {warnings, checks.unitMistakeFound()};
}

void giveInputs(odometry::ImuUnitChecks &checks, const std::vector<Input> &inputs) {
  for (const Input &input : inputs) {
    if (input.gyroscope) {
      checks.checkGyroscope(input.t, input.reading);
    } else {
      checks.checkAccelerometer(input.t);
    }
  }
}

std::string warningsForInputs(const std::vector<Input> &inputs) {
  return judged([&](odometry::ImuUnitChecks &checks) { giveInputs(checks, inputs); }).warnings;
}

std::string warning(const std::string &message) {
  return "Quilvane WARN: " + message + "\n";
}

std::string notInSeconds(const char *kind, const char *typical) {
  return warning(std::string(kind) + " samples typically " + typical +
                 " s apart (the median of their first 15 intervals), longer than any IMU's "
                 "sample interval (0.1 s): are the IMU times in seconds?");
}

// The times tell their unit from the first intervals, whatever the rate; a pause later on, or
// among the first samples, is a gap and is told as such.
TEST(ImuUnitChecks, TimesInAnotherUnitAndGapsAreToldApart) {
  const std::string gapOfASecond =
      warning("no IMU samples for 1.0 s: the filter predicted across the gap");
  std::vector<Input> jittered = steadyInputs(200.0, 2.0);
  for (std::size_t i = 0; i < jittered.size(); ++i) jittered[i].t += 0.001 * std::sin(i * 2.3);
  std::vector<Input> outOfOrder = steadyInputs(200.0, 2.0);
  for (std::size_t i = 2; i + 1 < outOfOrder.size(); i += 6) {
    std::swap(outOfOrder[i], outOfOrder[i + 2]);
  }
  const struct {
    const char *name;
    std::vector<Input> inputs;
    std::string warnings;
  } cases[] = {
      // Correct streams: nothing.
      {"200 Hz", steadyInputs(200.0, 2.0), ""},
      {"10 Hz", steadyInputs(10.0, 5.0), ""},
      {"8 kHz", steadyInputs(8000.0, 0.1), ""},
      {"jittered", jittered, ""},
      {"out of order", outOfOrder, ""},
      {"every sample given twice", steadyInputs(200.0, 1.0) + steadyInputs(200.0, 1.0), ""},
      {"a hiccup of 0.15 s", steadyInputs(200.0, 1.0) + steadyInputs(200.0, 1.0, 1.0, 1.15), ""},
      {"a 10 Hz IMU that misses five samples",
       steadyInputs(10.0, 3.0) + steadyInputs(10.0, 3.0, 1.0, 3.5), ""},
      {"times in milliseconds not yet judged", steadyInputs(200.0, 0.075, 1000.0), ""},
      // Times in another unit, whatever the rate.
      {"milliseconds at 200 Hz", steadyInputs(200.0, 1.0, 1000.0),
       notInSeconds("accelerometer", "5")},
      {"milliseconds at 2 kHz", steadyInputs(2000.0, 0.1, 1000.0),
       notInSeconds("accelerometer", "0.5")},
      {"microseconds", ofKind(true, steadyInputs(200.0, 1.0, 1e6)),
       notInSeconds("gyroscope", "5000")},
      {"nanoseconds", steadyInputs(500.0, 1.0, 1e9), notInSeconds("accelerometer", "2e+06")},
      {"milliseconds with a pause among the first samples",
       steadyInputs(200.0, 0.02, 1000.0) + steadyInputs(200.0, 1.0, 1000.0, 1.0),
       notInSeconds("accelerometer", "5")},
      // Gaps in the gyroscope samples, the filter's steps: told once.
      {"a dropout of a second, twice",
       steadyInputs(200.0, 2.0) + steadyInputs(200.0, 2.0, 1.0, 3.0) +
           steadyInputs(200.0, 2.0, 1.0, 6.0),
       gapOfASecond},
      {"a dropout among the first samples",
       steadyInputs(200.0, 0.02) + steadyInputs(200.0, 1.0, 1.0, 1.02), gapOfASecond},
      {"a pause of the accelerometer alone",
       ofKind(false, steadyInputs(200.0, 1.0) + steadyInputs(200.0, 1.0, 1.0, 2.0)), ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(warningsForInputs(c.inputs), c.warnings) << c.name;
  }
}

// Readings above the full scale of common IMUs, ten in a row, show a gyroscope in degrees per
// second; fewer are a knock or a glitch, which the back end sets aside.
TEST(ImuUnitChecks, GyroscopeReadingsAboveCommonFullScalesAreDegreesPerSecond) {
  const std::string degreesPerSecond = warning(
      "gyroscope readings above 35 rad/s, the 2000 degrees per second full scale of common IMUs, "
      "10 in a row (the last of 40.11 rad/s): are the readings in degrees per second? The engine "
      "takes rad/s");
  EXPECT_EQ(warningsForInputs(steadyInputs(200.0, 1.0, 1.0, 0.0, {0.0, 34.9, 0.0})), "");
  for (int knocked : {1, 4, 9}) {
    std::vector<Input> inputs = steadyInputs(200.0, 1.0, 1.0, 0.0, {0.0, 0.5, 0.0});
    for (int i = 0; i < knocked; ++i) inputs[201 + 2 * i].reading = {0.0, 40.11, 0.0};
    EXPECT_EQ(warningsForInputs(inputs), "") << knocked << " readings";
  }
  EXPECT_EQ(warningsForInputs(steadyInputs(200.0, 1.0, 1.0, 0.0, {0.0, 0.7 * DEGREES_PER_RADIAN, 0.0})),
            degreesPerSecond);
  // Each mistake once, in its own words.
  EXPECT_EQ(warningsForInputs(steadyInputs(200.0, 1.0, 1000.0, 0.0, {0.0, 0.7 * DEGREES_PER_RADIAN, 0.0})),
            degreesPerSecond + notInSeconds("accelerometer", "5"));
}

TEST(ImuUnitChecks, AccelerometerInGShowsWhereTheFilterStarts) {
  const struct {
    double magnitude;
    bool told;
  } cases[] = {{G, false}, {G / 3.0 + 1e-9, false}, {3.0 * G, false}, {1.0, true}, {30.0, true}};
  for (const auto &c : cases) {
    odometry::ImuUnitChecks checks;
    testing::internal::CaptureStderr();
    checks.checkFilterStart(c.magnitude * Eigen::Vector3d(0.6, 0.0, 0.8), G, false);
    checks.checkFilterStart(c.magnitude * Eigen::Vector3d(0.6, 0.0, 0.8), G, false);
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings.empty(), !c.told) << c.magnitude;
    if (c.told) {
      EXPECT_EQ(warnings.find("are the readings in g?"), warnings.rfind("are the readings in g?"))
          << "once: " << warnings;
    }
  }
}

// Synchronised readings of a rig that stands still for `restSeconds` at `sampleRate` Hz, then turns
// about the world axis `axis` at a rate that rises to `rate` rad/s in 50 ms; the gyroscope reads
// the turn plus `bias`, in the unit that `radiansToRateUnit` gives. The accelerometer reads
// gravity in the turned rig, with noise that keeps returning to its level: 0.01 m/s^2 either
// way by turns, or `noise` when given.
struct SyncedReading {
  Eigen::Vector3d angularVelocity;
  Eigen::Vector3d acceleration;
};

using Noise = std::function<Eigen::Vector3d()>;

// Noise of standard deviation `sigma` on each axis, uniform, the same on every machine.
Noise uniformNoise(double sigma) {
  auto generator = std::make_shared<std::mt19937>(5);
  return [generator, sigma] {
    const auto draw = [&] {
      const double unit = double((*generator)()) / double(std::mt19937::max());
      return std::sqrt(3.0) * sigma * (2.0 * unit - 1.0);
    };
    const double x = draw(), y = draw();
    return Eigen::Vector3d(x, y, draw());
  };
}

std::vector<SyncedReading> restThenTurn(double restSeconds, const Eigen::Vector3d &axis,
                                        double rate, const Eigen::Vector3d &bias,
                                        double radiansToRateUnit, double sampleRate = 200.0,
                                        Noise noise = nullptr) {
  const double dt = 1.0 / sampleRate;
  std::vector<SyncedReading> readings;
  Eigen::Quaterniond imuToWorld(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()));
  for (int i = 0; i < std::lround((restSeconds + 1.0) / dt); ++i) {
    const double moving = std::max(0.0, i * dt - restSeconds);
    const Eigen::Vector3d worldRate = std::min(moving / 0.05, 1.0) * rate * axis;
    const Eigen::Vector3d imuRate = imuToWorld.inverse() * worldRate;
    const Eigen::Vector3d accelerometerNoise =
        noise ? noise() : Eigen::Vector3d::Constant(i % 2 == 0 ? 0.01 : -0.01);
    readings.push_back({(imuRate + bias) * radiansToRateUnit,
                        imuToWorld.inverse() * Eigen::Vector3d(0.0, 0.0, G) + accelerometerNoise});
    const double angle = imuRate.norm() * dt;
    if (angle > 0.0) imuToWorld = imuToWorld * Eigen::AngleAxisd(angle, imuRate.normalized());
  }
  return readings;
}

void giveSynchronised(odometry::ImuUnitChecks &checks, const std::vector<SyncedReading> &readings) {
  for (const SyncedReading &reading : readings) {
    checks.checkSynchronisedSample(reading.angularVelocity, reading.acceleration);
  }
}

std::string warningsForSynchronised(const std::vector<SyncedReading> &readings) {
  return judged([&](odometry::ImuUnitChecks &checks) { giveSynchronised(checks, readings); })
      .warnings;
}

// As above, with each reading also given to the input side at its time, `imuRate` Hz, as the
// engine does: the checks learn the IMU's rate.
std::string warningsForSession(const std::vector<SyncedReading> &readings, double imuRate) {
  return judged([&](odometry::ImuUnitChecks &checks) {
           for (std::size_t i = 0; i < readings.size(); ++i) {
             const double t = double(i) / imuRate;
             checks.checkAccelerometer(t);
             checks.checkGyroscope(t, readings[i].angularVelocity);
             checks.checkSynchronisedSample(readings[i].angularVelocity,
                                            readings[i].acceleration);
           }
         })
      .warnings;
}

// At rest a gyroscope in rad/s reads its bias; in degrees per second it reads 57 times as much,
// above any bias, which the accelerometer's stillness shows without a fast turn. A turn about
// the vertical keeps the accelerometer still and is not a bias; the first instants of any other
// turn are not taken for rest.
TEST(ImuUnitChecks, AGyroscopeAtRestShowsDegreesPerSecond) {
  const Eigen::Vector3d bias(0.005, -0.008, 0.003);  // rad/s
  const Eigen::Vector3d up = Eigen::Vector3d::UnitZ(), across = Eigen::Vector3d::UnitX();
  const struct {
    const char *name;
    std::vector<SyncedReading> readings;
    bool told;
  } cases[] = {
      {"rad/s, a turn across gravity after the rest", restThenTurn(1.0, across, 2.0, bias, 1.0),
       false},
      {"rad/s, a robot turning on the spot", restThenTurn(0.0, up, 1.0, bias, 1.0), false},
      {"rad/s, a large bias of 0.3 rad/s", restThenTurn(1.0, across, 0.5, 0.3 * bias / 0.01, 1.0),
       false},
      {"degrees per second at rest", restThenTurn(1.0, across, 1.0, bias, DEGREES_PER_RADIAN), true},
      {"degrees per second, turning on the spot", restThenTurn(0.0, up, 0.5, bias, DEGREES_PER_RADIAN),
       true},
  };
  for (const auto &c : cases) {
    const std::string warnings = warningsForSynchronised(c.readings);
    EXPECT_EQ(warnings.find("while the accelerometer shows the rig at rest") != std::string::npos,
              c.told)
        << c.name << ": " << warnings;
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), c.told ? 1 : 0) << c.name;
    // 200 Hz is the rate the window was set for: knowing it changes nothing.
    EXPECT_EQ(warningsForSession(c.readings, 200.0), warnings) << c.name;
  }
}

// The window the stillness is judged over spans the same time at any IMU rate: a steady turn
// across gravity that moves the accelerometer's reading less than its noise within the 50
// samples of a fast IMU is no rest. Degrees per second at rest still show at every rate.
TEST(ImuUnitChecks, AGyroscopeAtRestIsJudgedOverTheSameTimeAtAnyRate) {
  const Eigen::Vector3d bias(0.005, -0.008, 0.003);  // rad/s
  const Eigen::Vector3d across = Eigen::Vector3d::UnitX();
  for (double imuRate : {200.0, 400.0, 1000.0, 2000.0}) {
    for (double turnRate : {0.55, 0.7}) {
      for (double noise : {0.03, 0.05}) {
        const std::string warnings = warningsForSession(
            restThenTurn(0.0, across, turnRate, bias, 1.0, imuRate, uniformNoise(noise)), imuRate);
        EXPECT_EQ(warnings, "") << imuRate << " Hz, turning at " << turnRate << " rad/s, noise "
                                << noise;
      }
    }
    const std::string atRest = warningsForSession(
        restThenTurn(1.0, across, 1.0, bias, DEGREES_PER_RADIAN, imuRate, uniformNoise(0.01)),
        imuRate);
    EXPECT_NE(atRest.find("while the accelerometer shows the rig at rest"), std::string::npos)
        << imuRate << " Hz: " << atRest;
  }
}

// An accelerometer that reads `scale` times the specific force.
std::vector<SyncedReading> scaled(std::vector<SyncedReading> readings, double scale) {
  for (SyncedReading &reading : readings) reading.acceleration *= scale;
  return readings;
}

// A rig that rises from rest at the start, its upward acceleration a bump of 0.5 m/s^2 over the
// first 0.4 s, and then stands still for a second; the readings as restThenTurn's.
std::vector<SyncedReading> risingThenStill(const Eigen::Vector3d &bias) {
  constexpr double dt = 1.0 / 200.0, RISE = 0.4;
  const Eigen::Quaterniond imuToWorld(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()));
  std::vector<SyncedReading> readings;
  for (int i = 0; i < std::lround((RISE + 1.0) / dt); ++i) {
    const double t = i * dt;
    const double upward = t < RISE ? 0.5 * std::pow(std::sin(M_PI * t / RISE), 2) : 0.0;
    const Eigen::Vector3d noise = Eigen::Vector3d::Constant(i % 2 == 0 ? 0.01 : -0.01);
    readings.push_back(
        {bias, imuToWorld.inverse() * Eigen::Vector3d(0.0, 0.0, G + upward) + noise});
  }
  return readings;
}

// A filter that starts from the reading `start` with the gravity setting G and takes the readings.
void giveFilter(odometry::ImuUnitChecks &checks, const Eigen::Vector3d &start,
                const std::vector<SyncedReading> &readings) {
  checks.checkFilterStart(start, G, false);
  giveSynchronised(checks, readings);
}

// What the checks write for a filter that starts from the first reading, and for a second filter
// (a re-created back end) that starts again after the readings and takes them once more.
std::string warningsFromTheStart(const std::vector<SyncedReading> &readings) {
  return judged([&](odometry::ImuUnitChecks &checks) {
           for (int start = 0; start < 2; ++start) {
             giveFilter(checks, readings.front().acceleration, readings);
           }
         })
      .warnings;
}

std::string offGravity(const std::string &magnitude, const char *percent, const char *side) {
  return warning("accelerometer reading of " + magnitude + " m/s^2 at rest at the start, " +
                 percent + " % " + side +
                 " the gravity setting (9.810 m/s^2), more than the filter takes up (0.5 %): a "
                 "scale error or bias of the accelerometer, which a mono odometry takes for "
                 "motion. Set gravity: " +
                 magnitude + ", the magnitude at rest");
}

// At rest the accelerometer reads gravity alone: at the start, where the filter takes the rig for
// at rest, a magnitude more than 0.5 % off the gravity setting is told once, with the setting that
// mends it. A rig that moves within the first quarter second gets no verdict, whatever its
// accelerometer reads later: a smooth motion can pass for rest. Readings in g are told as such.
TEST(ImuUnitChecks, AnAccelerometerOffGravityShowsAtRestAtTheStart) {
  const Eigen::Vector3d bias(0.005, -0.008, 0.003);  // rad/s
  const Eigen::Vector3d across = Eigen::Vector3d::UnitX();
  const std::vector<SyncedReading> restThenTurning = restThenTurn(0.5, across, 1.0, bias, 1.0);
  const struct {
    const char *name;
    std::vector<SyncedReading> readings;
    std::string warnings;
  } cases[] = {
      {"right", restThenTurning, ""},
      {"0.4 % above", scaled(restThenTurning, 1.004), ""},
      {"0.4 % below", scaled(restThenTurning, 0.996), ""},
      {"0.6 % above", scaled(restThenTurning, 1.006), offGravity("9.869", "0.6", "above")},
      {"0.6 % below", scaled(restThenTurning, 0.994), offGravity("9.751", "0.6", "below")},
      // Either side of the threshold, 0.5 %.
      {"0.48 % above", scaled(restThenTurning, 1.0048), ""},
      {"0.48 % below", scaled(restThenTurning, 0.9952), ""},
      {"0.52 % above", scaled(restThenTurning, 1.0052), offGravity("9.861", "0.52", "above")},
      {"0.52 % below", scaled(restThenTurning, 0.9948), offGravity("9.759", "0.52", "below")},
      {"2 % above, at rest for the first quarter second only",
       scaled(restThenTurn(0.25, across, 1.0, bias, 1.0), 1.02),
       offGravity("10.006", "2", "above")},
      {"2 % above, turning from the start", scaled(restThenTurn(0.0, across, 1.0, bias, 1.0), 1.02),
       ""},
      {"2 % above, rising at the start, then still", scaled(risingThenStill(bias), 1.02), ""},
      {"in g", scaled(restThenTurning, 1.0 / G),
       warning("accelerometer reading of 1.001 m/s^2 at the start of the odometry, far from the "
               "gravity setting (9.81 m/s^2): are the readings in g? The engine takes m/s^2")},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(warningsFromTheStart(c.readings), c.warnings) << c.name;
  }
}

// The offset is told in the words of the rig at hand: a stereo pair ranges its points, which a
// mono rig cannot, so only the mono one takes all of it for motion, and the stereo one is told
// only a larger offset (an accelerometer 1.1 % high left a stereo walk's error within 1.2 times
// the clean one's), without the gravity setting, which does not mend a stereo walk's scale error
// of the accelerometer.
TEST(ImuUnitChecks, AnAccelerometerOffGravityIsToldForTheRigAtHand) {
  const std::vector<SyncedReading> restThenTurning =
      restThenTurn(0.5, Eigen::Vector3d::UnitX(), 1.0, Eigen::Vector3d(0.005, -0.008, 0.003), 1.0);
  const struct {
    bool stereo;
    double scale;
    const char *said;  // "" where nothing is
  } rigs[] = {
      {false, 1.011,
       "1.1 % above the gravity setting (9.810 m/s^2), more than the filter takes up (0.5 %): a "
       "scale error or bias of the accelerometer, which a mono odometry takes for motion. Set "
       "gravity: 9.918"},
      {true, 1.011, ""},
      {true, 1.019, ""},
      {true, 1.021,
       "2.1 % above the gravity setting (9.810 m/s^2), more than the filter takes up (2 %): a "
       "scale error or bias of the accelerometer, which a stereo odometry takes in part for "
       "motion\n"},
      {true, 0.979,
       "2.1 % below the gravity setting (9.810 m/s^2), more than the filter takes up (2 %): a "
       "scale error or bias of the accelerometer, which a stereo odometry takes in part for "
       "motion\n"},
  };
  for (const auto &rig : rigs) {
    const std::vector<SyncedReading> readings = scaled(restThenTurning, rig.scale);
    const std::string warnings = judged([&](odometry::ImuUnitChecks &checks) {
                                   checks.checkFilterStart(readings.front().acceleration, G,
                                                           rig.stereo);
                                   giveSynchronised(checks, readings);
                                 }).warnings;
    if (*rig.said == '\0') {
      EXPECT_EQ(warnings, "") << rig.stereo << " " << rig.scale;
    } else {
      EXPECT_NE(warnings.find(rig.said), std::string::npos)
          << rig.stereo << " " << rig.scale << ": " << warnings;
    }
  }
}

// What the checks write for a filter that starts from the first of `readings`, after an IMU lead
// that the session's start dropped.
std::string warningsAfterALead(const std::vector<SyncedReading> &lead,
                               const std::vector<SyncedReading> &readings) {
  return judged([&](odometry::ImuUnitChecks &checks) {
           checks.checkFilterStart(readings.front().acceleration, G, false);
           for (const SyncedReading &reading : lead) {
             checks.checkLeadSample(reading.angularVelocity, reading.acceleration);
           }
           giveSynchronised(checks, readings);
         })
      .warnings;
}

// A rig that rests only before its camera starts shows its accelerometer at rest in the IMU's
// lead, which the start drops: its first quarter second is judged, and the filter's first one as
// well, so that a rest in either is told once.
TEST(ImuUnitChecks, AnAccelerometerOffGravityShowsAtRestInTheLead) {
  const Eigen::Vector3d bias(0.005, -0.008, 0.003);  // rad/s
  const Eigen::Vector3d across = Eigen::Vector3d::UnitX();
  const std::vector<SyncedReading> resting = restThenTurn(1.0, across, 1.0, bias, 1.0);
  const std::vector<SyncedReading> turning = restThenTurn(0.0, across, 1.0, bias, 1.0);
  const std::string high = offGravity("9.918", "1.1", "above");
  const struct {
    const char *name;
    std::vector<SyncedReading> lead, readings;
    std::string warnings;
  } cases[] = {
      {"right, resting lead", resting, turning, ""},
      {"1.1 % above, resting lead", scaled(resting, 1.011), scaled(turning, 1.011), high},
      {"1.1 % above, resting at the start", scaled(turning, 1.011), scaled(resting, 1.011), high},
      {"1.1 % above, resting in both", scaled(resting, 1.011), scaled(resting, 1.011), high},
      {"1.1 % above, never resting", scaled(turning, 1.011), scaled(turning, 1.011), ""},
      {"1.1 % above, no lead", {}, scaled(turning, 1.011), ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(warningsAfterALead(c.lead, c.readings), c.warnings) << c.name;
  }
}

// A rig in a steady banked turn, as a vehicle takes a curve: rolled by `bank` about its x axis, it
// turns about the vertical at `rate` rad/s, and its accelerometer reads the specific force along
// its z axis, the same throughout, with restThenTurn's noise. It passes for a rig at rest.
std::vector<SyncedReading> bankedTurn(double seconds, double rate, double bank) {
  std::vector<SyncedReading> readings;
  for (int i = 0; i < std::lround(seconds * 200.0); ++i) {
    const Eigen::Vector3d noise = Eigen::Vector3d::Constant(i % 2 == 0 ? 0.01 : -0.01);
    readings.push_back({rate * Eigen::Vector3d(0.0, std::sin(bank), std::cos(bank)),
                        Eigen::Vector3d(0.0, 0.0, G / std::cos(bank)) + noise});
  }
  return readings;
}

std::vector<SyncedReading> operator+(std::vector<SyncedReading> first,
                                     const std::vector<SyncedReading> &second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The verdict that ends tracking rests on what lasts: the first intervals of the times, the
// accelerometer's median over the filter's first quarter second, still or not, and a gyroscope
// whose median over a quarter second of the rest the session starts with reads above a bias. A
// restart's reading, a fast IMU's real turn and a later rest, which a steady banked turn passes
// for, warn at most; one reading (a knock, a glitch) not even that.
TEST(ImuUnitChecks, TheVerdictRestsOnWhatLasts) {
  const Eigen::Vector3d bias(0.005, -0.008, 0.003);  // rad/s
  const Eigen::Vector3d across = Eigen::Vector3d::UnitX();
  const std::vector<SyncedReading> resting = restThenTurn(1.0, across, 1.0, bias, 1.0);
  const std::vector<SyncedReading> turning = restThenTurn(0.0, across, 1.0, bias, 1.0);
  const Eigen::Vector3d bump = 60.0 * resting.front().acceleration.normalized();
  std::vector<Input> knocked = steadyInputs(200.0, 1.0);
  knocked[101].reading = Eigen::Vector3d(36.0, 0.0, 0.0);
  std::vector<SyncedReading> glitchAtRest = resting;
  glitchAtRest[100].angularVelocity = Eigen::Vector3d(36.0, 0.0, 0.0);
  const auto filterOf = [](const std::vector<SyncedReading> &readings) {
    return [readings](odometry::ImuUnitChecks &checks) {
      giveFilter(checks, readings.front().acceleration, readings);
    };
  };
  const struct {
    const char *name;
    std::function<void(odometry::ImuUnitChecks &)> give;
    bool warned, found;
  } cases[] = {
      {"right", filterOf(resting), false, false},
      {"times in milliseconds",
       [](odometry::ImuUnitChecks &checks) { giveInputs(checks, steadyInputs(200.0, 1.0, 1000.0)); },
       true, true},
      {"a gap",
       [](odometry::ImuUnitChecks &checks) {
         giveInputs(checks, steadyInputs(200.0, 1.0) + steadyInputs(200.0, 1.0, 1.0, 2.0));
       },
       true, false},
      {"one gyroscope reading above full scale",
       [&](odometry::ImuUnitChecks &checks) { giveInputs(checks, knocked); }, false, false},
      {"a fast IMU turning above 2000 degrees per second",
       [](odometry::ImuUnitChecks &checks) {
         giveInputs(checks, steadyInputs(200.0, 1.0, 1.0, 0.0, {0.0, 40.0, 0.0}));
       },
       true, false},
      {"an accelerometer in g at rest", filterOf(scaled(resting, 1.0 / G)), true, true},
      {"an accelerometer in g turning from the start", filterOf(scaled(turning, 1.0 / G)), true,
       true},
      {"a bump at the start",
       [&](odometry::ImuUnitChecks &checks) { giveFilter(checks, bump, resting); }, true, false},
      {"a bump at a restart",
       [&](odometry::ImuUnitChecks &checks) {
         giveFilter(checks, resting.front().acceleration, resting);
         giveFilter(checks, bump, turning);
       },
       true, false},
      {"degrees per second at the starting rest",
       filterOf(restThenTurn(1.0, across, 1.0, bias, DEGREES_PER_RADIAN)), true, true},
      {"a glitch across gravity at the starting rest", filterOf(glitchAtRest), false, false},
      {"a steady banked turn after the starting rest",
       filterOf(resting + bankedTurn(1.0, 1.0, 0.6)), true, false},
  };
  for (const auto &c : cases) {
    const Judged verdict = judged(c.give);
    EXPECT_EQ(!verdict.warnings.empty(), c.warned) << c.name << ": " << verdict.warnings;
    EXPECT_EQ(verdict.mistakeFound, c.found) << c.name;
  }
}

// The readings of a rig resting for a second and then turning across gravity at 1 rad/s, with a
// consumer gyroscope's bias and noise (0.01 degrees per second per sqrt(Hz)) at `sampleRate` Hz,
// in the unit that `radiansToRateUnit` gives.
std::vector<SyncedReading> consumerRestThenTurn(double radiansToRateUnit,
                                                double sampleRate = 200.0) {
  const Eigen::Vector3d bias(0.004, -0.003, 0.002);  // rad/s
  std::vector<SyncedReading> readings =
      restThenTurn(1.0, Eigen::Vector3d::UnitX(), 1.0, Eigen::Vector3d::Zero(), 1.0, sampleRate,
                   uniformNoise(0.01));
  const Noise noise = uniformNoise(0.01 * M_PI / 180.0 * std::sqrt(sampleRate));
  for (SyncedReading &reading : readings) {
    reading.angularVelocity = (reading.angularVelocity + bias + noise()) * radiansToRateUnit;
  }
  return readings;
}

// A touch of the rig at rest: `count` readings from 0.2 s on, each the other way round from the
// one before, `rate` rad/s across gravity, and with `jolt` m/s^2 along gravity the same way.
std::vector<SyncedReading> touched(std::vector<SyncedReading> readings, int count, double rate,
                                   double jolt) {
  for (int i = 0; i < count; ++i) {
    SyncedReading &reading = readings[40 + i];
    const double sign = i % 2 == 0 ? 1.0 : -1.0;
    const Eigen::Vector3d up = reading.acceleration.normalized();
    const Eigen::Vector3d across = up.cross(Eigen::Vector3d::UnitY()).normalized();
    reading.angularVelocity += sign * rate * across;
    reading.acceleration += sign * jolt * up;
  }
  return readings;
}

// What the checks of an engine write for a filter that starts from the first of the readings at
// `sampleRate` Hz, each reading also given to the input side at its time, and their verdict.
Judged judgedSession(const std::vector<SyncedReading> &readings, double sampleRate = 200.0) {
  return judged([&](odometry::ImuUnitChecks &checks) {
    checks.checkFilterStart(readings.front().acceleration, G, false);
    for (std::size_t i = 0; i < readings.size(); ++i) {
      const double t = double(i) / sampleRate;
      checks.checkAccelerometer(t);
      checks.checkGyroscope(t, readings[i].angularVelocity);
      checks.checkSynchronisedSample(readings[i].angularVelocity, readings[i].acceleration);
    }
  });
}

// A touch of a rig at rest lifts a few readings of its gyroscope (and of its accelerometer): the
// medians of the rest stay as they were, and nothing is told. A gyroscope in degrees per second
// whose bias reads below a rate that a bias in rad/s can have shows by its noise, 57 times a
// gyroscope's, touched or not.
TEST(ImuUnitChecks, ATouchAtTheStartingRestIsNoUnitMistake) {
  const std::vector<SyncedReading> inRadians = consumerRestThenTurn(1.0);
  const std::vector<SyncedReading> inDegrees = consumerRestThenTurn(DEGREES_PER_RADIAN);
  for (int count : {1, 2, 4, 10}) {
    for (double rate : {0.5, 1.0, 3.0}) {
      for (double jolt : {0.0, 0.5}) {
        const std::string name = std::to_string(count) + " readings of " + std::to_string(rate) +
                                 " rad/s, jolt " + std::to_string(jolt) + " m/s^2";
        const Judged touch = judgedSession(touched(inRadians, count, rate, jolt));
        EXPECT_EQ(touch.warnings, "") << name;
        EXPECT_FALSE(touch.mistakeFound) << name;
        if (jolt > 0.0) continue;
        // The jolt ends the stillness the verdict is made over.
        const Judged degrees = judgedSession(touched(inDegrees, count, rate, jolt));
        EXPECT_NE(degrees.warnings.find("with a noise of"), std::string::npos)
            << name << ": " << degrees.warnings;
        EXPECT_TRUE(degrees.mistakeFound) << name;
      }
    }
  }
  // The noise is judged per sqrt(Hz): a faster IMU's noisier samples are no unit mistake.
  for (double rate : {100.0, 400.0, 1000.0, 2000.0}) {
    EXPECT_EQ(judgedSession(consumerRestThenTurn(1.0, rate), rate).warnings, "") << rate << " Hz";
    EXPECT_TRUE(judgedSession(consumerRestThenTurn(DEGREES_PER_RADIAN, rate), rate).mistakeFound)
        << rate << " Hz";
  }
  const Judged clean = judgedSession(inDegrees);
  EXPECT_EQ(clean.warnings,
            warning("gyroscope readings across gravity with a noise of 0.013 rad/s/sqrt(Hz) while "
                    "the accelerometer shows the rig at rest (from their median change over a "
                    "quarter second), more than a gyroscope's noise (0.0015 rad/s/sqrt(Hz)): are "
                    "the readings in degrees per second? The engine takes rad/s"));
  EXPECT_TRUE(clean.mistakeFound);
}

// A gentle walk (0.4 m/s) that rests for its first second, seen through mono features and a
// consumer-grade IMU whose accelerometer reads `scale` times the specific force; its bias along
// gravity is left out, so that the scale alone sets the magnitude at rest.
simulation::ScenarioSettings gentleWalk(double seconds, double scale) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.frameRate = 20.0;
  settings.trajectory = simulation::TrajectorySettings::slow();
  settings.trajectory.stationaryDuration = 1.0;
  settings.imu = simulation::ImuSettings::consumerGrade();
  settings.imu.accelerometerBias.z() = 0.0;
  settings.imu.accelerometerScale = Eigen::Vector3d::Constant(scale);
  settings.rig.cameraCount = 1;
  settings.rig.width = 640;
  settings.rig.height = 400;
  return settings;
}

struct WalkOutcome {
  std::string warnings;
  backendtest::Accuracy accuracy;
};

// The walk through the odometry with the engine's IMU checks, the filter's gravity set to
// `gravity`, and frames from `framesFrom` s on.
WalkOutcome walkWithChecks(double seconds, double scale, double gravity = G,
                           double framesFrom = 0.0) {
  odometry::ImuUnitChecks checks;
  backendtest::ScenarioRun run(gentleWalk(seconds, scale), backendtest::SimInput::MONO_FEATURES,
                               [gravity](Parameters &p) { p.odometry.gravity = gravity; });
  run.driver->connectImuUnitChecks(checks);
  testing::internal::CaptureStderr();
  for (const simulation::ScenarioEvent &event : run.scenario.events()) {
    if (event.kind == simulation::ScenarioEvent::Kind::IMU) {
      run.addImu(event.index);
      run.step();
    } else if (event.time >= framesFrom) {
      run.addFrame(event.index);
    }
  }
  return {testing::internal::GetCapturedStderr(), run.accuracy()};
}

// The rest at the walk's start shows an accelerometer 2 % off; a right one and one 0.4 % off, as
// a correct IMU may read where the local gravity differs from the setting, stay silent.
TEST(ImuUnitChecksOnAGentleWalk, AnAccelerometerOffGravityIsToldAtTheRest) {
  EXPECT_EQ(walkWithChecks(1.5, 1.0).warnings, "");
  EXPECT_EQ(walkWithChecks(1.5, 1.004).warnings, "");
  EXPECT_EQ(walkWithChecks(1.5, 1.02).warnings, offGravity("9.998", "1.9", "above"));
}

// A camera that starts only as the rig walks off, 0.3 s after its rest: the filter's first
// readings are all in motion, and the rest shows in the IMU's lead, which the start drops.
TEST(ImuUnitChecksOnAGentleWalk, AnAccelerometerOffGravityIsToldAtARestBeforeTheCamera) {
  constexpr double FRAMES_FROM = 1.3;
  const std::string leadDropped = warning(
      "dropped 260 IMU samples of the 1.30 s before the first frame (1.300 s): the odometry "
      "starts with the later of the two streams; nothing to do where the IMU starts before the "
      "camera");
  EXPECT_EQ(walkWithChecks(2.0, 1.0, G, FRAMES_FROM).warnings, leadDropped);
  EXPECT_EQ(walkWithChecks(2.0, 1.011, G, FRAMES_FROM).warnings,
            leadDropped + offGravity("9.910", "1", "above"));
}

// The mono odometry takes the accelerometer's excess for motion; the gravity the warning gives
// brings the error back to that of a right accelerometer (8 s: 0.32 m RMS without it, 0.040 m
// with it, 0.044 m with a right accelerometer).
TEST(ImuUnitChecksOnAGentleWalk, TheGravityTheWarningGivesMendsTheWalk) {
  if (testsupport::SANITIZED_BUILD) GTEST_SKIP() << testsupport::LONG_SCENARIO;
  constexpr double SECONDS = 8.0;
  const WalkOutcome right = walkWithChecks(SECONDS, 1.0);
  const WalkOutcome off = walkWithChecks(SECONDS, 1.02);
  const std::string remedy = "Set gravity: ";
  const std::size_t at = off.warnings.find(remedy);
  ASSERT_NE(at, std::string::npos) << off.warnings;
  const WalkOutcome mended =
      walkWithChecks(SECONDS, 1.02, std::stod(off.warnings.substr(at + remedy.size())));
  EXPECT_EQ(mended.warnings, "");
  EXPECT_GT(off.accuracy.rms, 2.0 * right.accuracy.rms);
  EXPECT_LT(mended.accuracy.rms, 1.2 * right.accuracy.rms);
}

}  // namespace
