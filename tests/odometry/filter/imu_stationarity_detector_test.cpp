#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include "commandline/parameters.hpp"
#include "odometry/filter/imu_stationarity_detector.hpp"
#include "odometry/filter/stationarity_window.hpp"

namespace {

using odometry::ImuStationarityDetector;
using odometry::StationarityWindow;

// Around a resting reading; sign +1 or -1 alternates the offset from sample to sample.
Eigen::Vector3d alternating(int k, double amplitude) {
  const double sign = k % 2 == 0 ? 1.0 : -1.0;
  return Eigen::Vector3d(0.1, -0.2, 9.81) + sign * amplitude * Eigen::Vector3d::Ones();
}

// Feeds samples 0 .. count-1 and returns after how many the detector first reported
// stationary, or -1.
template <typename Signal>
int firstStationary(ImuStationarityDetector &detector, int count, Signal signal) {
  for (int k = 0; k < count; ++k) {
    detector.addSample(signal(k));
    if (detector.isStationary()) return k + 1;
  }
  return -1;
}

TEST(ImuStationarityDetector, SmallAlternatingSignalIsStationaryOnceTheWindowsFill) {
  const Parameters parameters;  // window of 50 pairs: 51 samples
  ImuStationarityDetector detector(parameters);
  EXPECT_EQ(firstStationary(detector, 60, [](int k) { return alternating(k, 0.01); }), 51);
}

TEST(ImuStationarityDetector, SignalsThatAreNotStationary) {
  struct Case {
    const char *name;
    Eigen::Vector3d (*signal)(int);
  };
  const Case cases[] = {
      // Spread of the levels just above 0.05.
      {"large alternation", [](int k) { return alternating(k, 0.05); }},
      // All levels equal: no slope can be fitted.
      {"constant axis",
       [](int k) {
         Eigen::Vector3d a = alternating(k, 0.01);
         a.y() = -0.2;
         return a;
       }},
      // Exactly representable steps: a zero slope with a zero standard error.
      {"ramp",
       [](int k) -> Eigen::Vector3d {
         return Eigen::Vector3d(0.1, -0.2, 9.81) + k / 1024.0 * Eigen::Vector3d::Ones();
       }},
  };
  for (const Case &c : cases) {
    const Parameters parameters;
    ImuStationarityDetector detector(parameters);
    EXPECT_EQ(firstStationary(detector, 200, c.signal), -1) << c.name;
  }
}

TEST(ImuStationarityDetector, ThresholdsAreStrict) {
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 0.005);
  std::vector<Eigen::Vector3d> samples;
  for (int k = 0; k < 51; ++k) {
    samples.push_back(Eigen::Vector3d(0.1, -0.2, 9.81) +
                      Eigen::Vector3d(noise(rng), noise(rng), noise(rng)));
  }
  // The largest statistic and spread over the three axes.
  double statistic = -std::numeric_limits<double>::infinity();
  double spread = 0.0;
  for (int axis = 0; axis < 3; ++axis) {
    StationarityWindow window(50);
    for (const Eigen::Vector3d &a : samples) window.push(a(axis));
    statistic = std::max(statistic, window.statistic());
    spread = std::max(spread, window.stdev());
  }
  ASSERT_LT(statistic, -3.8);
  ASSERT_LT(spread, 0.05);

  struct Case {
    double statisticThreshold, stdevThreshold;
    bool stationary;
  };
  const double up = 1e-9;
  for (const Case c : {Case{statistic + up, spread + up, true}, Case{statistic, spread + up, false},
                       Case{statistic + up, spread, false}}) {
    Parameters parameters;
    parameters.odometry.imuStationaryThresholdStatistic = c.statisticThreshold;
    parameters.odometry.imuStationaryThresholdStdev = c.stdevThreshold;
    ImuStationarityDetector detector(parameters);
    for (const Eigen::Vector3d &a : samples) detector.addSample(a);
    EXPECT_EQ(detector.isStationary(), c.stationary)
        << c.statisticThreshold << " " << c.stdevThreshold;
  }
}

TEST(ImuStationarityDetector, BufferSize) {
  struct Case {
    double bufferSize;
    int firstStationary;  // -1: never
  };
  // 1 or 2 pairs give a degenerate fit; 50.9 is truncated to 50.
  for (const Case c : {Case{1.0, -1}, Case{2.0, -1}, Case{50.9, 51}, Case{3.0, 4}}) {
    Parameters parameters;
    parameters.odometry.imuStationaryBufferSize = c.bufferSize;
    ImuStationarityDetector detector(parameters);
    EXPECT_EQ(firstStationary(detector, 100, [](int k) { return alternating(k, 0.01); }),
              c.firstStationary)
        << c.bufferSize;
  }
  // An enabled detector cannot work with these sizes and refuses them; a disabled one (the
  // back end always makes one) takes them and never reports stationarity.
  for (const double bad : {0.99, 0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), 1e12}) {
    Parameters parameters;
    parameters.odometry.imuStationaryBufferSize = bad;
    parameters.odometry.imuStationaryEnabled = true;
    try {
      ImuStationarityDetector detector(parameters);
      ADD_FAILURE() << "accepted buffer size " << bad;
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find("imuStationaryBufferSize"), std::string::npos);
    }
    parameters.odometry.imuStationaryEnabled = false;
    ImuStationarityDetector disabled(parameters);
    EXPECT_EQ(firstStationary(disabled, 100, [](int k) { return alternating(k, 0.01); }), -1)
        << bad;
  }
  EXPECT_THROW(StationarityWindow(0), std::invalid_argument);
}

// The t value of the slope from an independent least-squares fit of the last 50 differences
// on their preceding levels.
TEST(StationarityWindow, StatisticIsTheSlopeTValue) {
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> y = {0.0};
  for (int k = 1; k < 80; ++k) y.push_back(0.7 * y.back() + noise(rng));
  StationarityWindow window(50);
  for (double v : y) {
    window.push(v);
  }
  const int n = 50;
  Eigen::MatrixXd X(n, 2);
  Eigen::VectorXd d(n);
  for (int i = 0; i < n; ++i) {
    const int k = static_cast<int>(y.size()) - n + i;
    X(i, 0) = 1.0;
    X(i, 1) = y[k - 1];
    d(i) = y[k] - y[k - 1];
  }
  const Eigen::Vector2d coefficients = X.colPivHouseholderQr().solve(d);
  const double residualVariance = (d - X * coefficients).squaredNorm() / (n - 2);
  const double slopeError = std::sqrt(residualVariance * (X.transpose() * X).inverse()(1, 1));
  EXPECT_NEAR(window.statistic(), coefficients(1) / slopeError, 1e-9);

  Eigen::VectorXd levels = X.col(1);
  const double mean = levels.mean();
  EXPECT_NEAR(window.stdev(), std::sqrt((levels.array() - mean).square().sum() / (n - 1)), 1e-12);
}

TEST(StationarityWindow, NothingBeforeTheWindowFills) {
  StationarityWindow window(3);
  for (double v : {1.0, 2.0, 1.5}) {
    window.push(v);
    EXPECT_FALSE(window.isFull());
    EXPECT_EQ(window.statistic(), 0.0);
    EXPECT_EQ(window.stdev(), 0.0);
  }
  window.push(1.7);
  EXPECT_TRUE(window.isFull());
  EXPECT_NE(window.stdev(), 0.0);
}

}  // namespace
