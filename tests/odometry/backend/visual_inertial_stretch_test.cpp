#include "odometry/backend/visual_inertial_stretch.hpp"

#include "odometry/backend/stretch_record.hpp"

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

// The velocity and gravity of a second of motion from a mono camera's rays and the IMU, on
// closed-form motions whose readings are exact: a rig that turns at a constant rate while it
// moves along a curve, in front of points 2 to 6 m away.
namespace {

using odometry::VisualInertialStretch;

constexpr double STRETCH_IMU_RATE = 1000.0;
constexpr double STRETCH_FRAME_RATE = 30.0;
constexpr double STRETCH_LENGTH_SECONDS = 1.0;

struct CurvedMotion {
  const char *name;
  Eigen::Vector3d startVelocity;
  // A sway of this amplitude (m) at 2 Hz along each axis, as a walk's steps give.
  Eigen::Vector3d sway;
  Eigen::Vector3d angularVelocity;
  // Noise of the rays (rad).
  double rayNoise = 0.0;
};

// Gravity in the frame of the rig at the start, which leans.
const Eigen::Vector3d GRAVITY =
    Eigen::AngleAxisd(0.3, Eigen::Vector3d(1.0, 0.2, 0.0).normalized()) *
    Eigen::Vector3d(0.0, 0.0, -9.81);
const Eigen::Matrix3d CAMERA_TO_IMU =
    Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitY()).toRotationMatrix();
const Eigen::Vector3d CAMERA_IN_IMU(0.05, -0.01, 0.02);
constexpr double SWAY_RATE = 2.0 * 2.0 * M_PI;

Eigen::Vector3d positionAt(const CurvedMotion &m, double t) {
  return m.startVelocity * t + m.sway * std::sin(SWAY_RATE * t);
}
Eigen::Vector3d velocityAt(const CurvedMotion &m, double t) {
  return m.startVelocity + m.sway * SWAY_RATE * std::cos(SWAY_RATE * t);
}
Eigen::Vector3d accelerationAt(const CurvedMotion &m, double t) {
  return -m.sway * SWAY_RATE * SWAY_RATE * std::sin(SWAY_RATE * t);
}
Eigen::Matrix3d rotationAt(const CurvedMotion &m, double t) {
  const Eigen::Vector3d turn = m.angularVelocity * t;
  if (turn.norm() == 0.0) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(turn.norm(), turn.normalized()).toRotationMatrix();
}

struct Stretched {
  VisualInertialStretch::Solution solution;
  Eigen::Vector3d velocity;  // true, at the last IMU sample, in the rig's frame
  Eigen::Vector3d gravity;
};

// Feeds `seconds` of the motion's IMU readings and frames to `sink` (a stretch or a record),
// leaving out the IMU readings between `gapFrom` and `gapTo`; `truth` gets the velocity and
// gravity at the last sample, in the rig's frame.
template <typename Sink>
void feed(const CurvedMotion &m, double seconds, Sink &sink, Stretched &truth,
          double gapFrom = -1.0, double gapTo = -1.0) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> across(-3.0, 3.0), distance(2.0, 6.0);
  std::normal_distribution<double> noise(0.0, m.rayNoise);
  // Points ahead of the camera at the start.
  std::vector<Eigen::Vector3d> points;
  for (int i = 0; i < 60; ++i) {
    const double z = distance(rng);
    points.push_back(CAMERA_TO_IMU * Eigen::Vector3d(across(rng), across(rng), z) + CAMERA_IN_IMU);
  }
  const int samples = static_cast<int>(seconds * STRETCH_IMU_RATE);
  int frame = 0;
  for (int i = 0; i <= samples; ++i) {
    const double t = i / STRETCH_IMU_RATE;
    const Eigen::Matrix3d rotation = rotationAt(m, t);
    if (!(t >= gapFrom && t < gapTo)) {
      sink.addImuSample(t, m.angularVelocity,
                        rotation.transpose() * (accelerationAt(m, t) - GRAVITY));
      truth.velocity = rotation.transpose() * velocityAt(m, t);
      truth.gravity = rotation.transpose() * GRAVITY;
    }
    if (t + 1e-9 < frame / STRETCH_FRAME_RATE) continue;
    const Eigen::Matrix3d cameraToStart = rotation * CAMERA_TO_IMU;
    const Eigen::Vector3d centre = positionAt(m, t) + rotation * CAMERA_IN_IMU;
    std::vector<std::pair<int, Eigen::Vector3d>> rays;
    for (int p = 0; p < static_cast<int>(points.size()); ++p) {
      Eigen::Vector3d ray = (cameraToStart.transpose() * (points[p] - centre)).normalized();
      if (m.rayNoise > 0.0) ray += Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
      rays.emplace_back(p, ray.normalized());
    }
    sink.addFrame(t, rays);
    ++frame;
  }
}

// A record given frame times off the IMU's clock by `late` (s) and a jitter of up to `jitter`.
struct RecordWithFrameTimes {
  double late = 0.0;
  double jitter = 0.0;
  // The size of gravity the record is set to.
  double gravitySetting = GRAVITY.norm();
  odometry::StretchRecord record{CAMERA_TO_IMU, CAMERA_IN_IMU, gravitySetting};
  std::mt19937 rng{3};
  int framesShort = 0;
  void addImuSample(double t, const Eigen::Vector3d &turn, const Eigen::Vector3d &push) {
    record.addImuSample(t, turn, push);
  }
  void addFrame(double t, std::vector<std::pair<int, Eigen::Vector3d>> rays) {
    record.addFrame(t + late + std::uniform_real_distribution<double>(0.0, jitter)(rng),
                    std::move(rays));
    if (t > 1.01 && !record.spansStretch()) ++framesShort;
  }
};

Stretched stretch(const CurvedMotion &m) {
  VisualInertialStretch stretch(CAMERA_TO_IMU, CAMERA_IN_IMU);
  Stretched result;
  feed(m, STRETCH_LENGTH_SECONDS, stretch, result);
  result.solution = stretch.solve();
  return result;
}

TEST(VisualInertialStretch, SolvesTheVelocityAndGravityOfACurvedMotion) {
  const CurvedMotion motions[] = {
      {"a walk's sway", Eigen::Vector3d(1.0, 0.0, 0.2), Eigen::Vector3d(0.03, 0.02, 0.04),
       Eigen::Vector3d(0.1, -0.3, 0.2)},
      {"a fast turn", Eigen::Vector3d(0.5, 0.3, 0.0), Eigen::Vector3d(0.02, 0.05, 0.01),
       Eigen::Vector3d(1.5, 0.5, -1.0)},
      {"a walk's sway, rays noisy by 1 mrad", Eigen::Vector3d(1.0, 0.0, 0.2),
       Eigen::Vector3d(0.03, 0.02, 0.04), Eigen::Vector3d(0.1, -0.3, 0.2), 1e-3},
      // Least squares of the points' distances from the rays put this at 0.36 m/s: noise is
      // cheaper at a smaller scale.
      {"a sway of 3 mm, rays noisy by 1 mrad", Eigen::Vector3d(1.0, 0.0, 0.2),
       Eigen::Vector3d(0.003, 0.003, 0.003), Eigen::Vector3d(0.1, -0.3, 0.2), 1e-3},
  };
  for (const CurvedMotion &m : motions) {
    SCOPED_TRACE(m.name);
    const Stretched s = stretch(m);
    ASSERT_TRUE(s.solution.found);
    const double velocityError = (s.solution.velocity - s.velocity).norm();
    EXPECT_LT(velocityError, 0.05);
    EXPECT_LT((s.solution.gravity - s.gravity).norm(), 0.2);
    // The uncertainty it gives covers its error.
    EXPECT_LT(velocityError, 3.0 * s.solution.velocityDeviation + 0.01);
  }
}

TEST(VisualInertialStretch, LeavesTheSpeedOfASteadyMotionUnknown) {
  // No acceleration: the same rays fit any speed along the way.
  const CurvedMotion steady{"steady", Eigen::Vector3d(1.0, 0.0, 0.2), Eigen::Vector3d::Zero(),
                            Eigen::Vector3d::Zero(), 1e-3};
  const Stretched s = stretch(steady);
  EXPECT_FALSE(s.solution.fixesVelocity(GRAVITY.norm()));
  if (s.solution.found) {
    EXPECT_GT(s.solution.velocityDeviation, 0.5);
  }
}

TEST(VisualInertialStretch, FindsNothingWithoutTracksSeenTwice) {
  VisualInertialStretch stretch(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero());
  stretch.addImuSample(0.0, Eigen::Vector3d::Zero(), Eigen::Vector3d(0.0, 0.0, 9.81));
  stretch.addImuSample(0.1, Eigen::Vector3d::Zero(), Eigen::Vector3d(0.0, 0.0, 9.81));
  stretch.addFrame(0.1, {{1, Eigen::Vector3d::UnitZ()}, {2, Eigen::Vector3d::UnitX()}});
  EXPECT_FALSE(stretch.solve().found);
}

TEST(StretchRecord, SolvesTheLastSecondOnceItHoldsOneAndStartsAgainAfterAGap) {
  const CurvedMotion walk{"a walk's sway", Eigen::Vector3d(1.0, 0.0, 0.2),
                          Eigen::Vector3d(0.03, 0.02, 0.04), Eigen::Vector3d(0.1, -0.3, 0.2)};
  Stretched truth;
  {
    odometry::StretchRecord record(CAMERA_TO_IMU, CAMERA_IN_IMU, GRAVITY.norm());
    feed(walk, 0.8, record, truth);
    EXPECT_FALSE(record.solve().found) << "frames over less than a second";
  }
  {
    odometry::StretchRecord record(CAMERA_TO_IMU, CAMERA_IN_IMU, GRAVITY.norm());
    feed(walk, 2.5, record, truth);
    const VisualInertialStretch::Solution solution = record.solve();
    ASSERT_TRUE(solution.found);
    EXPECT_LT((solution.velocity - truth.velocity).norm(), 0.05);
    EXPECT_TRUE(solution.fixesVelocity(GRAVITY.norm()));
    EXPECT_FALSE(solution.fixesVelocity(1.05 * GRAVITY.norm())) << "gravity of another size";
  }
  {
    // Frame times that jitter by up to a millisecond, as a real camera's: the record holds a
    // second at every frame once its frames reach that far back.
    RecordWithFrameTimes jittered{0.0, 1e-3};
    feed(walk, 2.5, jittered, truth);
    EXPECT_EQ(jittered.framesShort, 0);
    const VisualInertialStretch::Solution solution = jittered.record.solve();
    ASSERT_TRUE(solution.found);
    EXPECT_LT((solution.velocity - truth.velocity).norm(), 0.05);
  }
  {
    // The IMU stops for 0.2 s at 1.6 s: what came before is dropped, and the 0.9 s after it
    // make no second.
    odometry::StretchRecord record(CAMERA_TO_IMU, CAMERA_IN_IMU, GRAVITY.norm());
    feed(walk, 2.7, record, truth, 1.6, 1.8);
    EXPECT_FALSE(record.solve().found);
  }
}

TEST(StretchRecord, FixesNoVelocityFromFramesOffTheImuClock) {
  // Frames 60 ms off turn the rays against the gyroscope; the same frames shifted 30 ms toward
  // the IMU's clock fit better than as given.
  const CurvedMotion motions[] = {
      {"a walk's sway", Eigen::Vector3d(1.0, 0.0, 0.2), Eigen::Vector3d(0.03, 0.02, 0.04),
       Eigen::Vector3d(0.3, -0.6, 0.4), 1e-3},
      {"a fast turn", Eigen::Vector3d(0.5, 0.3, 0.0), Eigen::Vector3d(0.02, 0.05, 0.01),
       Eigen::Vector3d(1.5, 0.5, -1.0), 1e-3},
  };
  for (const CurvedMotion &m : motions) {
    for (double late : {0.0, 0.06, -0.06}) {
      SCOPED_TRACE(testing::Message() << m.name << ", frames " << late << " s late");
      RecordWithFrameTimes given{late, 1e-3};
      Stretched truth;
      feed(m, 2.0, given, truth);
      EXPECT_EQ(given.record.solve().fixesVelocity(GRAVITY.norm()), late == 0.0);
    }
  }
}

// Gravity's size as the readings give it, whatever the setting: 10 % off it, the fit still finds
// the truth. A size off the setting from frames off the IMU's clock is none: such frames fit
// gravity of another size.
TEST(StretchRecord, FitsTheSizeOfGravityOfTheReadingsWhateverTheSetting) {
  const CurvedMotion walk{"a walk's sway", Eigen::Vector3d(1.0, 0.0, 0.2),
                          Eigen::Vector3d(0.03, 0.02, 0.04), Eigen::Vector3d(0.3, -0.6, 0.4), 1e-3};
  for (const double settingFactor : {1.0, 0.9, 1.1}) {
    SCOPED_TRACE(settingFactor);
    RecordWithFrameTimes onTime{0.0, 1e-3, settingFactor * GRAVITY.norm()};
    Stretched truth;
    feed(walk, 2.0, onTime, truth);
    EXPECT_NEAR(onTime.record.fittedGravity(), GRAVITY.norm(), 0.01 * GRAVITY.norm());
    if (settingFactor == 1.0) continue;
    for (const double late : {0.06, -0.06}) {
      RecordWithFrameTimes offTheClock{late, 1e-3, settingFactor * GRAVITY.norm()};
      feed(walk, 2.0, offTheClock, truth);
      EXPECT_TRUE(std::isnan(offTheClock.record.fittedGravity())) << late;
    }
  }
}

}  // namespace
