#include "odometry/backend/gnss_local_frame.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using quilvane::WgsCoordinates;

constexpr double NO_LIMIT = -1.0;
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double EQUATOR_METERS_PER_DEGREE = 40075017.0 / 360.0;

WgsCoordinates wgs(double latitude, double longitude, double altitude) {
  WgsCoordinates c;
  c.latitude = latitude;
  c.longitude = longitude;
  c.altitude = altitude;
  return c;
}

void expectSameCoordinates(const WgsCoordinates &expected, const WgsCoordinates &actual,
                           double degrees, double meters) {
  EXPECT_NEAR(expected.latitude, actual.latitude, degrees);
  EXPECT_NEAR(expected.longitude, actual.longitude, degrees);
  EXPECT_NEAR(expected.altitude, actual.altitude, meters);
}

TEST(GnssLocalFrame, WorkedExampleAroundSixtyNorth) {
  const auto frame = odometry::createGnssLocalFrame();
  // Before any fix, the frame of the origin (0, 0, 0).
  EXPECT_DOUBLE_EQ(frame->metersPerDegreeLongitude(), EQUATOR_METERS_PER_DEGREE);
  expectSameCoordinates(wgs(0, 0, 0), frame->toGlobal(Eigen::Vector3d::Zero()), 0, 0);

  EXPECT_EQ(frame->toLocal(wgs(60.0, 25.0, 10.0), 3.0, NO_LIMIT), Eigen::Vector3d::Zero());
  EXPECT_DOUBLE_EQ(frame->metersPerDegreeLongitude(), EQUATOR_METERS_PER_DEGREE / 2);
  EXPECT_EQ(frame->metersPerDegreeLatitude(), 111132.95277777778);

  const Eigen::Vector3d local = frame->toLocal(wgs(60.001, 25.001, 12.0), 3.0, NO_LIMIT);
  EXPECT_NEAR(local.x(), 55.66, 0.005);
  EXPECT_NEAR(local.y(), 111.13, 0.005);
  EXPECT_NEAR(local.z(), 2.0, 1e-12);
  expectSameCoordinates(wgs(60.001, 25.001, 12.0), frame->toGlobal(local), 1e-12, 1e-12);
}

// Conversions in both directions are exact inverses up to rounding, far from the origin too.
TEST(GnssLocalFrame, ConvertsBackAndForthExactly) {
  const WgsCoordinates origins[] = {wgs(60.0, 25.0, 10.0), wgs(-33.9, 151.2, -20.0),
                                    wgs(0.0, -179.99, 0.0), wgs(78.2, 15.6, 400.0)};
  for (const WgsCoordinates &origin : origins) {
    const auto frame = odometry::createGnssLocalFrame();
    frame->toLocal(origin, 1.0, NO_LIMIT);
    for (double step : {1e-7, 1e-4, 0.01, 0.05}) {
      const WgsCoordinates c =
          wgs(origin.latitude - step, origin.longitude + 2 * step, origin.altitude + 1e4 * step);
      // About 1e-14 degrees is the rounding of a coordinate near 100 degrees.
      expectSameCoordinates(c, frame->toGlobal(frame->toLocal(c, 1.0, NO_LIMIT)), 1e-12, 1e-9);
    }
    for (const Eigen::Vector3d &enu :
         {Eigen::Vector3d(3.5, -2.25, 0.5), Eigen::Vector3d(-4800.0, 2500.0, -120.0)}) {
      const Eigen::Vector3d back = frame->toLocal(frame->toGlobal(enu), 1.0, NO_LIMIT);
      EXPECT_LT((back - enu).norm(), 1e-6) << enu.transpose();
    }
  }
}

// A drive across the antimeridian stays continuous: no jump of the earth's circumference.
TEST(GnssLocalFrame, CrossesTheAntimeridianWithoutAJump) {
  const auto frame = odometry::createGnssLocalFrame();
  frame->toLocal(wgs(-17.8, 179.999, 0.0), 1.0, NO_LIMIT);
  const double metersPerDegree = frame->metersPerDegreeLongitude();
  const Eigen::Vector3d east = frame->toLocal(wgs(-17.8, -179.999, 0.0), 1.0, NO_LIMIT);
  EXPECT_NEAR(east.x(), 0.002 * metersPerDegree, 1e-6);
  expectSameCoordinates(wgs(-17.8, -179.999, 0.0), frame->toGlobal(east), 1e-12, 0);
  EXPECT_NEAR(frame->toGlobal(Eigen::Vector3d(-0.0005 * metersPerDegree, 0, 0)).longitude, 179.9985,
              1e-12);
}

// The origin and the previous result survive fixes that fail the accuracy test.
TEST(GnssLocalFrame, AccuracyLimitSkipsFixesAndKeepsThePreviousResult) {
  const double limit = 5.0;
  const auto frame = odometry::createGnssLocalFrame();
  EXPECT_EQ(frame->toLocal(wgs(10.0, 10.0, 0.0), 7.0, limit), Eigen::Vector3d::Zero());
  EXPECT_EQ(frame->toLocal(wgs(10.0, 10.0, 0.0), -1.0, limit), Eigen::Vector3d::Zero());
  // Accepted at the limit, so it becomes the origin: the skipped fixes did not.
  EXPECT_EQ(frame->toLocal(wgs(20.0, 20.0, 5.0), 5.0, limit), Eigen::Vector3d::Zero());
  const Eigen::Vector3d accepted = frame->toLocal(wgs(20.01, 20.0, 5.0), 1.0, limit);
  EXPECT_NEAR(accepted.y(), 1111.33, 0.01);
  for (double accuracy : {7.0, -1.0}) {
    EXPECT_EQ(frame->toLocal(wgs(21.0, 21.0, 0.0), accuracy, limit), accepted) << accuracy;
  }
  expectSameCoordinates(wgs(20.0, 20.0, 5.0), frame->toGlobal(Eigen::Vector3d::Zero()), 0, 0);

  // Without a limit, any accuracy goes, 0 (a fix reported as exact) too, without a warning.
  EXPECT_NEAR(frame->toLocal(wgs(20.0, 20.0, 15.0), 1e6, NO_LIMIT).z(), 10.0, 1e-12);
  testing::internal::CaptureStderr();
  EXPECT_NEAR(frame->toLocal(wgs(20.0, 20.0, 17.0), 0.0, NO_LIMIT).z(), 12.0, 1e-12);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A fix that cannot be located or trusted is refused with a warning: it neither sets the origin
// nor replaces the previous result, and its conversion is not a position anybody can use.
TEST(GnssLocalFrame, RefusesUnusableFixesWithAWarning) {
  struct Row {
    WgsCoordinates c;
    double accuracy;
  };
  const Row rows[] = {{wgs(NAN_VALUE, 25.0, 10.0), 1.0}, {wgs(60.0, INF, 10.0), 1.0},
                      {wgs(60.0, 25.0, NAN_VALUE), 1.0}, {wgs(60.0, 25.0, 10.0), NAN_VALUE},
                      {wgs(60.0, 25.0, 10.0), INF},      {wgs(60.0, 25.0, 10.0), -1.0},
                      // Off the globe: as origin they would put every later fix out of range.
                      {wgs(90.5, 25.0, 10.0), 1.0},      {wgs(-1e264, 25.0, 10.0), 1.0},
                      {wgs(60.0, 1e300, 10.0), 1.0},     {wgs(60.0, 25.0, 1e308), 1.0},
                      {wgs(60.0, 25.0, -std::numeric_limits<double>::max()), 1.0},
                      {wgs(60.0, 25.0, -2e5), 1.0}};
  for (const Row &row : rows) {
    const auto frame = odometry::createGnssLocalFrame();
    testing::internal::CaptureStderr();
    const Eigen::Vector3d refused = frame->toLocal(row.c, row.accuracy, NO_LIMIT);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused.array().isNaN().all()) << row.accuracy;
    EXPECT_EQ(log.rfind("Quilvane WARN: GNSS fix ignored", 0), 0u) << log;

    // The origin is still free, and the next refusal keeps the accepted result.
    EXPECT_EQ(frame->toLocal(wgs(50.0, 10.0, 0.0), 1.0, NO_LIMIT), Eigen::Vector3d::Zero());
    const Eigen::Vector3d accepted = frame->toLocal(wgs(50.0, 10.001, 0.0), 1.0, NO_LIMIT);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(frame->toLocal(row.c, row.accuracy, NO_LIMIT).array().isNaN().all());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(frame->toLocal(wgs(0.0, 0.0, 0.0), 9.0, 5.0), accepted);
  }
}

// An independent reference: WGS-84 geodetic coordinates to earth-centred Cartesian ones and
// then to east-north-up at the origin, from the published ellipsoid constants.
constexpr double WGS84_A = 6378137.0;
constexpr double WGS84_F = 1.0 / 298.257223563;
constexpr double WGS84_E2 = WGS84_F * (2.0 - WGS84_F);
constexpr double DEGREE = M_PI / 180.0;

// Prime-vertical and meridional radii of curvature at a latitude.
double primeVerticalRadius(double latitude) {
  const double s = std::sin(latitude * DEGREE);
  return WGS84_A / std::sqrt(1.0 - WGS84_E2 * s * s);
}
double meridionalRadius(double latitude) {
  const double s = std::sin(latitude * DEGREE);
  return WGS84_A * (1.0 - WGS84_E2) / std::pow(1.0 - WGS84_E2 * s * s, 1.5);
}

Eigen::Vector3d earthCentred(const WgsCoordinates &c) {
  const double n = primeVerticalRadius(c.latitude);
  const double phi = c.latitude * DEGREE;
  const double lambda = c.longitude * DEGREE;
  return {(n + c.altitude) * std::cos(phi) * std::cos(lambda),
          (n + c.altitude) * std::cos(phi) * std::sin(lambda),
          (n * (1.0 - WGS84_E2) + c.altitude) * std::sin(phi)};
}

Eigen::Vector3d wgs84EastNorthUp(const WgsCoordinates &origin, const WgsCoordinates &c) {
  const double phi = origin.latitude * DEGREE;
  const double lambda = origin.longitude * DEGREE;
  Eigen::Matrix3d earthToEnu;
  earthToEnu << -std::sin(lambda), std::cos(lambda), 0,                                     //
      -std::sin(phi) * std::cos(lambda), -std::sin(phi) * std::sin(lambda), std::cos(phi),  //
      std::cos(phi) * std::cos(lambda), std::cos(phi) * std::sin(lambda), std::sin(phi);
  return earthToEnu * (earthCentred(c) - earthCentred(origin));
}

TEST(GnssLocalFrame, Wgs84ReferenceHasThePublishedDegreeLengths) {
  // One degree at the equator: 111319.49 m along it and 110574.27 m along the meridian.
  const WgsCoordinates origin = wgs(0, 0, 0);
  EXPECT_NEAR(wgs84EastNorthUp(origin, wgs(0, 1e-4, 0)).x() * 1e4, 111319.49, 0.01);
  EXPECT_NEAR(wgs84EastNorthUp(origin, wgs(1e-4, 0, 0)).y() * 1e4, 110574.27, 0.01);
}

// The flat model is WGS-84 east-north-up to first order, up to one scale factor per horizontal
// axis: north uses the mean degree of a meridian (111132.95 m) instead of the true one at the
// origin (110574 m at the equator to 111694 m at the poles), east a sphere with the equator's
// radius instead of the ellipsoid's (and neither counts the origin's altitude). So, with d the
// horizontal distance, h0 the origin's altitude and dh the fix's height above it:
// - horizontally it is the reference scaled by (kE, kN) up to (1 + |tan lat|) d^2 / a +
//   |dh| d / a: the curvature of the parallels and meridians and the lever of the height;
//   |kE - 1|, |kN - 1| <= 0.0051 + h0 / a, so the plain difference is at most 0.51 % of d more
//   (5.1 m at 1 km; 25 m at 5 km on the equator; 14 m at 5 km at 60 degrees);
// - vertically it ignores the earth's curvature: the reference drops by about d^2 / (2 a)
//   (8 cm at 1 km, 2 m at 5 km) and the bound is d^2 / a.
// Plain millimetre agreement holds only within about 20 cm of the origin in the worst case.
TEST(GnssLocalFrame, AgreesWithWgs84EastNorthUpWithinTheFlatEarthBound) {
  for (double latitude : {-60.0, 0.0, 30.0, 45.0, 60.0, 75.0}) {
    for (double altitude : {10.0, 2500.0}) {
      const WgsCoordinates origin = wgs(latitude, 25.0, altitude);
      const auto frame = odometry::createGnssLocalFrame();
      frame->toLocal(origin, 1.0, NO_LIMIT);
      const double kEast =
          frame->metersPerDegreeLongitude() /
          ((primeVerticalRadius(latitude) + altitude) * std::cos(latitude * DEGREE) * DEGREE);
      const double kNorth =
          frame->metersPerDegreeLatitude() / ((meridionalRadius(latitude) + altitude) * DEGREE);
      EXPECT_LT(std::abs(kEast - 1.0), 0.0051 + altitude / WGS84_A);
      EXPECT_LT(std::abs(kNorth - 1.0), 0.0051 + altitude / WGS84_A);
      const double tangent = std::abs(std::tan(latitude * DEGREE));

      for (double distance : {10.0, 100.0, 1000.0, 5000.0}) {
        for (double height : {-20.0, 0.0, 50.0}) {
          for (int bearing = 0; bearing < 360; bearing += 15) {
            // Roughly `distance` away; the reference measures the true distance below.
            const double east = distance * std::sin(bearing * DEGREE);
            const double north = distance * std::cos(bearing * DEGREE);
            const WgsCoordinates c = wgs(latitude + north / (meridionalRadius(latitude) * DEGREE),
                                         25.0 + east / (primeVerticalRadius(latitude) *
                                                        std::cos(latitude * DEGREE) * DEGREE),
                                         altitude + height);
            const Eigen::Vector3d reference = wgs84EastNorthUp(origin, c);
            const Eigen::Vector3d flat = frame->toLocal(c, 1.0, NO_LIMIT);
            const double d = reference.head<2>().norm();
            const double secondOrder =
                (1.0 + tangent) * d * d / WGS84_A + std::abs(height) * d / WGS84_A + 1e-6;
            const Eigen::Vector2d scaled(kEast * reference.x(), kNorth * reference.y());
            SCOPED_TRACE(testing::Message()
                         << "latitude " << latitude << ", altitude " << altitude << ", d " << d
                         << ", bearing " << bearing << ", height " << height);
            EXPECT_LE((flat.head<2>() - scaled).norm(), secondOrder);
            EXPECT_LE((flat.head<2>() - reference.head<2>()).norm(),
                      (0.0051 + altitude / WGS84_A) * d + secondOrder);
            EXPECT_LE(std::abs(flat.z() - reference.z()), d * d / WGS84_A + 1e-6);
          }
        }
      }
    }
  }
}

}  // namespace
