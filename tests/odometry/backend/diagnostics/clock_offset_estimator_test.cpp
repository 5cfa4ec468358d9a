#include "odometry/backend/diagnostics/clock_offset_estimator.hpp"

#include <cmath>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "odometry/backend/diagnostics/gyroscope_turn.hpp"

// The estimate of a camera clock's offset from the turns, on motions whose turns over any
// interval are known in closed form: the offset is found from the camera's whole turns (pose
// fits) and from its rolls alone (rotation-only fits), whatever rotation or scale the gyroscope's
// readings are off by; a motion that tells no offset resolves none.
namespace clockestimatortest {

using odometry::ClockOffsetEstimator;
using odometry::GyroscopeTurn;

constexpr double DEGREES_IN_A_RADIAN = 180.0 / M_PI;
constexpr double FIT_ERROR = 0.02 / DEGREES_IN_A_RADIAN;

// A rig that turns about each axis by a sum of sines, seen by a gyroscope at 200 Hz with a bias
// and by a camera at 20 Hz looking along the IMU's x axis, whose frames are stamped `clockOffset`
// seconds late (camera time minus IMU time) and whose fits are off by a few hundredths of a
// degree (a fixed pattern). Frames come from 0.2 s on, when the gyroscope has turned at every
// offset looked for.
struct TurningRig {
  double clockOffset = 0.0;
  bool wholeTurns = true;
  // What the gyroscope reports of an angular velocity.
  std::function<Eigen::Vector3d(const Eigen::Vector3d &)> reading = [](const Eigen::Vector3d &w) {
    return w;
  };
  // Amplitudes (rad/s), angular frequencies (rad/s) and phases of the sines of each axis.
  struct Sine {
    double amplitude, frequency, phase;
  };
  std::vector<std::vector<Sine>> axes = {
      {{0.8, 2.1, 0.0}, {0.3, 5.3, 1.0}}, {{0.6, 3.7, 0.5}}, {{0.5, 1.3, 2.0}, {0.2, 7.1, 0.0}}};
  // Where finite, the evidence is taken in two spans, split at this time, and added up.
  double splitAt = INFINITY;

  Eigen::Vector3d angularVelocity(double t) const {
    Eigen::Vector3d w;
    for (int axis = 0; axis < 3; ++axis) {
      w(axis) = 0.0;
      for (const Sine &s : axes[axis]) w(axis) += s.amplitude * std::sin(s.frequency * t + s.phase);
    }
    return w;
  }
  // The integral of the angular velocity from `from` to `to`.
  Eigen::Vector3d turn(double from, double to) const {
    Eigen::Vector3d turn;
    for (int axis = 0; axis < 3; ++axis) {
      turn(axis) = 0.0;
      for (const Sine &s : axes[axis]) {
        turn(axis) +=
            s.amplitude / s.frequency *
            (std::cos(s.frequency * from + s.phase) - std::cos(s.frequency * to + s.phase));
      }
    }
    return turn;
  }

  // The estimate after `seconds`, compared with the offset 0.
  ClockOffsetEstimator::Estimate estimate(double seconds) const {
    Eigen::Matrix3d imuToCamera;
    imuToCamera << 0, -1, 0, 0, 0, -1, 1, 0, 0;
    const Eigen::Vector3d bias(0.01, -0.02, 0.005);
    GyroscopeTurn gyroscope;
    ClockOffsetEstimator estimator;
    ClockOffsetEstimator::Evidence earlier;
    for (int k = 0; k <= int(seconds * 200.0); ++k) {
      const double t = k / 200.0;
      gyroscope.addSample(t, reading(angularVelocity(t) + bias));
      estimator.update(gyroscope);
      if (t == splitAt) {
        earlier = estimator.evidence();
        estimator.forget();
      }
      if (k < 40 || k % 10 != 0) continue;
      // The image of the frame stamped t was taken at IMU time t - clockOffset.
      const double shown = t - clockOffset;
      const Eigen::Vector3d fitError =
          FIT_ERROR *
          Eigen::Vector3d(std::sin(12.9 * k), std::cos(7.3 * k + 1.0), std::sin(3.1 * k));
      estimator.addFrame(t - 0.05, t, imuToCamera * turn(shown - 0.05, shown) + fitError,
                         wholeTurns);
    }
    earlier += estimator.evidence();
    return earlier.estimate(0.0);
  }
};

// Offsets on the grid of 10 ms and between its points (where the parabola through the least
// misfit places them), up to the largest offset searched.
TEST(ClockOffsetEstimatorTest, FindsTheOffsetFromWholeTurnsAndFromRolls) {
  for (const bool wholeTurns : {true, false}) {
    for (const double offset : {-0.145, -0.1, -0.067, -0.03, 0.0, 0.034, 0.06, 0.1, 0.145}) {
      SCOPED_TRACE(testing::Message() << offset << " s" << (wholeTurns ? "" : ", rolls"));
      TurningRig rig;
      rig.clockOffset = offset;
      rig.wholeTurns = wholeTurns;
      const ClockOffsetEstimator::Estimate estimate = rig.estimate(6.0);
      ASSERT_TRUE(estimate.resolved);
      EXPECT_NEAR(estimate.offset, offset, 0.001);
      EXPECT_LT(estimate.uncertainty, 0.001);
      // The misfit that the offset leaves at 0 is many times the least.
      if (offset != 0.0) {
        EXPECT_GT(estimate.misfitRatio, 10.0);
      }
    }
  }
}

// Readings in other axes (a rotation, or a reflection) or in degrees per second change the
// gyroscope's turns by one rotation and one scale: the estimate stays where it was.
TEST(ClockOffsetEstimatorTest, ImuAxesAndUnitsDoNotMoveTheEstimate) {
  Eigen::Matrix3d permuted, reflected;
  permuted << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  reflected << 0, 0, 1, 0, 1, 0, 1, 0, 0;
  const std::function<Eigen::Vector3d(const Eigen::Vector3d &)> mistakes[] = {
      [&](const Eigen::Vector3d &w) { return Eigen::Vector3d(permuted * w); },
      [&](const Eigen::Vector3d &w) { return Eigen::Vector3d(reflected * w); },
      [](const Eigen::Vector3d &w) { return Eigen::Vector3d(DEGREES_IN_A_RADIAN * w); },
  };
  for (const bool wholeTurns : {true, false}) {
    TurningRig right;
    right.clockOffset = 0.06;
    right.wholeTurns = wholeTurns;
    const ClockOffsetEstimator::Estimate expected = right.estimate(6.0);
    for (const auto &mistake : mistakes) {
      TurningRig rig = right;
      rig.reading = mistake;
      const ClockOffsetEstimator::Estimate estimate = rig.estimate(6.0);
      ASSERT_TRUE(estimate.resolved);
      EXPECT_NEAR(estimate.offset, expected.offset, 1e-6);
    }
  }
}

// A rig at rest, and one that turns at a steady rate about an axis that turns steadily (a swirl,
// which an offset changes by a rotation only), tell no offset.
TEST(ClockOffsetEstimatorTest, MotionsThatTellNoOffsetResolveNone) {
  TurningRig resting;
  resting.axes = {{}, {}, {}};
  EXPECT_FALSE(resting.estimate(6.0).resolved);

  TurningRig swirling;
  swirling.clockOffset = 0.06;
  // 0.7 rad/s about an axis that turns about the IMU's z axis at 1.5 Hz, with 0.2 rad/s about z
  // (a sine so slow that it stays at its peak).
  const double swirl = 2.0 * M_PI * 1.5;
  swirling.axes = {{{0.7, swirl, 0.5 * M_PI}}, {{0.7, swirl, 0.0}}, {{0.2, 1e-4, 0.5 * M_PI}}};
  const ClockOffsetEstimator::Estimate estimate = swirling.estimate(6.0);
  EXPECT_TRUE(!estimate.resolved || estimate.uncertainty > 0.01) << estimate.offset;
  EXPECT_LT(estimate.misfitRatio, 1.1);
}

// Few frames resolve nothing: the misfit of a handful of turns says little about their noise.
TEST(ClockOffsetEstimatorTest, FewFramesResolveNothing) {
  TurningRig rig;
  rig.clockOffset = 0.06;
  EXPECT_FALSE(rig.estimate(0.5).resolved);
  EXPECT_FALSE(ClockOffsetEstimator::Evidence().estimate(0.0).resolved);
}

}  // namespace clockestimatortest

namespace clockestimatortest {

// A rig carried forward at 1 m/s, swaying sideways, that yaws and pitches by sums of sines
// (IMU to world: Rz(yaw) Ry(pitch)), among points 2 to 8 m ahead, with a camera along the IMU's x
// axis whose frames are stamped `clockOffset` late. Its tracks are given over intervals of
// 0.4 s, their rays off by a fixed pattern of about 0.01 degrees and by a tracking noise of
// `pixelNoise` (a focal length of 400 px), with the rotation that truly took them from one frame
// to the next as the one fitted.
struct WalkingRig {
  double clockOffset = 0.0;
  double motion = 1.0;      // 0: at rest
  double pixelNoise = 0.0;  // px
  Eigen::Matrix3d givenImuToCamera = forwardCamera();
  // Where finite, the evidence is taken in two spans, split at this time, and added up.
  double splitAt = INFINITY;

  static Eigen::Matrix3d forwardCamera() {
    Eigen::Matrix3d imuToCamera;
    imuToCamera << 0, -1, 0, 0, 0, -1, 1, 0, 0;
    return imuToCamera;
  }
  // Yaw and pitch with their rates.
  Eigen::Vector4d angles(double t) const {
    return motion * Eigen::Vector4d(0.3 * std::sin(1.1 * t) + 0.1 * std::sin(3.1 * t),
                                    0.1 * std::sin(2.3 * t + 1.0),
                                    0.33 * std::cos(1.1 * t) + 0.31 * std::cos(3.1 * t),
                                    0.23 * std::cos(2.3 * t + 1.0));
  }
  Eigen::Matrix3d imuToWorld(double t) const {
    const Eigen::Vector4d a = angles(t);
    return (Eigen::AngleAxisd(a(0), Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(a(1), Eigen::Vector3d::UnitY()))
        .toRotationMatrix();
  }
  Eigen::Vector3d angularVelocity(double t) const {
    const Eigen::Vector4d a = angles(t);
    const Eigen::Matrix3d pitch =
        Eigen::AngleAxisd(a(1), Eigen::Vector3d::UnitY()).toRotationMatrix();
    return pitch.transpose() * Eigen::Vector3d(0.0, 0.0, a(2)) + Eigen::Vector3d(0.0, a(3), 0.0);
  }
  Eigen::Vector3d position(double t) const {
    return motion * Eigen::Vector3d(t, 0.3 * std::sin(1.7 * t), 0.1 * std::sin(2.3 * t));
  }
  // The ray of a point from the camera at IMU time t.
  Eigen::Vector3d ray(const Eigen::Vector3d &point, double t) const {
    return (forwardCamera() * imuToWorld(t).transpose() * (point - position(t))).normalized();
  }

  ClockOffsetEstimator::Estimate estimate(double seconds) const {
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < 60; ++i) {
      points.emplace_back(2.0 + 6.0 * std::abs(std::sin(0.7 * i)), 4.0 * std::sin(1.3 * i),
                          1.5 * std::cos(2.9 * i));
    }
    GyroscopeTurn gyroscope;
    ClockOffsetEstimator estimator;
    std::minstd_rand draw(1);
    std::normal_distribution<double> trackingNoise(0.0, pixelNoise / 400.0);
    const auto noisy = [&](const Eigen::Vector3d &ray) {
      const Eigen::Vector3d onImage = ray / ray.z();
      // Drawn one at a time: the order of a call's arguments differs between compilers.
      const double noiseX = trackingNoise(draw);
      const double noiseY = trackingNoise(draw);
      return Eigen::Vector3d(onImage + Eigen::Vector3d(noiseX, noiseY, 0.0)).normalized();
    };
    constexpr double INTERVAL = 0.4;
    int intervals = 1;
    ClockOffsetEstimator::Evidence earlier;
    for (int k = 0; k <= int(seconds * 200.0); ++k) {
      const double t = k / 200.0;
      gyroscope.addSample(t, angularVelocity(t));
      estimator.update(gyroscope);
      if (t == splitAt) {
        earlier = estimator.evidence();
        estimator.forget();
      }
      if (t < 0.2 + intervals * INTERVAL) continue;
      // The images of the frames stamped `from` and t were taken at IMU times less the offset;
      // the points move with the rig, so that they stay ahead of it.
      const double from = t - INTERVAL, shownFrom = from - clockOffset, shown = t - clockOffset;
      std::vector<tracker::TrackRays> tracks;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const Eigen::Vector3d point =
            points[i] + position(shownFrom).x() * Eigen::Vector3d::UnitX();
        const Eigen::Vector3d noise =
            1e-4 *
            Eigen::Vector3d(std::sin(3.7 * i + k), std::cos(5.1 * i), std::sin(1.9 * i + 2.0 * k));
        const Eigen::Vector3f previous = noisy(ray(point, shownFrom) + noise).cast<float>();
        const Eigen::Vector3f current = noisy(ray(point, shown) - noise).cast<float>();
        tracks.push_back({cv::Vec3f(previous.x(), previous.y(), previous.z()),
                          cv::Vec3f(current.x(), current.y(), current.z()), int(i)});
      }
      const Eigen::Matrix3d previousToCurrent = forwardCamera() * imuToWorld(shown).transpose() *
                                                imuToWorld(shownFrom) * forwardCamera().transpose();
      estimator.addTracks(from, t, tracks, givenImuToCamera, previousToCurrent);
      ++intervals;
    }
    earlier += estimator.evidence();
    return earlier.trackEstimate(0.0);
  }
};

// The offset from the tracks alone, on the grid's points, between them and at its ends.
TEST(ClockOffsetEstimatorTest, FindsTheOffsetFromTracksOverFrames) {
  for (const double offset : {-0.145, -0.083, 0.0, 0.03, 0.047, 0.1, 0.145}) {
    SCOPED_TRACE(testing::Message() << offset << " s");
    WalkingRig rig;
    rig.clockOffset = offset;
    const ClockOffsetEstimator::Estimate estimate = rig.estimate(8.0);
    EXPECT_TRUE(estimate.resolved);
    EXPECT_NEAR(estimate.offset, offset, 0.002);
    EXPECT_LT(estimate.uncertainty, 0.002);
  }
}

// Tracks 0.5 to 1 px noisy tell the offset where imuToCamera is right, and nothing where it is
// 11 degrees off: the gyroscope's rotations through it explain them some tens of times worse than
// the rotations fitted to them, beyond the ten times that counts, and the offset that fits best
// is then what makes up for it.
TEST(ClockOffsetEstimatorTest, NoisyTracksTellTheOffsetOnlyWhereImuToCameraExplainsThem) {
  for (const double pixelNoise : {0.5, 1.0}) {
    for (const double error : {0.0, 0.2}) {
      SCOPED_TRACE(testing::Message() << pixelNoise << " px, imuToCamera " << error << " rad off");
      WalkingRig rig;
      rig.clockOffset = 0.06;
      rig.pixelNoise = pixelNoise;
      rig.givenImuToCamera = Eigen::AngleAxisd(error, Eigen::Vector3d::UnitX()).toRotationMatrix() *
                             WalkingRig::forwardCamera();
      const ClockOffsetEstimator::Estimate estimate = rig.estimate(8.0);
      if (error > 0.0) {
        EXPECT_FALSE(estimate.resolved) << estimate.offset;
        continue;
      }
      ASSERT_TRUE(estimate.resolved);
      EXPECT_NEAR(estimate.offset, 0.06, 0.005);
    }
  }
}

// Tracks say nothing of the offset where the gyroscope's turns through imuToCamera explain them
// at no offset (other IMU axes, or readings in degrees per second), where the rig rests, and
// from too few intervals (two).
TEST(ClockOffsetEstimatorTest, TracksThatTellNoOffsetResolveNone) {
  WalkingRig otherAxes;
  otherAxes.clockOffset = 0.06;
  otherAxes.givenImuToCamera << 0, 0, -1, 0, -1, 0, -1, 0, 0;
  EXPECT_FALSE(otherAxes.estimate(8.0).resolved);
  WalkingRig resting;
  resting.motion = 0.0;
  EXPECT_FALSE(resting.estimate(8.0).resolved);
  WalkingRig brief;
  brief.clockOffset = 0.06;
  EXPECT_FALSE(brief.estimate(1.2).resolved);
}

}  // namespace clockestimatortest

namespace clockestimatortest {

// The evidence of two consecutive spans, added up, is that of both together: the estimates of a
// window taken from the spans in it are those of the window gathered at once, for whole turns,
// rolls and tracks.
TEST(ClockOffsetEstimatorTest, TheEvidenceOfConsecutiveSpansAddsUp) {
  const auto expectAlike = [](const ClockOffsetEstimator::Estimate &whole,
                              const ClockOffsetEstimator::Estimate &added) {
    ASSERT_TRUE(whole.resolved);
    ASSERT_TRUE(added.resolved);
    EXPECT_NEAR(added.offset, whole.offset, 1e-9);
    EXPECT_NEAR(added.uncertainty, whole.uncertainty, 1e-9);
    EXPECT_NEAR(added.misfitRatio, whole.misfitRatio, 1e-6 * whole.misfitRatio);
  };
  for (const bool wholeTurns : {true, false}) {
    SCOPED_TRACE(wholeTurns ? "whole turns" : "rolls");
    TurningRig rig;
    rig.clockOffset = 0.034;
    rig.wholeTurns = wholeTurns;
    const ClockOffsetEstimator::Estimate whole = rig.estimate(4.0);
    rig.splitAt = 2.5;
    expectAlike(whole, rig.estimate(4.0));
  }
  SCOPED_TRACE("tracks");
  WalkingRig rig;
  rig.clockOffset = 0.047;
  rig.pixelNoise = 0.5;
  const ClockOffsetEstimator::Estimate whole = rig.estimate(4.0);
  rig.splitAt = 2.5;
  expectAlike(whole, rig.estimate(4.0));
}

}  // namespace clockestimatortest
