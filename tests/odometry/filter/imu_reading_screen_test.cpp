#include "odometry/filter/imu_reading_screen.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using odometry::ImuReadingScreen;

constexpr double DT = 0.005;  // s, 200 Hz

// A walk's readings: a gyroscope turning slowly, an accelerometer around gravity.
Eigen::Vector3d walkRate(int i) {
  return Eigen::Vector3d(0.3 * std::sin(0.02 * i), 0.1, -0.2 * std::cos(0.03 * i));
}
Eigen::Vector3d walkForce(int i) {
  return Eigen::Vector3d(0.5 * std::sin(0.05 * i), -0.3, 9.81 + 2.0 * std::sin(0.1 * i));
}

struct Reading {
  Eigen::Vector3d gyroscope, accelerometer;
};

// What the filter takes of each reading, and which were set aside.
struct ScreenedRun {
  std::vector<ImuReadingScreen::Screened> taken;
  std::vector<bool> gyroscopeSetAside, accelerometerSetAside;
};

ScreenedRun screened(const std::vector<Reading> &readings) {
  ImuReadingScreen screen;
  ScreenedRun run;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    run.taken.push_back(screen.screen(readings[i].gyroscope, readings[i].accelerometer, i * DT));
    run.gyroscopeSetAside.push_back(run.taken.back().gyroscopeSetAside);
    run.accelerometerSetAside.push_back(run.taken.back().accelerometerSetAside);
  }
  return run;
}

std::vector<Reading> walk(int count) {
  std::vector<Reading> readings;
  for (int i = 0; i < count; ++i) readings.push_back({walkRate(i), walkForce(i)});
  return readings;
}

// The reading `value` from index `first` up to `count`.
std::vector<std::pair<int, Eigen::Vector3d>> from(int first, int count,
                                                  const Eigen::Vector3d &value) {
  std::vector<std::pair<int, Eigen::Vector3d>> readings;
  for (int i = first; i < count; ++i) readings.emplace_back(i, value);
  return readings;
}

std::vector<bool> setAsideAt(int count, const std::vector<int> &indices) {
  std::vector<bool> flags(count, false);
  for (int i : indices) flags[i] = true;
  return flags;
}

// A reading no rig's motion gives is set aside and the last one kept taken in its place, with the
// variance of a reading that may lie up to a largest jump from it; the readings on either side
// are taken as given. A change of level that lasts is taken from its second reading on.
TEST(ImuReadingScreen, SetsAsideWhatNoMotionGives) {
  constexpr int N = 20;
  const Eigen::Vector3d x = Eigen::Vector3d::UnitX();
  const struct {
    const char *name;
    std::vector<std::pair<int, Eigen::Vector3d>> gyroscope, accelerometer;
    std::vector<int> gyroscopeSetAside, accelerometerSetAside;
  } cases[] = {
      {"a walk", {}, {}, {}, {}},
      {"a gyroscope reading at 36 rad/s", {{10, 36.0 * x}}, {}, {10}, {}},
      {"a gyroscope reading at 100 rad/s", {{10, 100.0 * x}}, {}, {10}, {}},
      {"four gyroscope readings at 40 rad/s", {{8, 40 * x}, {9, 40 * x}, {10, 40 * x}, {11, 40 * x}},
       {}, {8, 9, 10, 11}, {}},
      {"a knock either way at 36 rad/s", {{10, 36.0 * x}, {11, -36.0 * x}}, {}, {10, 11}, {}},
      {"a gyroscope glitch of 15 rad/s below the full scale", {{10, 15.0 * x}}, {}, {10}, {}},
      {"a gyroscope step of 15 rad/s that lasts", from(10, N, 15.0 * x), {}, {10}, {}},
      {"a real turn speeding up and slowing down by 9 rad/s a sample",
       {{10, 9 * x}, {11, 18 * x}, {12, 27 * x}, {13, 18 * x}, {14, 9 * x}},
       {},
       {},
       {}},
      {"an accelerometer reading of 60 m/s^2", {}, {{10, 60.0 * x}}, {}, {10}},
      {"an accelerometer reading of 150 m/s^2", {}, {{10, 150.0 * x}}, {}, {10}},
      {"a drone's rotors shaking the accelerometer by 12 m/s^2",
       {},
       {{9, Eigen::Vector3d(12.0, 0.0, 9.81)}, {10, Eigen::Vector3d(-12.0, 0.0, 9.81)}},
       {},
       {}},
  };
  for (const auto &c : cases) {
    std::vector<Reading> readings = walk(N);
    for (const auto &entry : c.gyroscope) readings[entry.first].gyroscope = entry.second;
    for (const auto &entry : c.accelerometer) readings[entry.first].accelerometer = entry.second;
    const ScreenedRun run = screened(readings);
    EXPECT_EQ(run.gyroscopeSetAside, setAsideAt(N, c.gyroscopeSetAside)) << c.name;
    EXPECT_EQ(run.accelerometerSetAside, setAsideAt(N, c.accelerometerSetAside)) << c.name;
    Eigen::Vector3d keptGyroscope = readings[0].gyroscope;
    Eigen::Vector3d keptAccelerometer = readings[0].accelerometer;
    for (int i = 0; i < N; ++i) {
      const ImuReadingScreen::Screened &taken = run.taken[i];
      if (!taken.gyroscopeSetAside) keptGyroscope = readings[i].gyroscope;
      if (!taken.accelerometerSetAside) keptAccelerometer = readings[i].accelerometer;
      EXPECT_EQ(taken.gyroscope, keptGyroscope) << c.name << " at " << i;
      EXPECT_EQ(taken.accelerometer, keptAccelerometer) << c.name << " at " << i;
      EXPECT_EQ(taken.gyroscopeVariance,
                taken.gyroscopeSetAside
                    ? std::pow(ImuReadingScreen::LARGEST_GYROSCOPE_JUMP, 2) / 3.0
                    : 0.0)
          << c.name << " at " << i;
      EXPECT_EQ(taken.accelerometerVariance,
                taken.accelerometerSetAside
                    ? std::pow(ImuReadingScreen::LARGEST_ACCELEROMETER_JUMP, 2) / 3.0
                    : 0.0)
          << c.name << " at " << i;
    }
  }
}

// An accelerometer slower than the gyroscope rides along with several gyroscope samples: a
// reading met again keeps its verdict, so that a glitch is set aside at every step it rides on
// and the reading after it is not taken for a glitch of its own.
TEST(ImuReadingScreen, AnAccelerometerReadingMetAgainKeepsItsVerdict) {
  ImuReadingScreen screen;
  const Eigen::Vector3d gyroscope(0.1, 0.0, 0.0), rest(0.0, 0.0, 9.81), glitch(0.0, 0.0, 80.0);
  const struct {
    double time;
    Eigen::Vector3d accelerometer;
    bool setAside;
  } steps[] = {{0.0, rest, false},   {0.0, rest, false},  {0.01, rest, false},
               {0.01, rest, false},  {0.02, glitch, true}, {0.02, glitch, true},
               {0.03, rest, false},  {0.03, rest, false}};
  for (const auto &step : steps) {
    const ImuReadingScreen::Screened taken = screen.screen(gyroscope, step.accelerometer, step.time);
    EXPECT_EQ(taken.accelerometerSetAside, step.setAside) << step.time;
    EXPECT_EQ(taken.accelerometer, rest) << step.time;
  }
}

// The filter's first reading only starts its clock and gives its tilt, and may be a bump itself:
// it passes as given and judges nothing; the next reading starts the judging, and one beyond the
// full scale starts nothing. A reading that is not a number passes for the filter to refuse, and
// is no neighbour of the next.
TEST(ImuReadingScreen, FirstAndNonFiniteReadingsPassAsGiven) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Eigen::Vector3d rest(0.0, 0.0, 9.81), bump(0.0, 0.0, 60.0);
  const Eigen::Vector3d slow(0.1, 0.0, 0.0), fast(50.0, 0.0, 0.0);
  const Eigen::Vector3d notANumber(nan, 0.0, 0.0);
  const struct {
    Eigen::Vector3d gyroscope, accelerometer;
    bool gyroscopeSetAside, accelerometerSetAside;
  } steps[] = {
      {slow, bump, false, false},              // the first: a bump the filter starts from
      {fast, rest, false, false},              // the next, beyond the full scale: starts nothing
      {slow, rest, false, false},              // starts the judging
      {notANumber, notANumber, false, false},  // passes
      {slow, rest, false, false},
      {fast, bump, true, true},
      {slow, rest, false, false},
  };
  ImuReadingScreen screen;
  double t = 0.0;
  for (const auto &step : steps) {
    const ImuReadingScreen::Screened taken = screen.screen(step.gyroscope, step.accelerometer, t);
    EXPECT_EQ(taken.gyroscopeSetAside, step.gyroscopeSetAside) << t;
    EXPECT_EQ(taken.accelerometerSetAside, step.accelerometerSetAside) << t;
    if (step.gyroscopeSetAside) {
      EXPECT_EQ(taken.gyroscope, slow) << t;
      EXPECT_EQ(taken.accelerometer, rest) << t;
    } else if (step.gyroscope.allFinite()) {
      EXPECT_EQ(taken.gyroscope, step.gyroscope) << t;
      EXPECT_EQ(taken.accelerometer, step.accelerometer) << t;
    } else {
      EXPECT_TRUE(std::isnan(taken.gyroscope.x())) << t;
      EXPECT_TRUE(std::isnan(taken.accelerometer.x())) << t;
    }
    t += DT;
  }
}

}  // namespace
