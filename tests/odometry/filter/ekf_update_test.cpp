/*
 * Checks the filter's measurement update and its outlier test against references worked out apart
 * from it: a dense Kalman formula, innovations built to sit at a known distance from a gate, and
 * copies of the state taken beforehand. The fixtures hand a seeded random state and covariance, or
 * a filter with a trivially known innovation covariance, to the tests, which then call update,
 * testUpdate or testAndUpdate and read state and covariance back. The stored covariance carries a
 * factor of noiseScale squared throughout, so the expected values have to carry it too. Refused or
 * rejected measurements are compared with exact equality, since they must leave the filter
 * untouched.
 */
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "ekf_test_helpers.hpp"
#include "odometry/filter/ekf.hpp"
#include "util/constant_tables.hpp"

namespace {

using odometry::EKF;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The current orientation sits at entries 6 to 9 and the one of trail slot i at 23 + 7i; with
// trail 2 those are 23 to 26 and 30 to 33. The textbook formula adds its correction to quaternions
// like to any other entry, so its result needs this before it can be compared with the filter's.
void normalizeAllQuaternions(Eigen::VectorXd &x, int trailLength) {
  x.segment<4>(6).normalize();
  for (int i = 0; i < trailLength; ++i) x.segment<4>(23 + 7 * i).normalize();
}

// A filter with trail 2 (dim 34) in a random state, with an unscaled covariance that the
// filter stores multiplied by noiseScale^2.
class EkfUpdate : public ::testing::Test {
 protected:
  // setCovariance takes the covariance in the filter's scaled units, hence the factor: with a
  // noiseScale of 100 a variance of 0.01 is stored as 100. Each call builds a new filter from the
  // same x0 and P0, so several filters in one test start out identical.
  std::unique_ptr<EKF> makeFilter(const Parameters &parameters) {
    auto ekf = EKF::build(parameters);
    const double s = parameters.odometry.noiseScale;
    ekf->setState(x0);
    ekf->setCovariance(s * s * P0);
    return ekf;
  }

  // The members below draw from this generator in their initialisers, in order of declaration. It
  // has to stay first, and swapping x0 and P0 would change the numbers of both.
  std::mt19937 rng{21};
  // The dimension is 20 core entries plus 7 per trail slot: 20 + 7 * 2 = 34.
  Eigen::VectorXd x0 = ekftest::randomState(34, 2, rng);
  Eigen::MatrixXd P0 = ekftest::randomCovariance(34, 0.01, rng);
};

TEST_F(EkfUpdate, MatchesTheTextbookUpdate) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const auto ekf = makeFilter(parameters);
  // Column 25 ends inside the first trail slot (entries 20 to 26), so the rest of the state is
  // corrected only through its covariance with the leading entries.
  const int m = 6, n = 25;  // narrower than the state, like a visual Jacobian
  const Eigen::MatrixXd H = Eigen::MatrixXd::Random(m, n);
  const Eigen::VectorXd h = Eigen::VectorXd::Random(m);
  const Eigen::VectorXd z = h + 0.01 * Eigen::VectorXd::Random(m);
  const double r = 0.05;
  ekf->update(H, h, z, r);

  const double s2 = 100.0 * 100.0;
  // Scaling P and R by the same s2 leaves the gain unchanged and multiplies only the resulting
  // covariance. With r = 0.05 the diagonal of R is 0.0025 * 10000 = 25.
  const ekftest::KalmanResult expected =
      ekftest::textbookUpdate(x0, s2 * P0, H, z - h, r * r * s2 * Eigen::MatrixXd::Identity(m, m));
  Eigen::VectorXd expectedState = expected.state;
  normalizeAllQuaternions(expectedState, 2);
  EXPECT_TRUE(ekf->getState().isApprox(expectedState, 1e-10));
  EXPECT_TRUE(ekf->getCovariance().isApprox(expected.covariance, 1e-10));
  EXPECT_NEAR(ekf->getPoseTrailOrientation(1).norm(), 1.0, 1e-15);
}

// A visual-update shaped H: 34 rows over the leading 132 entries of the default state (trail
// of 20), random except for zero columns in the core, whole zero trail slots and zero columns
// at the very start and end of the touched range, so that every kind of column block occurs.
class EkfSparseColumnUpdate : public ::testing::Test {
 protected:
  // Runs after all the member initialisers, so H, h and z are drawn once x0 and P0 have used the
  // generator. The 132 columns cover the core and trail slots 0 to 15, as 20 + 7 * 16 = 132.
  EkfSparseColumnUpdate() {
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    H = Eigen::MatrixXd::NullaryExpr(34, 132, [&]() { return uniform(rng); });
    H.col(0).setZero();
    H.middleCols(10, 9).setZero();  // biases and accelerometer transform
    // The list holds a single slot, a pair and a run of four: slot 5 is columns 55 to 61, slots 9
    // to 12 are columns 83 to 110.
    for (const int slot : {1, 2, 5, 9, 10, 11, 12}) H.middleCols(20 + 7 * slot, 7).setZero();
    // A lone zero column inside a slot that is otherwise in use, unlike the whole slots above.
    H.col(22).setZero();
    H.col(131).setZero();
    h = Eigen::VectorXd::NullaryExpr(34, [&]() { return uniform(rng); });
    z = h + 0.01 * Eigen::VectorXd::NullaryExpr(34, [&]() { return uniform(rng); });
  }

  // P0 goes in as it is, without the factor that the other fixture applies, so expected() scales
  // only the measurement noise.
  std::unique_ptr<EKF> makeFilter() const {
    auto ekf = EKF::build(parameters);
    ekf->setState(x0);
    ekf->setCovariance(P0);
    return ekf;
  }

  // The dense formula over the whole state (P0 already in the filter's scaled units).
  ekftest::KalmanResult expected(double r) const {
    const double s2 = parameters.odometry.noiseScale * parameters.odometry.noiseScale;
    const int m = static_cast<int>(H.rows());
    ekftest::KalmanResult result =
        ekftest::textbookUpdate(x0, P0, H, z - h, r * r * s2 * Eigen::MatrixXd::Identity(m, m));
    normalizeAllQuaternions(result.state, 20);
    return result;
  }

  // Declared ahead of x0 and P0 because their initialisers draw from it.
  std::mt19937 rng{5};
  Parameters parameters;
  Eigen::VectorXd x0 = ekftest::randomState(160, 20, rng);
  Eigen::MatrixXd P0 = ekftest::randomCovariance(160, 0.01, rng);
  Eigen::MatrixXd H;
  Eigen::VectorXd h, z;
};

TEST_F(EkfSparseColumnUpdate, UpdateAndTestAndUpdateMatchTheDenseFormula) {
  const double r = 0.05;
  const ekftest::KalmanResult dense = expected(r);
  const auto updated = makeFilter();
  updated->update(H, h, z, r);
  const auto tested = makeFilter();
  // The test runs with a noise of 1e3, which makes the chi-square statistic tiny, and -1 switches
  // the RMS test off, so the measurement is bound to be accepted. The update then uses its own
  // noise r, and must not pick up the one of the test.
  ASSERT_EQ(tested->testAndUpdate(H, h, z, 1e3, -1.0, r), EKF::UPDATE_ACCEPTED);
  for (const EKF *ekf : {updated.get(), tested.get()}) {
    EXPECT_TRUE(ekf->getState().isApprox(dense.state, 1e-12));
    EXPECT_TRUE(ekf->getCovariance().isApprox(dense.covariance, 1e-12));
  }
}

// The gate sees the same S: innovations scaled to just below and just above the chi-square
// threshold by the dense statistic pass and fail.
TEST_F(EkfSparseColumnUpdate, OutlierTestMatchesTheDenseStatistic) {
  const double r = 0.05;
  const double s2 = parameters.odometry.noiseScale * parameters.odometry.noiseScale;
  const int m = static_cast<int>(H.rows());
  Eigen::MatrixXd Hfull = Eigen::MatrixXd::Zero(m, 160);
  Hfull.leftCols(H.cols()) = H;
  const Eigen::MatrixXd S =
      Hfull * P0 * Hfull.transpose() + r * r * s2 * Eigen::MatrixXd::Identity(m, m);
  const Eigen::VectorXd y = z - h;
  // S is in scaled units, so its inverse is too small by s2; the factor in front restores the
  // statistic in plain units.
  const double statistic = s2 * y.dot(S.partialPivLu().solve(y));
  // The statistic grows with the square of the innovation, hence the root: a statistic of a
  // quarter of the threshold would need the innovation doubled.
  const double toThreshold = std::sqrt(util::chiSquare95(m) / statistic);
  const auto ekf = makeFilter();
  // A relative change of 1e-9 in the innovation moves the statistic by about 2e-9, far less than a
  // wrongly dropped column would. One filter serves both passes because testUpdate does not change
  // it.
  for (const double factor : {1.0 - 1e-9, 1.0 + 1e-9}) {
    const Eigen::VectorXd scaled = h + factor * toThreshold * y;
    EXPECT_EQ(ekf->testUpdate(H, h, scaled, r, -1.0),
              factor < 1.0 ? EKF::UPDATE_ACCEPTED : EKF::CHI_SQUARE_TEST_FAILED)
        << factor;
  }
}

// One product H P serves the test and the update: exactly the numbers of the two calls.
TEST_F(EkfUpdate, TestAndUpdateEqualsTheTwoCalls) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const int m = 6, n = 25;
  const Eigen::MatrixXd H = Eigen::MatrixXd::Random(m, n);
  const Eigen::VectorXd h = Eigen::VectorXd::Random(m);
  const Eigen::VectorXd y = Eigen::VectorXd::Random(m);
  struct Case {
    double innovation, testR, rmseThreshold;
    int outcome;
  };
  // The cases are both tests' outcomes in turn: accepted by the chi-square gate, accepted with
  // both tests off, rejected by an RMS bound far below the innovation, and rejected by the
  // chi-square gate for a huge innovation with hardly any noise.
  for (const Case &c :
       {Case{0.001, 0.5, -1.0, EKF::UPDATE_ACCEPTED}, Case{0.001, -1.0, -1.0, EKF::UPDATE_ACCEPTED},
        Case{0.001, 0.5, 1e-6, EKF::RMSE_TEST_FAILED},
        Case{1e3, 1e-9, -1.0, EKF::CHI_SQUARE_TEST_FAILED}}) {
    const Eigen::VectorXd z = h + c.innovation * y;
    const auto separate = makeFilter(parameters);
    const auto combined = makeFilter(parameters);
    const int outcome = separate->testUpdate(H, h, z, c.testR, c.rmseThreshold);
    ASSERT_EQ(outcome, c.outcome);
    // The caller of the two separate calls has to skip the update after a rejection; testAndUpdate
    // does so itself. The update noise 0.05 differs from testR in every case.
    if (outcome == EKF::UPDATE_ACCEPTED) separate->update(H, h, z, 0.05);
    EXPECT_EQ(combined->testAndUpdate(H, h, z, c.testR, c.rmseThreshold, 0.05), c.outcome);
    // Compared bit for bit, not approximately, so the combined call has to do the same arithmetic
    // in the same order.
    EXPECT_EQ(combined->getState(), separate->getState()) << c.testR;
    EXPECT_EQ(combined->getCovariance(), separate->getCovariance()) << c.testR;
    // Guards against both filters agreeing merely because neither was updated: the state must
    // differ from x0 exactly when the measurement was accepted.
    EXPECT_EQ(combined->getState() == x0, outcome != EKF::UPDATE_ACCEPTED);
  }
}

TEST_F(EkfUpdate, ResultsDoNotDependOnTheNoiseScale) {
  Parameters small = ekftest::parametersWithTrail(2);
  small.odometry.noiseScale = 1.0;
  const Parameters large = ekftest::parametersWithTrail(2);
  const auto a = makeFilter(small);
  const auto b = makeFilter(large);
  const Eigen::MatrixXd H = Eigen::MatrixXd::Random(4, 34);
  const Eigen::VectorXd h = Eigen::VectorXd::Random(4);
  const Eigen::VectorXd z = h + 3.0 * Eigen::VectorXd::Random(4);
  // Across the gate, so that a scale error in either test would flip some outcomes.
  int accepted = 0, tried = 0;
  // The noise grows by a tenth per step over a factor of 1000, about 73 values, from one where the
  // gate rejects to one where it accepts.
  for (double r = 0.005; r < 5.0; r *= 1.1, ++tried) {
    const int outcome = a->testUpdate(H, h, z, r, -1.0);
    EXPECT_EQ(outcome, b->testUpdate(H, h, z, r, -1.0)) << r;
    accepted += outcome == EKF::UPDATE_ACCEPTED;
  }
  // These two make sure that the sweep really crossed the gate; otherwise equal outcomes would
  // show little.
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, tried);

  a->update(H, h, z, 0.1);
  b->update(H, h, z, 0.1);
  EXPECT_TRUE(a->getState().isApprox(b->getState(), 1e-12));
  // b stores its covariance multiplied by 100 squared and a by 1, so b's is divided by 1e4 first.
  EXPECT_TRUE(a->getCovariance().isApprox(b->getCovariance() / 1e4, 1e-12));
}

TEST_F(EkfUpdate, NonFiniteInputIsRefused) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const Eigen::MatrixXd H = Eigen::MatrixXd::Random(2, 10);
  const Eigen::VectorXd h = Eigen::VectorXd::Random(2);
  struct Case {
    const char *name;
    Eigen::MatrixXd H;
    Eigen::VectorXd h, z;
    double r;
  };
  Eigen::MatrixXd badH = H;
  badH(1, 3) = kNaN;
  // Where h is passed for both prediction and observation the innovation is zero, so the Jacobian
  // or the noise is the only cause of refusal. Two equal infinities are a case of their own, as
  // their difference is NaN.
  const Case cases[] = {
      {"NaN prediction", H, Eigen::Vector2d(kNaN, 0), h, 0.1},
      {"infinite observation", H, h, Eigen::Vector2d(0, kInfinity), 0.1},
      {"infinite prediction and observation", H, Eigen::Vector2d(kInfinity, 0),
       Eigen::Vector2d(kInfinity, 0), 0.1},
      {"NaN Jacobian", badH, h, h, 0.1},
      {"NaN noise", H, h, h, kNaN},
      {"infinite noise", H, h, h, kInfinity},
  };
  for (const Case &c : cases) {
    const auto ekf = makeFilter(parameters);
    testing::internal::CaptureStderr();
    ekf->update(c.H, c.h, c.z, c.r);
    // The whole captured text is compared, so the warning must appear once and nothing else may be
    // printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Quilvane WARN: EKF: non-finite measurement refused\n")
        << c.name;
    EXPECT_EQ(ekf->getState(), x0) << c.name;
    EXPECT_EQ(ekf->getCovariance(), 1e4 * P0) << c.name;
  }
}

// Finite input whose correction overflows: the update is refused whole.
TEST_F(EkfUpdate, UpdatesThatWouldOverflowAreRefused) {
  const auto ekf = EKF::build(ekftest::parametersWithTrail(0));
  Eigen::VectorXd x = ekf->getState();
  // Close to the largest double, about 1.8e308. With unit covariance and scaled noise of 1e-12 *
  // 1e4 = 1e-8 the gain is nearly 1, so the innovation of 1e308 would take this entry to 2.5e308,
  // which is infinite.
  x(0) = 1.5e308;
  ekf->setState(x);
  ekf->setCovariance(Eigen::MatrixXd::Identity(20, 20));
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(1, 1);
  H(0, 0) = 1.0;
  testing::internal::CaptureStderr();
  ekf->update(H, Eigen::VectorXd::Zero(1), Eigen::VectorXd::Constant(1, 1e308), 1e-6);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: EKF: update would make the state or covariance non-finite, refused\n");
  EXPECT_EQ(ekf->getState(), x);
  EXPECT_EQ(ekf->getCovariance(), Eigen::MatrixXd::Identity(20, 20));
}

TEST_F(EkfUpdate, ShapesThatDoNotFitTheStateThrow) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const auto ekf = makeFilter(parameters);
  const Eigen::VectorXd two = Eigen::VectorXd::Zero(2);
  // One column more than the 34 entries of the state; the next two give a prediction and an
  // observation whose length differs from the two rows of H.
  EXPECT_THROW(ekf->update(Eigen::MatrixXd::Zero(2, 35), two, two, 0.1), std::invalid_argument);
  EXPECT_THROW(ekf->update(Eigen::MatrixXd::Zero(2, 5), Eigen::VectorXd::Zero(3), two, 0.1),
               std::invalid_argument);
  EXPECT_THROW(ekf->testUpdate(Eigen::MatrixXd::Zero(2, 5), two, Eigen::VectorXd::Zero(1), 0.1, 1),
               std::invalid_argument);
  EXPECT_EQ(ekf->getState(), x0);
}

// With H = 0, noiseScale 1 and r = 1 the innovation covariance is exactly I, so the
// statistic is exactly the squared norm of the innovation.
class EkfOutlierTest : public ::testing::Test {
 protected:
  // The noise scale has to be set before the filter is built from the parameters.
  EkfOutlierTest() {
    parameters.odometry.noiseScale = 1.0;
    ekf = EKF::build(parameters);
  }

  // The prediction is zero, so the observation is itself the innovation. The number of
  // measurements may exceed the state's dimension, as the tests with 200 and 250 do.
  int test(const Eigen::VectorXd &innovation, double r, double rmseThreshold) {
    const int m = static_cast<int>(innovation.size());
    return ekf->testUpdate(Eigen::MatrixXd::Zero(m, 3), Eigen::VectorXd::Zero(m), innovation, r,
                           rmseThreshold);
  }

  Parameters parameters = ekftest::parametersWithTrail(1);
  std::unique_ptr<EKF> ekf;
};

// An innovation whose squared norm is exactly `statistic` in floating point: the
// remainder statistic - s^2 is exact when s^2 is just below the statistic, and its own
// rounding is far below the statistic's last bit.
Eigen::VectorXd innovationWithStatistic(int m, double statistic) {
  // The rounded root may square to slightly more than the statistic, which would make the
  // remainder negative and its root NaN; the loop steps down until it does not. For 9 it stops at
  // once with s = 3 and remainder 0. The vector needs at least two entries.
  double s = std::sqrt(statistic);
  while (s * s > statistic) s = std::nextafter(s, 0.0);
  Eigen::VectorXd y = Eigen::VectorXd::Zero(m);
  y(0) = s;
  y(1) = std::sqrt(statistic - s * s);
  EXPECT_EQ(y.squaredNorm(), statistic);
  return y;
}

TEST_F(EkfOutlierTest, ChiSquareGateIsStrict) {
  // Starts at 2 because innovationWithStatistic spreads the statistic over two entries.
  for (const int m : {2, 3, 4, 5, 10, 200}) {
    const double gate = util::chiSquare95Table[m];
    const Eigen::VectorXd atGate = innovationWithStatistic(m, gate);
    EXPECT_EQ(test(atGate, 1.0, -1.0), EKF::UPDATE_ACCEPTED) << m;
    // Raises the squared norm by only a few units in the last place, so a gate that is off by more
    // than rounding is noticed.
    const Eigen::VectorXd beyond = atGate * (1.0 + 1e-15);
    EXPECT_EQ(test(beyond, 1.0, -1.0), EKF::CHI_SQUARE_TEST_FAILED) << m;
    // A larger noise admits the same innovation.
    EXPECT_EQ(test(beyond, 1.001, -1.0), EKF::UPDATE_ACCEPTED) << m;
  }
}

TEST_F(EkfOutlierTest, ChiSquareGateBeyondTheTable) {
  // The 0.95 quantile of the chi-square distribution with 250 degrees of freedom.
  const double gate = 287.8815005218462;
  // The margin of 1e-9 on either side allows for rounding in a computed quantile, so no exact hit
  // is asked for here.
  Eigen::VectorXd y = Eigen::VectorXd::Zero(250);
  y(0) = std::sqrt(gate * (1 - 1e-9));
  EXPECT_EQ(test(y, 1.0, -1.0), EKF::UPDATE_ACCEPTED);
  y(0) = std::sqrt(gate * (1 + 1e-9));
  EXPECT_EQ(test(y, 1.0, -1.0), EKF::CHI_SQUARE_TEST_FAILED);
}

TEST_F(EkfOutlierTest, RmsTestComesFirstAndIsStrict) {
  const Eigen::VectorXd y = Eigen::VectorXd::Constant(1, 0.3);
  // For one entry the RMS is its magnitude, so this sits exactly on the bound and passes, while
  // the next smaller bound rejects it. The negative noise switches the chi-square test off.
  EXPECT_EQ(test(y, -1.0, 0.3), EKF::UPDATE_ACCEPTED);
  EXPECT_EQ(test(y, -1.0, std::nextafter(0.3, 0.0)), EKF::RMSE_TEST_FAILED);
  // The chi-square test would accept this innovation: the RMS test alone rejects it.
  EXPECT_EQ(test(y, 10.0, 0.2), EKF::RMSE_TEST_FAILED);
  // Within the RMS bound the chi-square gate decides.
  EXPECT_EQ(test(Eigen::VectorXd::Constant(1, 2.5), 1.0, 3.0), EKF::CHI_SQUARE_TEST_FAILED);
  // The RMS is exactly 1, on the bound, and the statistic of 4 is below the gate of about 9.49 for
  // four degrees of freedom. With 1.01 in the last entry the RMS becomes about 1.0025 and fails.
  EXPECT_EQ(test(Eigen::Vector4d(1, -1, 1, -1), 1.0, 1.0), EKF::UPDATE_ACCEPTED);
  EXPECT_EQ(test(Eigen::Vector4d(1, -1, 1, -1.01), 1.0, 1.0), EKF::RMSE_TEST_FAILED);
}

TEST_F(EkfOutlierTest, DisabledTestsAcceptAnyFiniteMeasurement) {
  EXPECT_EQ(test(Eigen::Vector3d(1e30, -1e30, 5), -1.0, -1.0), EKF::UPDATE_ACCEPTED);
}

TEST_F(EkfOutlierTest, NonFiniteMeasurementsFail) {
  const Eigen::VectorXd nan = Eigen::Vector2d(kNaN, 0);
  // Even with both tests off a NaN must not be accepted, and the failure is then reported as the
  // chi-square one. Once an RMS bound is given, that test comes first and names the failure.
  EXPECT_EQ(test(nan, -1.0, -1.0), EKF::CHI_SQUARE_TEST_FAILED);
  EXPECT_EQ(test(nan, 1.0, -1.0), EKF::CHI_SQUARE_TEST_FAILED);
  EXPECT_EQ(test(nan, 1.0, 10.0), EKF::RMSE_TEST_FAILED);
  EXPECT_EQ(test(Eigen::Vector2d(kInfinity, 0), -1.0, 10.0), EKF::RMSE_TEST_FAILED);

  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(2, 3);
  H(0, 1) = kInfinity;
  EXPECT_EQ(ekf->testUpdate(H, Eigen::Vector2d::Zero(), Eigen::Vector2d(0.1, 0), 1.0, -1.0),
            EKF::CHI_SQUARE_TEST_FAILED);
  // A NaN noise is not negative, so it must not count as switching the test off.
  EXPECT_EQ(test(Eigen::Vector2d(0.1, 0), kNaN, -1.0), EKF::CHI_SQUARE_TEST_FAILED);

  // A covariance that has already gone bad cannot pass a measurement either.
  Eigen::MatrixXd P = ekf->getCovariance();
  // Spoils the filter shared by this test, so it has to come last.
  P(1, 1) = kNaN;
  ekf->setCovariance(P);
  // Clears the infinity set above, so that the NaN in the covariance is the only cause; the 1 in
  // column 1 then brings P(1, 1) into the innovation covariance.
  H.setZero();
  H(0, 1) = 1.0;
  EXPECT_EQ(ekf->testUpdate(H, Eigen::Vector2d::Zero(), Eigen::Vector2d(0.1, 0), 1.0, -1.0),
            EKF::CHI_SQUARE_TEST_FAILED);
}

TEST_F(EkfOutlierTest, ChangesNeitherStateNorCovariance) {
  const Eigen::VectorXd x = ekf->getState();
  const Eigen::MatrixXd P = ekf->getCovariance();
  // The outcome is ignored on purpose: whether accepted or rejected, the filter must stay bit for
  // bit the same. H spans the full 27 entries of a state with trail 1.
  ekf->testUpdate(Eigen::MatrixXd::Random(3, 27), Eigen::VectorXd::Random(3),
                  Eigen::VectorXd::Random(3), 0.1, 1.0);
  EXPECT_EQ(ekf->getState(), x);
  EXPECT_EQ(ekf->getCovariance(), P);
}

TEST(EkfPositiveSemiDefinite, ZeroPassesNegativeAndNaNFail) {
  const Parameters parameters = ekftest::parametersWithTrail(0);
  const auto ekf = EKF::build(parameters);
  // The matrix stays diagonal, so its eigenvalues are its diagonal entries and the one at 5 alone
  // decides the answer.
  Eigen::MatrixXd P = Eigen::MatrixXd::Identity(20, 20);
  P(5, 5) = 0.0;
  ekf->setCovariance(P);
  EXPECT_TRUE(ekf->isPositiveSemiDefinite());
  P(5, 5) = -1e-12;
  ekf->setCovariance(P);
  EXPECT_FALSE(ekf->isPositiveSemiDefinite());
  P(5, 5) = kNaN;
  ekf->setCovariance(P);
  // Keeps anything printed about the NaN out of the test output; the text itself is not checked.
  // The capture must be ended below, as GoogleTest allows only one at a time.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ekf->isPositiveSemiDefinite());
  testing::internal::GetCapturedStderr();
}

}  // namespace
