/*
 * Checks the inertial prediction step of the filter: how gyroscope and accelerometer readings move
 * the state, and how the covariance grows with them. The first sample sets the clock, and each
 * later one integrates over the time since the last accepted sample, so tests either send a sample
 * at time 0 or set the clock by hand. Results are compared with closed-form motion, numerical
 * derivatives, or a second filter started from the same state. The stationary flag takes effect at
 * the next prediction, with one update on entry, bias-only steps while it lasts, and another
 * update on release. Samples that cannot be used must leave state, covariance and clock alone.
 */
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <Eigen/Eigenvalues>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_implementation.hpp"
#include "ekf_test_helpers.hpp"
#include "support/finite_difference.hpp"
#include "util/geometry.hpp"

namespace {

using odometry::EKF;
using odometry::EKFImplementation;

// Must equal the gravity the filter subtracts: the test at rest expects a velocity of exactly
// zero.
constexpr double kGravity = 9.819;

// No process noise and no bias reversion: the state follows the readings exactly.
Parameters noiselessParameters(int trailLength) {
  Parameters parameters = ekftest::parametersWithTrail(trailLength);
  OdometryParameters &o = parameters.odometry;
  o.noiseProcessAcc = o.noiseProcessGyro = o.noiseProcessBAA = o.noiseProcessBGA = 0.0;
  return parameters;
}

// Runs n predictions of step dt after a first sample at time 0.
void runConstant(EKF &ekf, const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc, int n,
                 double dt) {
  // The loop makes n + 1 calls because the one at time 0 sets the clock without integrating. Times
  // are computed as k * dt, so rounding does not build up over the run.
  for (int k = 0; k <= n; ++k) ekf.predict(gyro, acc, k * dt);
}

TEST(EkfPrediction, ConstantRotationGivesTheAnalyticQuaternion) {
  const Parameters parameters = noiselessParameters(1);
  const int n = 100;
  const double dt = 0.01;
  // The rates cover a single axis, a general axis, an angle close to zero, where a division by the
  // angle would be delicate, and a fast spin of about 25.5 rad, or four turns.
  for (const Eigen::Vector3d &omega :
       {Eigen::Vector3d(0, 0, 1.3), Eigen::Vector3d(0.3, -0.7, 0.2), Eigen::Vector3d(1e-9, 0, 2e-9),
        Eigen::Vector3d(-15, 20, 5)}) {
    const auto ekf = EKF::build(parameters);
    runConstant(*ekf, omega, Eigen::Vector3d(0, 0, kGravity), n, dt);
    // A world-to-IMU quaternion obeys dq/dt = -1/2 (0, omega) q.
    const double angle = omega.norm() * n * dt;
    Eigen::Vector4d expected;
    expected << std::cos(angle / 2), -std::sin(angle / 2) * omega.normalized();
    // The sign counts too: a quaternion and its negative describe the same rotation but would not
    // pass. For 1.3 rad/s over 100 * 0.01 = 1 s, the expected value is (cos 0.65, 0, 0, -sin
    // 0.65).
    EXPECT_TRUE(ekf->getOrientation().isApprox(expected, 1e-12))
        << omega.transpose() << "\n"
        << ekf->getOrientation().transpose();
    EXPECT_NEAR(ekf->getOrientation().norm(), 1.0, 1e-14);
  }
}

TEST(EkfPrediction, AtRestTheGravityReadingKeepsTheVelocityZero) {
  const Parameters parameters = noiselessParameters(1);
  const auto level = EKF::build(parameters);
  runConstant(*level, Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, kGravity), 50, 0.01);
  // In the level pose the reading cancels gravity without any rounding, so exact zeros are
  // required; the tilted cases below pass through a rotation and get a small tolerance.
  EXPECT_EQ(level->getVelocity(), Eigen::Vector3d::Zero());
  EXPECT_EQ(level->getPosition(), Eigen::Vector3d::Zero());

  // Started from the reading itself, a tilted rig stays at rest too.
  for (const Eigen::Vector3d &direction :
       {Eigen::Vector3d(1, 0, 0), Eigen::Vector3d(0.3, -0.5, 0.8),
        Eigen::Vector3d(0.1, 0.2, -1.0)}) {
    // The direction is normalised so that the reading has exactly the length of gravity; any other
    // length would leave a real acceleration.
    const Eigen::Vector3d acc = kGravity * direction.normalized();
    const auto ekf = EKF::build(parameters);
    // The orientation must be set before the first prediction, or the tilted reading would be
    // integrated as motion of a level rig.
    ekf->initializeOrientation(acc);
    runConstant(*ekf, Eigen::Vector3d::Zero(), acc, 50, 0.01);
    EXPECT_LT(ekf->getVelocity().norm(), 1e-13) << direction.transpose();
    EXPECT_LT(ekf->getPosition().norm(), 1e-14) << direction.transpose();
  }
}

TEST(EkfPrediction, ConstantAccelerationIntegratesInTheFilterOrder) {
  const Parameters parameters = noiselessParameters(1);
  const auto ekf = EKF::build(parameters);
  const Eigen::Vector3d a(0.5, -1.25, 2.0);
  const int n = 40;
  const double dt = 0.25;
  runConstant(*ekf, Eigen::Vector3d::Zero(), a + Eigen::Vector3d(0, 0, kGravity), n, dt);
  // The position advances with the velocity before each step.
  EXPECT_TRUE(ekf->getVelocity().isApprox(n * dt * a, 1e-13));
  // With 40 steps of 0.25 s the velocity is 10 a, and the position is 0.0625 * 780 = 48.75 a. The
  // continuous formula would give 50 a, so the test tells the two integration orders apart.
  EXPECT_TRUE(ekf->getPosition().isApprox(dt * dt * n * (n - 1) / 2.0 * a, 1e-13));
}

TEST(EkfPrediction, ClockHandling) {
  const Parameters parameters = ekftest::parametersWithTrail(1);
  const Eigen::Vector3d gyro(0.1, 0.2, 0.3), acc(1, 2, 3);
  // Left without any sample, as the reference for the state and covariance of an untouched filter.
  const auto fresh = EKF::build(parameters);

  // The first sample only sets the clock.
  const auto ekf = EKF::build(parameters);
  ekf->predict(gyro, acc, 5.0);
  EXPECT_EQ(ekf->getState(), fresh->getState());
  EXPECT_EQ(ekf->getCovariance(), fresh->getCovariance());
  double t = 0.0;
  ASSERT_TRUE(ekf->getTime(t));
  EXPECT_EQ(t, 5.0);

  // A repeated time, an older sample and non-finite samples change nothing.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ekf->predict(gyro, acc, 5.1);
  // The clone keeps the clock as well as the state, so it can later take the 5.2 sample on its own
  // as a reference.
  const auto before = ekf->clone();
  ekf->predict(gyro, acc, 5.1);
  ekf->predict(gyro, acc, 5.05);
  ekf->predict(gyro, acc, nan);
  // These samples carry a newer time, so the clock check below also shows that a rejected reading
  // does not move the time forward.
  ekf->predict(Eigen::Vector3d(nan, 0, 0), acc, 5.2);
  ekf->predict(gyro, Eigen::Vector3d(0, std::numeric_limits<double>::infinity(), 0), 5.2);
  EXPECT_EQ(ekf->getState(), before->getState());
  EXPECT_EQ(ekf->getCovariance(), before->getCovariance());
  ASSERT_TRUE(ekf->getTime(t));
  EXPECT_EQ(t, 5.1);

  // The next sample integrates from the newest time only once.
  ekf->predict(gyro, acc, 5.2);
  // The clone saw none of the ignored samples. Equal states mean that both filters integrated one
  // step from 5.1 to 5.2.
  before->predict(gyro, acc, 5.2);
  EXPECT_EQ(ekf->getState(), before->getState());
}

// Core state after one prediction from x with the given readings.
Eigen::VectorXd propagate(const EKF &base, const Eigen::VectorXd &x, const Eigen::Vector3d &gyro,
                          const Eigen::Vector3d &acc, double dt) {
  // Works on a clone, so the base can be reused for every perturbed input of the numerical
  // derivative.
  const auto ekf = base.clone();
  ekf->setState(x);
  // Without a set clock the prediction would take this sample as the first one and return x
  // unchanged.
  ekf->setTime(0.0);
  ekf->predict(gyro, acc, dt);
  return ekf->getState().head<20>();
}

TEST(EkfPrediction, TransitionMatchesFiniteDifferences) {
  Parameters parameters = ekftest::parametersWithTrail(0);
  // Without bias reversion F's unit bias diagonal is exact.
  parameters.odometry.noiseProcessBAARev = parameters.odometry.noiseProcessBGARev = 0.0;
  parameters.odometry.noiseProcessBGA = 1e-4;
  const auto base = EKF::build(parameters);
  std::mt19937 rng(11);
  const double dt = 0.01;
  const Eigen::Vector3d gyro(0.4, -0.9, 0.6), acc(1.5, -2.0, 9.0);
  for (int trial = 0; trial < 3; ++trial) {
    const Eigen::VectorXd x0 = ekftest::randomState(20, 0, rng);
    const auto ekf = base->clone();
    ekf->setState(x0);
    ekf->setTime(0.0);
    ekf->predict(gyro, acc, dt);
    // The transition is read after the prediction because that call fills it in for its own step.
    const Eigen::MatrixXd F = ekf->getStateTransition();
    const Eigen::MatrixXd numeric = testsupport::numericalJacobian(
        [&](const Eigen::VectorXd &x) { return propagate(*base, x, gyro, acc, dt); }, x0);

    // The gyroscope-bias columns of the velocity and the quaternion use a first-order
    // derivative of the matrix exponential and the chain rule through the old quaternion:
    // exact up to O(dt |omega|) relative.
    Eigen::MatrixXd exactAnalytic = F, exactNumeric = numeric;
    // Rows 3 to 9 are velocity and quaternion, columns 10 to 12 the gyroscope bias. Clearing the
    // block in both matrices lets the rest be held to the tight tolerance.
    exactAnalytic.block(3, 10, 7, 3).setZero();
    exactNumeric.block(3, 10, 7, 3).setZero();
    EXPECT_TRUE(testsupport::jacobiansAgree(exactAnalytic, exactNumeric, 1e-6));

    // The rate the filter integrates is the reading minus the bias, so the error bound depends on
    // the drawn bias too.
    const double omega = (gyro - x0.segment<3>(10)).norm();
    const Eigen::MatrixXd approximate = numeric.block(3, 10, 7, 3);
    const double tolerance = 2.0 * dt * omega * ekftest::maxAbs(approximate);
    EXPECT_LT(ekftest::maxAbs(F.block(3, 10, 7, 3) - approximate), tolerance);
    // Keeps the check above meaningful: the largest entry must be over ten times the tolerance, so
    // a block of zeros could not pass. With dt = 0.01 this holds for rates below 1 / (20 * 0.01) =
    // 5 rad/s.
    EXPECT_GT(ekftest::maxAbs(approximate), 10.0 * tolerance);
  }
}

TEST(EkfPrediction, NoiseJacobianMatchesFiniteDifferencesOfTheReadings) {
  const Parameters parameters = ekftest::parametersWithTrail(0);
  EKFImplementation base(parameters);
  std::mt19937 rng(12);
  Eigen::VectorXd x0 = ekftest::randomState(20, 0, rng);
  x0.segment<3>(16).setOnes();  // G uses the raw reading's noise without the scale
  const double dt = 0.01;
  const Eigen::Vector3d gyro(0.4, -0.9, 0.6), acc(1.5, -2.0, 9.0);
  // A copy takes the step, so the base stays unpredicted for the numerical derivative below.
  EKFImplementation ekf(base);
  ekf.setState(x0);
  ekf.setTime(0.0);
  ekf.predict(gyro, acc, dt);

  Eigen::VectorXd readings(6);
  // Accelerometer first, as in the columns of the noise Jacobian: 0 to 2 for the accelerometer, 3
  // to 5 for the gyroscope.
  readings << acc, gyro;
  const Eigen::MatrixXd numeric = testsupport::numericalJacobian(
      [&](const Eigen::VectorXd &r) -> Eigen::VectorXd {
        // The helper takes the gyroscope first, hence tail before head. The seven entries from
        // index 3 are the velocity and the quaternion.
        return propagate(base, x0, r.tail<3>(), r.head<3>(), dt).segment<7>(3);
      },
      readings);
  const Eigen::MatrixXd analytic = ekf.noiseJacobian.block(3, 0, 7, 6);
  EXPECT_TRUE(testsupport::jacobiansAgree(analytic.leftCols(3), numeric.leftCols(3), 1e-6));
  const double omega = (gyro - x0.segment<3>(10)).norm();
  // The gyroscope columns share the first-order derivative of the bias columns, so they get the
  // same relative bound of 2 dt |omega|; the accelerometer columns above are held to 1e-6.
  EXPECT_LT(ekftest::maxAbs(analytic.rightCols(3) - numeric.rightCols(3)),
            2.0 * dt * omega * ekftest::maxAbs(numeric.rightCols(3)));
  // The bias random walks enter their own blocks.
  EXPECT_EQ(Eigen::MatrixXd(ekf.noiseJacobian.block(10, 6, 6, 6)), Eigen::MatrixXd::Identity(6, 6));
}

TEST(EkfPrediction, CovarianceBlocks) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  EKFImplementation ekf(parameters);
  std::mt19937 rng(13);
  // 34 is the 20 core entries plus two trail poses of 7.
  ekf.setState(ekftest::randomState(34, 2, rng));
  const Eigen::MatrixXd P = ekftest::randomCovariance(34, 1.0, rng);
  ekf.setCovariance(P);
  ekf.setTime(0.0);
  ekf.predict(Eigen::Vector3d(0.4, -0.9, 0.6), Eigen::Vector3d(1.5, -2.0, 9.0), 0.01);

  // The covariance from before the step is kept in P, while the matrices are read afterwards, so
  // both belong to the same step.
  const Eigen::MatrixXd F = ekf.getStateTransition().topLeftCorner(20, 20);
  const Eigen::MatrixXd G = ekf.noiseJacobian;
  const Eigen::MatrixXd Q = ekf.processNoise;
  const Eigen::MatrixXd &next = ekf.getCovariance();
  // Only the core moves, so F acts on both sides of the core block and on one side of the cross
  // blocks. The block among trail poses must stay identical.
  const Eigen::MatrixXd core = F * P.topLeftCorner(20, 20) * F.transpose() + G * Q * G.transpose();
  EXPECT_TRUE(next.topLeftCorner(20, 20).isApprox(core, 1e-13));
  EXPECT_TRUE(
      next.bottomLeftCorner(14, 20).isApprox(P.bottomLeftCorner(14, 20) * F.transpose(), 1e-13));
  EXPECT_TRUE(next.topRightCorner(20, 14).isApprox(F * P.topRightCorner(20, 14), 1e-13));
  EXPECT_EQ(next.bottomRightCorner(14, 14), P.bottomRightCorner(14, 14));
}

// Readings that stand in for ones set aside widen the noise of their own step, in the units of
// the readings, and of no later one: the state moves as with predict.
TEST(EkfPrediction, UncertainReadingsWidenTheNoiseOfTheirStepAlone) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const Eigen::Vector3d gyro(0.4, -0.9, 0.6), acc(1.5, -2.0, 9.0);
  // Two different values, so that swapping the accelerometer and the gyroscope variance would be
  // noticed.
  const double gyroVariance = 4.0, accVariance = 9.0;
  std::mt19937 rng(13);
  const Eigen::VectorXd x = ekftest::randomState(34, 2, rng);
  const Eigen::MatrixXd P = ekftest::randomCovariance(34, 1.0, rng);
  EKFImplementation plain(parameters), uncertain(parameters);
  // Both filters get the same state, covariance and clock, so a difference after the step can come
  // from the added variance alone.
  for (EKFImplementation *ekf : {&plain, &uncertain}) {
    ekf->setState(x);
    ekf->setCovariance(P);
    ekf->setTime(0.0);
  }
  plain.predict(gyro, acc, 0.01);
  uncertain.predictUncertain(gyro, acc, 0.01, gyroVariance, accVariance);
  EXPECT_EQ(uncertain.getState(), plain.getState());
  EKFImplementation::Matrix12d widened = Eigen::Matrix<double, 12, 12>::Zero();
  // The noise vector has the accelerometer at 0 to 2 and the gyroscope at 3 to 5, the reverse of
  // the argument order. The bias-walk entries stay at zero.
  widened.diagonal().head<3>().setConstant(accVariance);
  widened.diagonal().segment<3>(3).setConstant(gyroVariance);
  const Eigen::MatrixXd G = plain.noiseJacobian;
  const Eigen::MatrixXd added = uncertain.getCovariance() - plain.getCovariance();
  // The tolerance is looser than for a direct product because the added part is a difference of
  // two computed covariances and loses digits.
  EXPECT_TRUE(added.topLeftCorner(20, 20).isApprox(G * widened * G.transpose(), 1e-9));
  EXPECT_EQ(Eigen::MatrixXd(added.bottomRightCorner(14, 14)), Eigen::MatrixXd::Zero(14, 14));
  // The extra variance must not stay in the stored noise, or later steps would be widened as well.
  EXPECT_EQ(uncertain.processNoise, plain.processNoise);
  // The next step is an ordinary one again.
  plain.predict(gyro, acc, 0.02);
  uncertain.predict(gyro, acc, 0.02);
  EXPECT_EQ(uncertain.getState(), plain.getState());
  EXPECT_EQ(uncertain.processNoise, plain.processNoise);

  for (const double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
    // Each bad value is tried in both positions, with a valid zero in the other, so each argument
    // has to be checked on its own.
    EXPECT_THROW(uncertain.predictUncertain(gyro, acc, 0.03, bad, 0.0), std::invalid_argument);
    EXPECT_THROW(uncertain.predictUncertain(gyro, acc, 0.03, 0.0, bad), std::invalid_argument);
  }
}

// Accelerometer-bias variance added by one bias-only step of dt.
double biasVarianceGrowth(const Parameters &parameters, double dt) {
  const auto ekf = EKF::build(parameters);
  ekf->setTime(0.0);
  ekf->setStationary(true);
  // The first stationary prediction also runs the entry updates, which change the covariance. It
  // is done before the starting variance is read, so the difference holds the random walk alone.
  ekf->predict(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, kGravity), 0.01);  // entry
  // Index 13 is the first accelerometer-bias entry.
  const double before = ekf->getCovariance()(13, 13);
  ekf->predict(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, kGravity), 0.01 + dt);
  return ekf->getCovariance()(13, 13) - before;
}

TEST(EkfPrediction, BiasRandomWalkScalesWithTheTimeStep) {
  Parameters parameters = ekftest::parametersWithTrail(0);
  parameters.odometry.noiseScale = 10.0;
  parameters.odometry.noiseProcessBAA = 0.02;
  parameters.odometry.noiseProcessBAARev = 0.1;
  // The variance rate is the noise squared times the scale squared: 0.0004 * 100 = 0.04.
  const double sigma2 = 0.02 * 0.02 * 100.0;
  for (const double dt : {0.005, 0.5}) {
    // A walk that reverts at rate theta gains sigma^2 (1 - exp(-2 theta dt)) / (2 theta). With
    // theta = 0.1 and dt = 0.5 that is about 0.01903, against 0.02 without reversion.
    EXPECT_NEAR(biasVarianceGrowth(parameters, dt), sigma2 * (1 - std::exp(-0.2 * dt)) / 0.2, 1e-15)
        << dt;
  }
  // Without reversion: the limit of the reverting walk, sigma^2 dt, not sigma^2 per sample.
  parameters.odometry.noiseProcessBAARev = 0.0;
  for (const double dt : {0.005, 0.5}) {
    EXPECT_NEAR(biasVarianceGrowth(parameters, dt), sigma2 * dt, 1e-15) << dt;
  }
  // The gyroscope walk is off by default: that block stays zero.
  const Parameters defaults = ekftest::parametersWithTrail(0);
  EKFImplementation ekf(defaults);
  runConstant(ekf, Eigen::Vector3d(0.1, 0, 0), Eigen::Vector3d(0, 0, kGravity), 3, 0.01);
  // Noise entries 6 to 8 drive the gyroscope bias and 9 to 11 the accelerometer bias.
  EXPECT_EQ(Eigen::MatrixXd(ekf.processNoise.block(6, 6, 3, 3)), Eigen::MatrixXd::Zero(3, 3));
  EXPECT_GT(ekf.processNoise(9, 9), 0.0);
}

TEST(EkfPrediction, StationaryEntryStopsTheRigAndThenOnlyTheBiasesGrow) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const auto ekf = EKF::build(parameters);
  Eigen::VectorXd x = ekf->getState();
  // A non-zero velocity gives the entry update something to stop; a new filter has none.
  x.segment<3>(3) << 0.5, -0.2, 0.1;
  ekf->setState(x);
  ekf->setTime(0.0);
  const Eigen::Vector3d gyro(0.01, -0.02, 0.005), acc(0.1, 0.2, kGravity);

  ekf->setStationary(true);
  ekf->predict(gyro, acc, 0.01);
  // The velocity is pulled to nearly zero by an update and not assigned, hence a bound relative to
  // the starting speed.
  EXPECT_LT(ekf->getVelocity().norm(), 1e-4 * x.segment<3>(3).norm());
  // The rotation update takes the reading as a measurement of the gyroscope bias.
  EXPECT_LT((ekf->getGyroBias() - gyro).norm(), 0.6 * gyro.norm());

  std::mt19937 rng(14);
  // A full random covariance replaces the one left by the entry step, so an unwanted coupling
  // between any two blocks would show in the growth below.
  ekf->setCovariance(ekftest::randomCovariance(34, 1.0, rng));
  const Eigen::VectorXd stateBefore = ekf->getState();
  const Eigen::MatrixXd covarianceBefore = ekf->getCovariance();
  ekf->predict(gyro, acc, 0.02);
  // A bias-only step ignores the readings, so the state must match exactly although gyroscope and
  // accelerometer report motion.
  EXPECT_EQ(ekf->getState(), stateBefore);
  Eigen::MatrixXd growth = ekf->getCovariance() - covarianceBefore;
  EXPECT_GT(growth(13, 13), 0.0);
  growth.block(13, 13, 3, 3).setZero();  // the accelerometer walk; the gyroscope walk is off
  // With the accelerometer-bias block cleared, every other entry must be exactly zero, cross terms
  // between the biases and the trail included.
  EXPECT_EQ(growth, Eigen::MatrixXd::Zero(34, 34));
}

TEST(EkfPrediction, RotationUpdatesOnlyWithAPositiveNoise) {
  Parameters parameters = ekftest::parametersWithTrail(0);
  // A value of zero switches the rotation update off. The same gyroscope reading moves the bias in
  // the test above, but here it must stay at zero.
  parameters.odometry.imuStationaryRotationZuptR = 0.0;
  const auto ekf = EKF::build(parameters);
  ekf->setTime(0.0);
  ekf->setStationary(true);
  ekf->predict(Eigen::Vector3d(0.01, -0.02, 0.005), Eigen::Vector3d(0, 0, kGravity), 0.01);
  EXPECT_EQ(ekf->getGyroBias(), Eigen::Vector3d::Zero());
}

TEST(EkfPrediction, ReleaseUpdateUsesTimeDecayedAverages) {
  Parameters parameters = ekftest::parametersWithTrail(0);
  parameters.odometry.noiseProcessBGARev = 2.0;
  EKFImplementation ekf(parameters);
  ekf.setTime(0.0);
  ekf.setStationary(true);
  const double dt = 0.1;
  const Eigen::Vector3d gyro(0.01, 0, 0);
  const Eigen::Vector3d tilted = kGravity * Eigen::Vector3d(0.05, -0.03, 1.0).normalized();
  Eigen::Vector3d weightedSum = Eigen::Vector3d::Zero();
  double weight = 0.0;
  const int n = 5;
  for (int k = 1; k <= n; ++k) {
    // The last reading alone is tilted, so the mean depends on the weights and a plain average
    // would give another direction.
    const Eigen::Vector3d acc = k == n ? tilted : Eigen::Vector3d(0, 0, kGravity);
    ekf.predict(gyro, acc, k * dt);
    // A reading taken s before the end weighs exp(-theta s) relative to the last one.
    const double w = dt * std::exp(-2.0 * (n - k + 1) * dt);
    // The last reading has decayed over one step too: its weight is 0.1 * exp(-0.2), about 0.082,
    // and the first one's is 0.1 * exp(-1), about 0.037.
    weightedSum += w * acc;
    weight += w;
  }
  EXPECT_NEAR(ekf.stationaryWeight, weight, 1e-15);
  EXPECT_TRUE((ekf.stationaryAccSum / ekf.stationaryWeight).isApprox(weightedSum / weight, 1e-14));

  // Leaving the stationary state applies the gravity-direction update with that mean,
  // which tilts the orientation towards the mean reading.
  const Eigen::Vector3d mean = weightedSum / weight;
  // Rotates the world's up axis into the IMU frame and crosses it with the mean direction; for
  // unit vectors the length is the sine of the angle between them.
  const auto tiltError = [&]() {
    const Eigen::Matrix3d R = util::quaternionToRotationMatrix(ekf.getOrientation());
    return (R * Eigen::Vector3d(0, 0, 1)).cross(mean.normalized()).norm();
  };
  // Measured before the flag is cleared, since the update runs inside the next prediction and not
  // in the setter.
  const double errorBefore = tiltError();
  ekf.setStationary(false);
  ekf.predict(gyro, mean, (n + 1) * dt);
  // The release update has to remove at least half of the tilt error; the exact amount depends on
  // the noise settings.
  EXPECT_LT(tiltError(), 0.5 * errorBefore);
  EXPECT_NEAR(ekf.getOrientation().norm(), 1.0, 1e-12);
}

// The build refuses the combination; the check stays for a record changed after the build
// (the filter reads these settings at each prediction).
TEST(EkfPredictionDeathTest, ReleaseUpdateWithoutBiasOnlyPropagationIsFatal) {
  Parameters parameters = ekftest::parametersWithTrail(0);
  const auto ekf = EKF::build(parameters);
  // The filter refers to the caller's record and not to a copy, so this change reaches the filter
  // already built.
  parameters.odometry.imuStationaryBiasOnlyPropagation = false;
  ekf->setTime(0.0);
  ekf->setStationary(true);
  EXPECT_DEATH(ekf->predict(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, kGravity), 0.01),
               "^Quilvane ERROR: src/odometry/ekf:355\n");
}

// Finite readings that overflow the state or covariance: the prediction is refused whole,
// the clock included, with one warning per filter; the next sensible sample goes through.
TEST(EkfPrediction, PredictionsThatWouldOverflowAreRefused) {
  struct Case {
    const char *name;
    Eigen::Vector3d acc;
    double t;
  };
  // One case overflows through the time step, the other through the reading itself. All the inputs
  // are finite, so a check of the inputs alone would let them pass.
  const Case cases[] = {
      {"a sample ages after the previous one", Eigen::Vector3d(0, 0, kGravity), 1e300},
      {"a reading beyond any sensor", Eigen::Vector3d(1e300, 0, 0), 0.02},
  };
  for (const Case &c : cases) {
    Parameters parameters = ekftest::parametersWithTrail(2);
    // Adds a landmark, so the refusal is tested on a state with core, trail and map.
    parameters.odometry.hybridMapSize = 1;
    const auto ekf = EKF::build(parameters);
    ekf->predict(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, kGravity), 0.0);
    // The second sample makes a real step, so the saved transition comes from an accepted
    // prediction and a refused one that overwrote it would be noticed.
    ekf->predict(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, kGravity), 0.01);
    const Eigen::VectorXd x = ekf->getState();
    const Eigen::MatrixXd P = ekf->getCovariance();
    const Eigen::MatrixXd F = ekf->getStateTransition();

    testing::internal::CaptureStderr();
    ekf->predict(Eigen::Vector3d::Zero(), c.acc, c.t);
    // A second refused sample shows that the warning is printed once: the whole captured text must
    // equal a single message.
    ekf->predict(Eigen::Vector3d::Zero(), c.acc, 2 * c.t);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Quilvane WARN: EKF: prediction refused, it would make the state or covariance "
              "non-finite\n")
        << c.name;
    EXPECT_EQ(ekf->getState(), x) << c.name;
    EXPECT_EQ(ekf->getCovariance(), P) << c.name;
    EXPECT_EQ(ekf->getStateTransition(), F) << c.name;
    double t = 0;
    ASSERT_TRUE(ekf->getTime(t));
    // If a refused sample had moved the clock to 1e300 or 0.04, the sample at 0.03 below would
    // count as old and be ignored.
    EXPECT_EQ(t, 0.01) << c.name;

    ekf->predict(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, kGravity), 0.03);
    EXPECT_TRUE(ekf->getTime(t));
    EXPECT_EQ(t, 0.03) << c.name;
    // A changed covariance proves that the sample was integrated and not skipped.
    EXPECT_NE(ekf->getCovariance(), P) << c.name;
    EXPECT_TRUE(ekf->getCovariance().allFinite()) << c.name;
  }

}

TEST(EkfPrediction, LongRandomSequenceKeepsTheCovarianceSymmetricAndPositive) {
  const Parameters parameters = ekftest::parametersWithTrail(3);
  const auto ekf = EKF::build(parameters);
  std::mt19937 rng(15);
  std::normal_distribution<double> normal;
  // Uneven steps of 2 to 10 ms, so no result relies on a constant rate.
  std::uniform_real_distribution<double> step(0.002, 0.01);
  ekf->initializeOrientation(Eigen::Vector3d(0, 0, kGravity));
  double t = 0.0;
  for (int k = 0; k < 1500; ++k) {
    const Eigen::Vector3d gyro(0.5 * normal(rng), 0.5 * normal(rng), 0.5 * normal(rng));
    const Eigen::Vector3d acc(normal(rng), normal(rng), kGravity + normal(rng));
    // The last 50 of every 300 samples are stationary, so 1500 samples pass through five entries
    // and four releases, with ordinary motion between them.
    ekf->setStationary(k % 300 >= 250);
    ekf->predict(gyro, acc, t);
    ekf->normalizeQuaternions(false);
    // Measuring the filter's own position gives a zero innovation: the state stays put while the
    // covariance shrinks, which exercises the update without needing a true path.
    if (k % 100 == 50) ekf->updatePosition(ekf->getPosition(), 1e-4);
    t += step(rng);
  }
  const Eigen::MatrixXd &P = ekf->getCovariance();
  ASSERT_TRUE(P.allFinite());
  // The bound is relative to the largest entry, because rounding errors grow with the size of the
  // covariance.
  EXPECT_LE(ekftest::maxAbs(P - P.transpose()), 1e-12 * ekftest::maxAbs(P));
  const Eigen::MatrixXd core = P.topLeftCorner(20, 20);
  // The solver reads one triangle of its input, so the two halves are averaged first to let both
  // count.
  const Eigen::VectorXd eigenvalues =
      Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(0.5 * (core + core.transpose())).eigenvalues();
  // Rounding can push an eigenvalue that is nearly zero slightly below it, so a small negative
  // value relative to the largest is accepted.
  EXPECT_GE(eigenvalues.minCoeff(), -1e-10 * eigenvalues.maxCoeff());
}

TEST(EkfPrediction, WithoutTrailOrMapOnlyTheCoreExists) {
  const Parameters parameters = ekftest::parametersWithTrail(0);
  const auto ekf = EKF::build(parameters);
  runConstant(*ekf, Eigen::Vector3d(0.1, 0.2, 0.3), Eigen::Vector3d(1, 0, kGravity), 10, 0.01);
  // With neither trail nor landmarks the state ends after the 20 core entries, and the prediction
  // has to cope with empty trail blocks.
  EXPECT_EQ(ekf->getStateDimension(), 20);
  EXPECT_TRUE(ekf->getCovariance().allFinite());
  EXPECT_GT(ekf->getVelocity().x(), 0.0);
}

}  // namespace
