/*
 * Checks the filter's pseudo-measurement updates, such as zero velocity, position and orientation,
 * against a textbook Kalman update from the same start. The fixture puts a random state x0 and the
 * covariance kScale2 * P0 into ekf. The table test pairs an operation with its h(x), z and
 * variance, runs it on a copy of ekf, and compares the outcome with reference(), which
 * differentiates h numerically. The later tests change ekf itself and cover the update schedule, a
 * speed without direction, zero innovations and refused input.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf_implementation.hpp"
#include "ekf_test_helpers.hpp"
#include "support/finite_difference.hpp"
#include "util/geometry.hpp"

namespace {

using odometry::EKFImplementation;

constexpr int kTrail = 2;
// 20 entries before the trail plus 7 for each trail pose: 20 + 2 * 7 = 34. A trail quaternion
// starts 3 entries into its pose, here at 23 and 30.
constexpr int kDim = 34;
constexpr double kScale2 = 100.0 * 100.0;  // the default noiseScale, squared

// Which quaternions are rescaled to unit length after the update: none, the current one at entries
// 6 to 9, or that one and those of the trail.
enum class Normalization { NONE, CURRENT, ALL };

// One pseudo-measurement: the operation under test, and the measurement it stands for,
// written from its definition: h(x), z, the unscaled noise variance, and what the
// operation does after the update.
struct PseudoMeasurement {
  std::string name;
  std::function<void(EKFImplementation &)> apply;
  std::function<Eigen::VectorXd(const Eigen::VectorXd &)> h;
  Eigen::VectorXd z;
  // Variance of each component of z before scaling; reference() multiplies it by kScale2, just as
  // it does P0.
  double variance;
  Normalization normalization;
  // Set where the covariance must equal its transpose bit for bit; the other cases are only
  // compared within a tolerance.
  bool symmetrized;
};

class EkfPseudoMeasurement : public ::testing::Test {
 protected:
  EkfPseudoMeasurement() {
    // The horizontal speed is 1.0, well away from zero, so the speed measurement has a usable
    // derivative at x0.
    x0.segment<3>(3) << 0.8, -0.6, 0.3;
    ekf.setState(x0);
    ekf.setCovariance(kScale2 * P0);
  }

  // The update with a numerically differentiated measurement function.
  ekftest::KalmanResult reference(const PseudoMeasurement &c) const {
    // The Jacobian is taken at x0, the state before the update, where the innovation z - h(x0) is
    // evaluated too.
    const Eigen::MatrixXd H = testsupport::numericalJacobian(c.h, x0);
    const Eigen::Index m = c.z.size();
    ekftest::KalmanResult result = ekftest::textbookUpdate(
        x0, kScale2 * P0, H, c.z - c.h(x0), c.variance * kScale2 * Eigen::MatrixXd::Identity(m, m));
    // Rescaling follows the textbook step and touches the state alone; the expected covariance
    // stays as the update left it.
    if (c.normalization != Normalization::NONE) result.state.segment<4>(6).normalize();
    if (c.normalization == Normalization::ALL) {
      for (int i = 0; i < kTrail; ++i) result.state.segment<4>(23 + 7 * i).normalize();
    }
    return result;
  }

  // Members are initialized in this order: ekf needs parameters, and x0 and P0 draw from rng in
  // turn. Reordering them would change the random values or read a member before it is
  // constructed.
  Parameters parameters = ekftest::parametersWithTrail(kTrail);
  EKFImplementation ekf{parameters};
  std::mt19937 rng{31};
  Eigen::VectorXd x0 = ekftest::randomState(kDim, kTrail, rng);
  Eigen::MatrixXd P0 = ekftest::randomCovariance(kDim, 1e-3, rng);
};

TEST_F(EkfPseudoMeasurement, EachUpdateMatchesItsMeasurementModel) {
  const Eigen::Vector3d gyro(0.02, -0.01, 0.03), gnss(1.0, -2.0, 0.5), meanAcc(0.4, -0.3, 9.7);
  const Eigen::Vector4d q = ekftest::randomUnitQuaternion(rng);
  const Eigen::Vector3d gravity(0, 0, -parameters.odometry.gravity);
  const double relativeTime = 2.0;
  const std::vector<PseudoMeasurement> cases = {
      {"zero velocity", [](EKFImplementation &f) { f.updateZupt(1e-3); },
       [](const Eigen::VectorXd &x) -> Eigen::VectorXd { return x.segment<3>(3); },
       Eigen::Vector3d::Zero(), 1e-3, Normalization::CURRENT, false},
      {"decaying zero velocity",
       [&](EKFImplementation &f) {
         // With relative time 2.0 the expected variance becomes initZuptR * exp(1).
         f.relativeTime = relativeTime;
         f.updateDecayingZupt();
       },
       [](const Eigen::VectorXd &x) -> Eigen::VectorXd { return x.segment<3>(3); },
       Eigen::Vector3d::Zero(), parameters.odometry.initZuptR *std::exp(0.5 * relativeTime),
       Normalization::CURRENT, false},
      {"rotation", [&](EKFImplementation &f) { f.updateRotationZupt(gyro, 1e-4); },
       [](const Eigen::VectorXd &x) -> Eigen::VectorXd { return x.segment<3>(10); }, gyro, 1e-4,
       Normalization::CURRENT, false},
      {"pseudo-velocity", [](EKFImplementation &f) { f.updatePseudoVelocity(0.3, 1e-3); },
       [](const Eigen::VectorXd &x) -> Eigen::VectorXd {
         // At x0 this gives 1.0, so the innovation is 0.3 - 1.0 = -0.7.
         return Eigen::VectorXd::Constant(1, x.segment<2>(3).norm());
       },
       Eigen::VectorXd::Constant(1, 0.3), 1e-3, Normalization::CURRENT, false},
      {"position", [&](EKFImplementation &f) { f.updatePosition(gnss, 0.5); },
       [](const Eigen::VectorXd &x) -> Eigen::VectorXd { return x.segment<3>(0); }, gnss, 0.5,
       Normalization::CURRENT, true},
      {"zero altitude", [](EKFImplementation &f) { f.updateZeroAltitude(0.2); },
       [](const Eigen::VectorXd &x) -> Eigen::VectorXd { return x.segment<1>(2); },
       Eigen::VectorXd::Zero(1), 0.2, Normalization::CURRENT, true},
      {"orientation", [&](EKFImplementation &f) { f.updateOrientation(q, 1e-3); },
       [](const Eigen::VectorXd &x) -> Eigen::VectorXd { return x.segment<4>(6); }, q, 1e-3,
       Normalization::ALL, true},
      {"stationary release",
       [&](EKFImplementation &f) { f.updateStationaryRelease(meanAcc, 1e-2); },
       [&](const Eigen::VectorXd &x) -> Eigen::VectorXd {
         // A resting accelerometer reads -R(q) g once corrected.
         const Eigen::Matrix3d R = util::quaternionToRotationMatrix(x.segment<4>(6));
         // A reading a is corrected to factor * a - offset, with the offset at entries 13 to 15
         // and the factor at 16 to 18. Setting that equal to -R g and moving all to one side gives
         // this expression, which is why z is zero.
         return x.segment<3>(13) - x.segment<3>(16).cwiseProduct(meanAcc) - R * gravity;
       },
       Eigen::Vector3d::Zero(), 1e-2, Normalization::NONE, false},
  };
  for (const PseudoMeasurement &c : cases) {
    // A fresh copy per case, because reference() starts from x0 and P0 every time.
    EKFImplementation filter(ekf);
    c.apply(filter);
    const ekftest::KalmanResult expected = reference(c);
    EXPECT_TRUE(filter.getState().isApprox(expected.state, 1e-8)) << c.name;
    EXPECT_TRUE(filter.getCovariance().isApprox(expected.covariance, 1e-8)) << c.name;
    // An operation that skipped its update would leave a difference of 0 and fail here.
    EXPECT_GT(ekftest::maxAbs(filter.getState() - x0), 1e-6) << c.name;
    const Eigen::MatrixXd &P = filter.getCovariance();
    if (c.symmetrized) {
      EXPECT_EQ(P, P.transpose()) << c.name;
    }
  }
}

TEST_F(EkfPseudoMeasurement, DecayingZeroVelocitySchedule) {
  // Whether a call at this relative time updates the filter.
  const auto updatesAt = [&](double t) {
    // The covariance tells whether an update ran, since it shrinks even when the innovation is
    // zero. It is copied by value so that the call cannot change what it is compared with.
    const Eigen::MatrixXd before = ekf.getCovariance();
    ekf.relativeTime = t;
    ekf.updateDecayingZupt();
    return ekf.getCovariance() != before;
  };
  EXPECT_TRUE(updatesAt(0.0));  // the last time starts at -1
  EXPECT_FALSE(updatesAt(0.05));
  EXPECT_TRUE(updatesAt(0.1));
  // A gap of 0.15 since the last update is enough here, while at 60.2 a gap of 0.2 is not.
  EXPECT_TRUE(updatesAt(0.25));
  EXPECT_TRUE(updatesAt(60.0));
  EXPECT_FALSE(updatesAt(60.2));

  EKFImplementation stopped(ekf);
  stopped.updateZupt(1e-3);
  const Eigen::MatrixXd afterZupt = stopped.getCovariance();
  stopped.relativeTime = 1.0;
  stopped.updateDecayingZupt();
  EXPECT_EQ(stopped.getCovariance(), afterZupt);
}

TEST_F(EkfPseudoMeasurement, PseudoVelocityNeedsADirection) {
  Eigen::VectorXd x = x0;
  // The derivative of the speed is v / |v|, which has no stable direction this close to zero, so
  // the state must stay exactly as it was.
  x.segment<3>(3) << 6e-8, 8e-8, 1.0;  // horizontal speed exactly 1e-7
  ekf.setState(x);
  ekf.updatePseudoVelocity(0.0, 1e-3);
  EXPECT_EQ(ekf.getState(), x);

  // With uncorrelated entries a zero target shrinks the horizontal velocity along its
  // direction and leaves the vertical one alone.
  const Eigen::VectorXd variances = Eigen::VectorXd::Constant(kDim, kScale2);
  ekf.setCovariance(Eigen::MatrixXd(variances.asDiagonal()));
  x.segment<3>(3) << 3.0, 4.0, 1.0;
  ekf.setState(x);
  ekf.updatePseudoVelocity(0.0, 1e-3);
  const Eigen::Vector3d v = ekf.getVelocity();
  EXPECT_LT(v.head<2>().norm(), 0.1);
  EXPECT_NEAR(v.x() / v.y(), 0.75, 1e-12);
  EXPECT_EQ(v.z(), 1.0);
}

TEST_F(EkfPseudoMeasurement, OrientationEqualToTheStateOnlyReducesItsVariance) {
  const Eigen::Vector4d q = ekf.getOrientation();
  // The innovation is zero, so only the covariance can move; the tolerance below leaves room for
  // rounding when the quaternion is rescaled.
  ekf.updateOrientation(q, 1e-3);
  EXPECT_TRUE(ekf.getOrientation().isApprox(q, 1e-15));
  EXPECT_LT(ekf.getCovariance().block(6, 6, 4, 4).trace(), kScale2 * P0.block(6, 6, 4, 4).trace());
}

TEST_F(EkfPseudoMeasurement, ReleaseWithAConsistentReadingChangesNothing) {
  const Eigen::Matrix3d M = util::quaternionToRotationMatrix(x0.segment<4>(6));
  const Eigen::Vector3d gravity(0, 0, -parameters.odometry.gravity);
  // Solves the stationary model offset - factor * a - R g = 0 for a, which makes the innovation
  // zero up to rounding.
  const Eigen::Vector3d meanAcc =
      (x0.segment<3>(13) - M * gravity).cwiseQuotient(x0.segment<3>(16));
  ekf.updateStationaryRelease(meanAcc, 1e-2);
  EXPECT_LT(ekftest::maxAbs(ekf.getState() - x0), 1e-14);
  EXPECT_LT(ekf.getCovariance().trace(), kScale2 * P0.trace());
}

TEST_F(EkfPseudoMeasurement, NonFiniteMeasurementsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One capture spans all five calls, so the search below asks for at least one warning; the exact
  // comparisons at the end cover every call.
  testing::internal::CaptureStderr();
  ekf.updatePosition(Eigen::Vector3d(nan, 0, 0), 1.0);
  ekf.updateRotationZupt(Eigen::Vector3d(0, std::numeric_limits<double>::infinity(), 0), 1e-4);
  ekf.updateOrientation(Eigen::Vector4d(1, 0, nan, 0), 1e-3);
  // Here the variance is the bad value, as this update takes no measured one.
  ekf.updateZupt(nan);
  ekf.updateStationaryRelease(Eigen::Vector3d(nan, 0, 9.8), 1e-2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("non-finite"), std::string::npos);
  EXPECT_EQ(ekf.getState(), x0);
  EXPECT_EQ(ekf.getCovariance(), kScale2 * P0);
}

// A negative variance would leave the covariance with negative eigenvalues.
TEST_F(EkfPseudoMeasurement, NegativeVariancesAreRefused) {
  ekf.setState(x0);
  const std::function<void(EKFImplementation &)> updates[] = {
      [](EKFImplementation &f) { f.updateZupt(-1e-6); },
      [](EKFImplementation &f) { f.updateRotationZupt(Eigen::Vector3d::Zero(), -1.0); },
      [](EKFImplementation &f) { f.updatePseudoVelocity(0.5, -1e-4); },
      [](EKFImplementation &f) { f.updatePosition(Eigen::Vector3d(1, 2, 3), -0.5); },
      [](EKFImplementation &f) { f.updateZeroAltitude(-2.0); },
      [](EKFImplementation &f) { f.updateOrientation(Eigen::Vector4d(1, 0, 0, 0), -1e-3); },
  };
  // The updates share one filter, so the comparisons after the loop hold only if each throw comes
  // before any change.
  for (const auto &update : updates) EXPECT_THROW(update(ekf), std::invalid_argument);
  EXPECT_EQ(ekf.getState(), x0);
  EXPECT_EQ(ekf.getCovariance(), kScale2 * P0);
  // Zero is the limit that is still allowed: the innovation covariance is then just the position
  // block of P.
  EXPECT_NO_THROW(ekf.updatePosition(Eigen::Vector3d(1, 2, 3), 0.0));  // an exact measurement
}

}  // namespace
