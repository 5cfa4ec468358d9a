#include "odometry/backend/diagnostics/gyroscope_turn.hpp"

#include <cmath>
#include <functional>

#include <gtest/gtest.h>

// The gyroscope's turn over any interval against closed-form integrals, and the bias it learns
// from the rest the camera shows.
namespace gyroscopeturntest {

using odometry::GyroscopeTurn;

constexpr double DEGREE = M_PI / 180.0;

// A rig that turns about each axis by a sine (rad/s) and its integral.
Eigen::Vector3d rate(double t) {
  return Eigen::Vector3d(0.8 * std::sin(2.1 * t), 0.6 * std::sin(3.7 * t + 0.5),
                         0.5 * std::sin(1.3 * t + 2.0));
}

Eigen::Vector3d integral(double from, double to) {
  const auto part = [&](double amplitude, double frequency, double phase) {
    return amplitude / frequency *
           (std::cos(frequency * from + phase) - std::cos(frequency * to + phase));
  };
  return Eigen::Vector3d(part(0.8, 2.1, 0.0), part(0.6, 3.7, 0.5), part(0.5, 1.3, 2.0));
}

// Frames at 60 Hz ride on the samples of a 100 Hz gyroscope: the samples nearest to them lie 10
// or 20 ms apart, where the frames' own intervals are 16.7 ms. The turn is taken over the frames'
// own intervals, to within the integration's second-order error; shifted intervals as well.
TEST(GyroscopeTurnTest, TurnsAreOverTheFramesOwnIntervals) {
  GyroscopeTurn gyroscope;
  for (int k = 0; k <= 100; ++k) gyroscope.addSample(k / 100.0, rate(k / 100.0));
  for (int frame = 1; frame < 55; ++frame) {
    const double from = (frame - 1) / 60.0, to = frame / 60.0;
    const Eigen::Vector3d expected = integral(from, to);
    EXPECT_LT((gyroscope.turn(from, to) - expected).norm(), 0.005 * expected.norm()) << frame;
  }
  Eigen::Vector3d shifted[7];
  gyroscope.shiftedTurns(0.5, 0.5 + 1.0 / 60.0, -0.03, 0.01, 7, shifted);
  for (int k = 0; k < 7; ++k) {
    const double offset = -0.03 + 0.01 * k;
    EXPECT_LT((shifted[k] - gyroscope.turn(0.5 - offset, 0.5 + 1.0 / 60.0 - offset)).norm(), 1e-12)
        << offset;
  }
  // The samples bound every interval.
  EXPECT_TRUE(gyroscope.spans(0.0, 1.0));
  EXPECT_FALSE(gyroscope.spans(-0.01, 1.0));
  EXPECT_FALSE(gyroscope.covers(1.01));
  EXPECT_EQ(gyroscope.turn(1.0, 1.5), Eigen::Vector3d::Zero());
}

// A gyroscope with a bias of about 2 degrees per second at 200 Hz, and a camera at 20 Hz that
// shows the turn of each frame interval as a rotation fit would (`cameraAngle` of the true turn).
struct BiasedRig {
  Eigen::Vector3d bias = Eigen::Vector3d(0.02, -0.03, 0.01);
  std::function<Eigen::Vector3d(double)> turning;  // rad/s
  // What the camera shows of a true turn: by default its angle.
  std::function<double(const Eigen::Vector3d &)> cameraAngle = [](const Eigen::Vector3d &turn) {
    return turn.norm();
  };

  // The bias the gyroscope takes off after `seconds`, read as the turn of half a second at rest.
  Eigen::Vector3d learntBias(double seconds) const {
    GyroscopeTurn gyroscope;
    Eigen::Vector3d frameTurn = Eigen::Vector3d::Zero();
    for (int k = 0; k <= int(seconds * 200.0); ++k) {
      const double t = k / 200.0;
      if (k > 0) frameTurn += 0.5 * (turning(t - 0.005) + turning(t)) * 0.005;
      gyroscope.addSample(t, turning(t) + bias);
      if (k == 0 || k % 10 != 0) continue;
      gyroscope.addCameraTurn(t - 0.05, t, cameraAngle(frameTurn));
      frameTurn.setZero();
    }
    if (!gyroscope.biasKnown()) return Eigen::Vector3d::Constant(NAN);
    for (int k = 1; k <= 200; ++k) gyroscope.addSample(seconds + k / 200.0, bias);
    return bias - gyroscope.turn(seconds + 0.5, seconds + 1.0) / 0.5;
  }
};

// The rest of the first half second makes the bias known. A rig that starts to turn slowly, at
// under 0.05 degrees a frame for a fifth of a second, and one whose camera shows rest at the ends
// of its sweeps (the rotation-only fit of a hand-held camera orbiting a near target), give the
// rest before the turning none of it. A camera that repeats its image while the rig turns shows no
// rest. Without rest the bias stays unknown.
TEST(GyroscopeTurnTest, BiasIsLearntFromRestThatLasts) {
  constexpr double RIGHT = 1e-9;
  BiasedRig resting;
  resting.turning = [](double) { return Eigen::Vector3d::Zero(); };
  EXPECT_LT((resting.learntBias(0.5) - resting.bias).norm(), RIGHT);

  BiasedRig startingSlowly;
  startingSlowly.turning = [](double t) {
    return Eigen::Vector3d(0.0, 0.0, t < 0.5 ? 0.0 : 0.4 * (t - 0.5) * (t - 0.5));
  };
  EXPECT_LT((startingSlowly.learntBias(2.0) - startingSlowly.bias).norm(), RIGHT);

  // Sweeps of 0.2 rad to and fro, whose fit shows no turn where the rig turns at under
  // 0.1 rad/s, near their ends: for a tenth of a second.
  BiasedRig swinging;
  swinging.turning = [](double t) {
    return Eigen::Vector3d(0.0, 0.0, t < 0.5 ? 0.0 : 0.6 * std::sin(3.0 * (t - 0.5)));
  };
  swinging.cameraAngle = [](const Eigen::Vector3d &turn) {
    return turn.norm() < 0.1 * 0.05 ? 0.0 : turn.norm();
  };
  EXPECT_LT((swinging.learntBias(4.0) - swinging.bias).norm(), RIGHT);

  BiasedRig frozen = resting;
  frozen.turning = [](double t) { return Eigen::Vector3d(t < 0.1 ? 0.0 : 0.5, 0.0, 0.0); };
  frozen.cameraAngle = [](const Eigen::Vector3d &) { return 0.0; };
  EXPECT_TRUE(std::isnan(frozen.learntBias(2.0).x()));

  BiasedRig moving = resting;
  moving.turning = [](double) { return Eigen::Vector3d(0.2, 0.0, 0.0); };
  EXPECT_TRUE(std::isnan(moving.learntBias(2.0).x()));
}

// Readings that are not finite, and samples out of time order, are skipped.
TEST(GyroscopeTurnTest, SkipsReadingsItCannotIntegrate) {
  GyroscopeTurn gyroscope;
  gyroscope.addSample(0.0, Eigen::Vector3d(1.0, 0.0, 0.0));
  gyroscope.addSample(0.01, Eigen::Vector3d(NAN, 0.0, 0.0));
  gyroscope.addSample(0.02, Eigen::Vector3d(1.0, 0.0, 0.0));
  gyroscope.addSample(0.015, Eigen::Vector3d(50.0, 0.0, 0.0));
  gyroscope.addSample(INFINITY, Eigen::Vector3d(1.0, 0.0, 0.0));
  EXPECT_NEAR(gyroscope.turn(0.0, 0.02).x(), 0.02, 1e-15);
  EXPECT_TRUE(gyroscope.covers(0.02));
  EXPECT_FALSE(gyroscope.covers(0.03));
}

}  // namespace gyroscopeturntest
