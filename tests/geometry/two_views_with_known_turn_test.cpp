#include "geometry/two_views_with_known_turn.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

namespace {

using odometry::TwoViewsWithKnownTurn;

constexpr double DEGREE = M_PI / 180.0;

// Two cameras seeing static points: the current camera has its centre at `centre` in the previous
// camera's coordinates, and previousToCurrent takes a vector of the previous camera's coordinates
// into its own. The previous camera lies at b = -previousToCurrent centre in the current one's.
struct Motion {
  const char *name;
  Eigen::Matrix3d previousToCurrent;
  Eigen::Vector3d centre;

  Eigen::Vector3d translation() const { return -(previousToCurrent * centre).normalized(); }
};

Eigen::Matrix3d turn(double angle, const Eigen::Vector3d &axis) {
  return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

const Motion MOTIONS[] = {
    {"sideways", Eigen::Matrix3d::Identity(), {0.2, 0.0, 0.0}},
    {"forwards while turning", turn(3.0 * DEGREE, {0.1, 1.0, 0.0}), {0.0, 0.05, 0.5}},
    {"diagonally while turning", turn(10.0 * DEGREE, {1.0, -0.4, 0.3}), {-0.3, 0.2, -0.1}},
    {"straight ahead", Eigen::Matrix3d::Identity(), {0.0, 0.0, 0.4}},
};

// Points over a view 80 degrees wide at depths of 2 to 8 m, the previous rays and the current rays
// exact; with `inPlane` all of them on the plane y = 0.
void exactTracks(const Motion &motion, bool inPlane, std::vector<Eigen::Vector3d> &previous,
                 std::vector<Eigen::Vector3d> &current) {
  previous.clear();
  current.clear();
  for (int i = 0; i < 60; ++i) {
    const double depth = 5.0 + 3.0 * std::sin(0.7 * i);
    const Eigen::Vector3d point =
        depth *
        Eigen::Vector3d(0.8 * std::sin(2.1 * i), inPlane ? 0.0 : 0.5 * std::cos(1.3 * i), 1.0);
    previous.push_back(point.normalized());
    current.push_back((motion.previousToCurrent * (point - motion.centre)).normalized());
  }
}

double angleBetweenLines(const Eigen::Vector3d &a, const Eigen::Vector3d &b) {
  return std::asin(std::min(a.normalized().cross(b.normalized()).norm(), 1.0));
}

TEST(TwoViewsWithKnownTurn, ExactRaysGiveTheTranslationAndThePointsInFrontItsSign) {
  std::vector<Eigen::Vector3d> previous, current;
  for (const Motion &motion : MOTIONS) {
    SCOPED_TRACE(motion.name);
    exactTracks(motion, false, previous, current);
    TwoViewsWithKnownTurn views;
    views.setTracks(motion.previousToCurrent, previous, current);
    const TwoViewsWithKnownTurn::Fit fit = views.fitTranslation();
    const Eigen::Vector3d truth = motion.translation();
    EXPECT_LT(angleBetweenLines(fit.direction, truth), 1e-9);
    EXPECT_NEAR(fit.direction.norm(), 1.0, 1e-12);
    // Zero but for the eigen-solver's rounding, relative to the largest eigenvalue.
    EXPECT_LT(fit.leastScatter(), 1e-14 * fit.eigenvalues(2));
    EXPECT_LT(views.medianPlaneAngle(truth), 1e-12);
    // Every point lies in front of both cameras along the true translation, behind along the other
    // way.
    const TwoViewsWithKnownTurn::PointsInFront along = views.pointsInFront(truth, 0.0);
    const TwoViewsWithKnownTurn::PointsInFront against = views.pointsInFront(-truth, 0.0);
    EXPECT_EQ(along.seen, previous.size());
    EXPECT_EQ(along.ahead, along.seen);
    EXPECT_EQ(along.behind, 0u);
    EXPECT_EQ(against.ahead, 0u);
    EXPECT_EQ(against.behind, against.seen);
  }
}

// t = x and the turned ray a at `fromEpipole` degrees from it span the plane y = 0; the current ray
// leaves it by `offPlane` degrees. The angle is the sine of that, over the sine of the distance
// from the epipole where that is below NEAR_EPIPOLE.
TEST(TwoViewsWithKnownTurn, ThePlaneAngleIsTheSineOfTheRaysAngleFromTheEpipolarPlane) {
  struct Case {
    double fromEpipole, offPlane, expected;
  };
  const Case cases[] = {
      {90.0, 1.0, std::sin(1.0 * DEGREE)},
      {30.0, -2.0, std::sin(2.0 * DEGREE)},
      {10.0, 0.0, 0.0},
      {1.0, 2.0, std::sin(1.0 * DEGREE) * std::sin(2.0 * DEGREE) / odometry::NEAR_EPIPOLE},
  };
  const Eigen::Vector3d t = Eigen::Vector3d::UnitX();
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.fromEpipole << " degrees from the epipole");
    const double phi = c.fromEpipole * DEGREE, theta = c.offPlane * DEGREE;
    const Eigen::Vector3d a(std::cos(phi), 0.0, std::sin(phi));
    const Eigen::Vector3d x(std::cos(phi + 0.1) * std::cos(theta), std::sin(theta),
                            std::sin(phi + 0.1) * std::cos(theta));
    EXPECT_NEAR(TwoViewsWithKnownTurn::planeAngle(t, a, a.cross(x)), c.expected, 1e-15);
  }
}

// Normals that do not span two directions leave the translation unresolved: without translation
// every normal is zero, and with all points on one plane through the baseline all normals are
// across that plane.
TEST(TwoViewsWithKnownTurn, ADegenerateScatterIsRefusedWhereAsked) {
  struct Case {
    const char *name;
    Eigen::Vector3d centre;
    bool inPlane;
    bool resolved;
  };
  const Case cases[] = {
      {"spread points", {0.2, 0.0, 0.0}, false, true},
      {"no translation", {0.0, 0.0, 0.0}, false, false},
      {"points on one epipolar plane", {0.2, 0.0, 0.0}, true, false},
  };
  TwoViewsWithKnownTurn::FitOptions refusing;
  refusing.refuseUnresolved = true;
  refusing.largestConditioning = 0.1;
  std::vector<Eigen::Vector3d> previous, current;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Motion motion{c.name, turn(2.0 * DEGREE, {0.0, 1.0, 0.0}), c.centre};
    exactTracks(motion, c.inPlane, previous, current);
    TwoViewsWithKnownTurn views;
    views.setTracks(motion.previousToCurrent, previous, current);
    EXPECT_NEAR(views.fitTranslation().direction.norm(), 1.0, 1e-12) << "unrefused";
    const TwoViewsWithKnownTurn::Fit fit = views.fitTranslation(refusing);
    EXPECT_EQ(fit.direction.isZero(), !c.resolved);
    if (c.resolved) {
      EXPECT_LT(fit.conditioning(), 1e-6);
    }
  }
}

// A track whose rays lie in a coordinate plane, at `parallax` (the sine of the angle between them)
// apart: its normal is `parallax` along that plane's axis. Without a turn the scatter of three
// such tracks is diagonal, so its eigenvalues are the squared parallaxes and the direction is the
// axis of the least.
void addTrackAcross(int axis, double parallax, std::vector<Eigen::Vector3d> &previous,
                    std::vector<Eigen::Vector3d> &current) {
  const Eigen::Vector3d u = Eigen::Vector3d::Unit((axis + 1) % 3);
  const Eigen::Vector3d v = Eigen::Vector3d::Unit((axis + 2) % 3);
  const double angle = std::asin(parallax);
  previous.push_back(u);
  current.push_back(std::cos(angle) * u + std::sin(angle) * v);
}

TEST(TwoViewsWithKnownTurn, TheConditioningIsTheRootOfTheLeastOverTheMiddleEigenvalue) {
  struct Case {
    const char *name;
    Eigen::Vector3d parallaxes;  // of the tracks across x, y and z
    int leastAxis;
    double conditioning;
    bool resolved;  // with refusal above a conditioning of 0.9
  };
  const Case cases[] = {
      {"well spread", {0.1, 0.2, 0.3}, 0, 0.5, true},
      {"least across z", {0.3, 0.2, 0.02}, 2, 0.1, true},
      {"one exact epipole", {0.0, 0.2, 0.3}, 0, 0.0, true},
      {"two directions fit alike", {0.2, 0.2, 0.3}, -1, 1.0, false},
      {"collinear normals", {0.0, 0.0, 0.3}, -1, NAN, false},
      {"every track on the epipole", {0.0, 0.0, 0.0}, -1, NAN, false},
  };
  TwoViewsWithKnownTurn::FitOptions refusing;
  refusing.refuseUnresolved = true;
  refusing.largestConditioning = 0.9;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Eigen::Vector3d> previous, current;
    for (int axis = 0; axis < 3; ++axis) addTrackAcross(axis, c.parallaxes(axis), previous, current);
    TwoViewsWithKnownTurn views;
    views.setTracks(Eigen::Matrix3d::Identity(), previous, current);
    const TwoViewsWithKnownTurn::Fit fit = views.fitTranslation();
    Eigen::Vector3d squares = c.parallaxes.cwiseAbs2();
    std::sort(squares.data(), squares.data() + 3);
    EXPECT_LT((fit.eigenvalues - squares).lpNorm<Eigen::Infinity>(), 1e-15);
    if (c.leastAxis >= 0) {
      EXPECT_LT(angleBetweenLines(fit.direction, Eigen::Vector3d::Unit(c.leastAxis)), 1e-12);
      EXPECT_NEAR(fit.leastScatter(), squares(0), 1e-15);
    }
    if (std::isnan(c.conditioning)) {
      EXPECT_FALSE(fit.conditioning() <= refusing.largestConditioning);
    } else {
      EXPECT_NEAR(fit.conditioning(), c.conditioning, 1e-12);
    }
    EXPECT_EQ(views.fitTranslation(refusing).direction.isZero(), !c.resolved);
  }
}

// A point behind both cameras is seen along the opposite rays: it counts as in front with the
// opposite translation. Tracks below the parallax asked for are not counted.
TEST(TwoViewsWithKnownTurn, PointsBehindTheCamerasCountAsInFrontOfTheOppositeTranslation) {
  const Motion &motion = MOTIONS[2];
  std::vector<Eigen::Vector3d> previous, current;
  exactTracks(motion, false, previous, current);
  struct Case {
    std::size_t everyNthBehind;
    std::size_t ahead, behind;
  };
  const Case cases[] = {{1, 0, 60}, {2, 30, 30}, {3, 40, 20}, {60, 59, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "every " << c.everyNthBehind << " behind");
    std::vector<Eigen::Vector3d> mirroredPrevious = previous, mirroredCurrent = current;
    for (std::size_t i = 0; i < previous.size(); i += c.everyNthBehind) {
      mirroredPrevious[i] = -previous[i];
      mirroredCurrent[i] = -current[i];
    }
    TwoViewsWithKnownTurn views;
    views.setTracks(motion.previousToCurrent, mirroredPrevious, mirroredCurrent);
    const TwoViewsWithKnownTurn::PointsInFront points =
        views.pointsInFront(motion.translation(), 0.0);
    EXPECT_EQ(points.seen, previous.size());
    EXPECT_EQ(points.ahead, c.ahead);
    EXPECT_EQ(points.behind, c.behind);
  }
  TwoViewsWithKnownTurn views;
  views.setTracks(motion.previousToCurrent, previous, current);
  double largestParallax = 0.0;
  for (std::size_t i = 0; i < views.size(); ++i) {
    largestParallax = std::max(largestParallax, views.normal(i).norm());
  }
  const TwoViewsWithKnownTurn::PointsInFront none =
      views.pointsInFront(motion.translation(), 1.01 * largestParallax);
  EXPECT_EQ(none.seen, 0u);
  EXPECT_EQ(none.ahead, 0u);
}

// A tenth of the points move: the plain fit follows them some way, the refits weigh them down.
TEST(TwoViewsWithKnownTurn, RefitsWeighDownTheTracksOfMovingPoints) {
  const Motion &motion = MOTIONS[1];
  std::vector<Eigen::Vector3d> previous, current;
  exactTracks(motion, false, previous, current);
  for (std::size_t i = 0; i < current.size(); i += 10) {
    current[i] = (current[i] + Eigen::Vector3d(0.05, -0.03, 0.0)).normalized();
  }
  TwoViewsWithKnownTurn views;
  views.setTracks(motion.previousToCurrent, previous, current);
  const double plainError =
      angleBetweenLines(views.fitTranslation().direction, motion.translation());
  TwoViewsWithKnownTurn::FitOptions robust;
  robust.refits = 3;
  const double robustError =
      angleBetweenLines(views.fitTranslation(robust).direction, motion.translation());
  EXPECT_GT(plainError, 1.0 * DEGREE);
  EXPECT_LT(robustError, 0.2 * plainError);
}

// Weighted by the distances from the true epipole the scatter sums the squared plane angles, so
// its least eigenvalue is at most their sum at the true translation.
TEST(TwoViewsWithKnownTurn, EpipoleWeightsSumTheSquaredPlaneAngles) {
  const Motion &motion = MOTIONS[2];
  std::vector<Eigen::Vector3d> previous, current;
  exactTracks(motion, false, previous, current);
  for (std::size_t i = 0; i < current.size(); ++i) {
    const Eigen::Vector3d noise(std::sin(3.7 * i), std::cos(5.3 * i), std::sin(1.9 * i));
    current[i] = (current[i] + 1e-3 * noise).normalized();
  }
  TwoViewsWithKnownTurn views;
  views.setTracks(motion.previousToCurrent, previous, current);
  const Eigen::Vector3d truth = motion.translation();
  double squares = 0.0;
  for (std::size_t i = 0; i < views.size(); ++i) squares += std::pow(views.planeAngle(truth, i), 2);
  TwoViewsWithKnownTurn::FitOptions weighed;
  weighed.epipole = truth;
  const double least = views.fitTranslation(weighed).leastScatter();
  EXPECT_GT(least, 0.5 * squares);
  EXPECT_LE(least, squares * (1.0 + 1e-12));
}

}  // namespace
