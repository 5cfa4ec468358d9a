#include "odometry/backend/diagnostics/turn_with_translation.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "odometry/backend/diagnostics/turns.hpp"

// The test of a camera turn with some translation against the tracks of a frame, on scenes whose
// motion is known: the true turn fits whatever the translation and the depths, the turns of the
// integration mistakes do not.
namespace turntest {

constexpr double FOCAL_LENGTH = 416.0;  // pixels, the simulated rig's 75 degrees across 640

// A camera that turns by `turn` and moves by `move` (previous camera coordinates) while it sees
// 120 static points spread over a view 75 by 50 degrees wide, at depths `nearest` to `farthest`;
// every current pixel off by up to `noise` pixels (a fixed pattern, the same on every machine).
struct Motion {
  Eigen::Vector3d turn;
  Eigen::Vector3d move;
  double nearest = 2.0, farthest = 7.0;  // m
  double noise = 0.5;
  // The tangent of half the view across; its height is 0.6 times that.
  double halfWidth = 0.75;

  std::vector<tracker::TrackRays> tracks() const {
    std::vector<tracker::TrackRays> tracks;
    for (int i = 0; i < 120; ++i) {
      const double x = halfWidth * std::sin(2.1 * i), y = 0.6 * halfWidth * std::cos(1.3 * i);
      const double depth = nearest + (farthest - nearest) * (0.5 + 0.5 * std::sin(0.7 * i));
      const Eigen::Vector3d point = depth * Eigen::Vector3d(x, y, 1.0);
      Eigen::Vector3d current = exp(turn).transpose() * (point - move);
      current /= current.z();
      current.head<2>() +=
          noise / FOCAL_LENGTH * Eigen::Vector2d(std::sin(3.7 * i + 1.0), std::cos(5.3 * i + 2.0));
      tracks.push_back({ray(point), ray(current)});
    }
    return tracks;
  }
};

// The motions of a walk and of a camera orbiting a near target, whose rotation fit shows hardly
// any of the turn: without translation, sideways, forwards, and sideways while it turns to keep
// a target 1.0 to 1.6 m away in view (the parallax cancels most of the turn).
const Motion MOTIONS[] = {
    {2.0 * DEGREE * Eigen::Vector3d(0.1, 1.0, 0.05).normalized(), Eigen::Vector3d::Zero()},
    {2.0 * DEGREE * Eigen::Vector3d(0.1, 1.0, 0.05).normalized(), Eigen::Vector3d(0.06, 0, 0)},
    {1.5 * DEGREE * Eigen::Vector3d(0.3, -1.0, 0.2).normalized(), Eigen::Vector3d(0, 0.01, 0.08)},
    {2.5 * DEGREE * Eigen::Vector3d(0.05, 1.0, 0.1).normalized(), Eigen::Vector3d(0.055, 0, 0.005),
     1.0, 1.6},
};

const Eigen::Vector3d NO_SHIFT = Eigen::Vector3d::Zero();

// The two-view misfit, the yardstick, is the tracking noise: the true turn's misfit.
TEST(TurnWithTranslationTest, TheTrueTurnFitsWhateverTheTranslationAndTheDepths) {
  for (const Motion &motion : MOTIONS) {
    SCOPED_TRACE(testing::Message() << "move " << motion.move.transpose() << ", depths "
                                    << motion.nearest << " to " << motion.farthest);
    Motion exact = motion;
    exact.noise = 0.0;
    const std::vector<tracker::TrackRays> exactTracks = exact.tracks();
    odometry::TurnWithTranslation test;
    test.startFrame(exactTracks);
    // Single precision rays: a thousandth of a pixel.
    EXPECT_LT(FOCAL_LENGTH * test.misfit(motion.turn), 1e-3);
    EXPECT_LT(FOCAL_LENGTH * test.twoViewMisfit(), 1e-3);

    const std::vector<tracker::TrackRays> tracks = motion.tracks();
    test.startFrame(tracks);
    EXPECT_NEAR(test.twoViewMisfit() / test.misfit(motion.turn), 1.0, 0.15);
    EXPECT_TRUE(test.fit(motion.turn, NO_SHIFT, 0.0).explains);
  }
}

// Through permuted IMU axes the camera's turn is about another axis, read in degrees per second
// it is 57 times as large: no translation explains that, not even for the camera that orbits a
// near target, whose rotation-only fit shows hardly any turn. A turn half a degree off about the
// optical axis is explained only as far as it may be off, or as far as the interval may be
// shifted.
TEST(TurnWithTranslationTest, MistakenTurnsLeaveTheTracksOffTheirEpipolarLines) {
  Eigen::Matrix3d permutedAxes;
  permutedAxes << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  for (const Motion &motion : MOTIONS) {
    SCOPED_TRACE(testing::Message() << "move " << motion.move.transpose() << ", depths "
                                    << motion.nearest << " to " << motion.farthest);
    const std::vector<tracker::TrackRays> tracks = motion.tracks();
    odometry::TurnWithTranslation test;
    test.startFrame(tracks);
    EXPECT_FALSE(test.fit(permutedAxes * motion.turn, NO_SHIFT, 0.0).explains);
    EXPECT_FALSE(test.fit(motion.turn / DEGREE, NO_SHIFT, 0.0).explains);
    const Eigen::Vector3d roll = 0.5 * DEGREE * Eigen::Vector3d::UnitZ();
    const odometry::TurnWithTranslation::Fit off = test.fit(motion.turn + roll, NO_SHIFT, 0.0);
    EXPECT_FALSE(off.explains);
    EXPECT_GT(off.misfit, 2.0 * test.misfit(motion.turn));
    EXPECT_TRUE(test.fit(motion.turn + roll, NO_SHIFT, 2.0 * roll.norm()).explains);
    EXPECT_TRUE(test.fit(motion.turn + roll, -roll, 0.0).explains);
    EXPECT_FALSE(test.fit(motion.turn + roll, 0.25 * roll, 0.0).explains);
  }
}

// A camera moving a centimetre sideways past points 2 to 7 m away, whose gyroscope's turn is off
// by 0.35 degrees about the optical axis: a translation mimics the difference within the tracking
// noise, but only with most of the points behind the cameras (their parallax is of the size of
// the difference). The true turn puts every point in front.
TEST(TurnWithTranslationTest, ATurnThatPutsThePointsBehindTheCamerasExplainsNothing) {
  const Motion motion{DEGREE * Eigen::Vector3d(0.1, 1.0, 0.05).normalized(),
                      Eigen::Vector3d(0.01, 0.003, 0.0)};
  const std::vector<tracker::TrackRays> tracks = motion.tracks();
  odometry::TurnWithTranslation test;
  test.startFrame(tracks);
  const Eigen::Vector3d off = motion.turn + 0.35 * DEGREE * Eigen::Vector3d::UnitZ();
  EXPECT_LT(test.misfit(off), 1.5 * test.twoViewMisfit());
  EXPECT_FALSE(test.fit(off, NO_SHIFT, 0.0).explains);
  EXPECT_TRUE(test.fit(motion.turn, NO_SHIFT, 0.0).explains);
}

// In a narrow view (33 degrees) of a flat scene a translation mimics turning: the zero turn of a
// gyroscope read in degrees per second explains the tracks about as well as the true turn off by
// 0.4 degrees, whose misfit is just beyond the noise. It is no cause clearly better than that
// turn; the true turn is clearly better than a mistaken one in a wide view.
TEST(TurnWithTranslationTest, ACauseIsClearlyBetterOnlyWithHalfTheMisfit) {
  const Motion flat{1.5 * DEGREE * Eigen::Vector3d(0.1, 1.0, 0.05).normalized(),
                    Eigen::Vector3d(0.05, 0, 0),
                    2.0,
                    2.05,
                    0.5,
                    0.3};
  const std::vector<tracker::TrackRays> tracks = flat.tracks();
  odometry::TurnWithTranslation test;
  test.startFrame(tracks);
  const odometry::TurnWithTranslation::Fit gyroscope =
      test.fit(flat.turn + 0.4 * DEGREE * Eigen::Vector3d::UnitZ(), NO_SHIFT, 0.0);
  const odometry::TurnWithTranslation::Fit degrees = test.fit(flat.turn / 57.3, NO_SHIFT, 0.0);
  EXPECT_FALSE(gyroscope.explains);
  EXPECT_TRUE(degrees.explains);
  EXPECT_GT(degrees.misfit, 0.5 * gyroscope.misfit);
  EXPECT_FALSE(degrees.clearlyBetterThan(gyroscope));

  test.startFrame(MOTIONS[1].tracks());
  const odometry::TurnWithTranslation::Fit permuted =
      test.fit(Eigen::Vector3d(MOTIONS[1].turn.y(), MOTIONS[1].turn.x(), -MOTIONS[1].turn.z()),
               NO_SHIFT, 0.0);
  EXPECT_TRUE(test.fit(MOTIONS[1].turn, NO_SHIFT, 0.0).clearlyBetterThan(permuted));
  EXPECT_FALSE(permuted.clearlyBetterThan(permuted));
}

TEST(TurnWithTranslationTest, FewTracksExplainNothing) {
  std::vector<tracker::TrackRays> tracks = MOTIONS[0].tracks();
  tracks.resize(7);
  odometry::TurnWithTranslation test;
  test.startFrame(tracks);
  EXPECT_FALSE(test.fit(MOTIONS[0].turn, NO_SHIFT, 1.0).explains);
  EXPECT_EQ(test.misfit(MOTIONS[0].turn), INFINITY);
  EXPECT_EQ(test.twoViewMisfit(), INFINITY);
  tracks.clear();
  EXPECT_FALSE(test.fit(MOTIONS[0].turn, NO_SHIFT, 1.0).explains);
}

}  // namespace turntest
