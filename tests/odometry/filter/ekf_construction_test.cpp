/*
 * Checks what the filter holds right after it is built, which settings it refuses, and the calls
 * that read or edit its state directly. Expected values are written out from the state layout: 20
 * core entries, then 7 for each trail pose (position, quaternion), then 3 for each landmark. Tests
 * go through the EKF interface where they can, and create EKFImplementation directly to reach the
 * trail matrices, trail times and valid pose count. Bad settings must fail at build with
 * invalid_argument, while later misuse throws, warns or ends the process depending on the call.
 */
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_implementation.hpp"
#include "ekf_test_helpers.hpp"

namespace {

using odometry::EKF;
using odometry::EKFImplementation;

TEST(EkfConstruction, StateDimensionFollowsTrailAndMap) {
  // The dimension is 20 + 7 * trail + 3 * landmarks: 3 and 4 give 20 + 21 + 12 = 53. With neither,
  // only the 20 core entries remain.
  struct Case {
    int trail, landmarks, dim;
  };
  for (const Case c :
       {Case{20, 0, 160}, Case{1, 0, 27}, Case{0, 0, 20}, Case{0, 2, 26}, Case{3, 4, 53}}) {
    Parameters parameters;
    parameters.odometry.cameraTrailLength = c.trail;
    parameters.odometry.hybridMapSize = c.landmarks;
    const auto ekf = EKF::build(parameters);
    EXPECT_EQ(ekf->getStateDimension(), c.dim) << c.trail << " " << c.landmarks;
    EXPECT_EQ(ekf->getState().size(), c.dim);
    EXPECT_EQ(ekf->getCovariance().rows(), c.dim);
    EXPECT_EQ(ekf->getPoseTrailLength(), c.trail);
  }
}

TEST(EkfConstruction, InitialStateAndCovariance) {
  Parameters parameters = ekftest::parametersWithTrail(2);
  parameters.odometry.hybridMapSize = 1;
  parameters.odometry.noiseScale = 3.0;
  const auto ekf = EKF::build(parameters);
  const int dim = ekf->getStateDimension();
  ASSERT_EQ(dim, 37);

  Eigen::VectorXd expectedState = Eigen::VectorXd::Zero(dim);
  // These are the scalar parts of the current quaternion and the two trail quaternions, which
  // makes all three the identity rotation.
  expectedState(6) = expectedState(23) = expectedState(30) = 1.0;
  // The accelerometer transform starts at ones, meaning no scaling, where the biases start at
  // zero.
  expectedState.segment<3>(16).setOnes();
  EXPECT_EQ(ekf->getState(), expectedState);

  const OdometryParameters &o = parameters.odometry;
  Eigen::VectorXd variance = Eigen::VectorXd::Zero(dim);
  variance.segment<3>(0).setConstant(std::pow(o.noiseInitialPos, 2));
  variance.segment<3>(3).setConstant(std::pow(o.noiseInitialVel, 2));
  // The orientation variance is a fixed 1.0 here, not a setting. initializeOrientation replaces it
  // later.
  variance.segment<4>(6).setConstant(1.0);
  variance.segment<3>(10).setConstant(std::pow(o.noiseInitialBGA, 2));
  variance.segment<3>(13).setConstant(std::pow(o.noiseInitialBAA, 2));
  variance.segment<3>(16).setConstant(std::pow(o.noiseInitialBAT, 2));
  variance(19) = std::pow(o.noiseInitialSFT, 2);
  // The two trail slots start at 20 and 27, each with three position entries followed by four
  // quaternion entries.
  for (int i : {20, 27}) {
    variance.segment<3>(i).setConstant(std::pow(o.noiseInitialPosTrail, 2));
    variance.segment<4>(i + 3).setConstant(std::pow(o.noiseInitialOriTrail, 2));
  }
  // The noise scale multiplies standard deviations, so variances grow by its square: 3.0 gives
  // 9.0.
  const Eigen::MatrixXd expectedCovariance = (9.0 * variance).asDiagonal();
  EXPECT_TRUE(ekf->getCovariance().isApprox(expectedCovariance, 1e-15));
  EXPECT_EQ(ekf->getCovariance()(34, 34), 0.0);  // landmarks get their variance when reset

  // The current pose counts as valid on its own, and the trail slots do not count yet.
  EXPECT_EQ(ekf->getValidPoseCount(), 1);
  double t = 0.0;
  // Before any time is set, the call returns false and still writes to its argument: the 0.0
  // becomes -1.0.
  EXPECT_FALSE(ekf->getTime(t));
  EXPECT_EQ(t, -1.0);
  EXPECT_FALSE(ekf->isStationary());
}

TEST(EkfConstruction, RejectsSettingsItCannotWorkWith) {
  struct Case {
    const char *name;
    void (*apply)(OdometryParameters &);
  };
  // Each entry changes default parameters. The large trail is chosen to just overflow: 7 * (max /
  // 7) is max - 1, and the 20 core entries push the dimension past int. It has to be refused
  // before anything of that size is allocated.
  const Case cases[] = {
      {"negative trail", [](OdometryParameters &o) { o.cameraTrailLength = -1; }},
      {"negative map", [](OdometryParameters &o) { o.hybridMapSize = -2; }},
      {"state dimension beyond int",
       [](OdometryParameters &o) { o.cameraTrailLength = std::numeric_limits<int>::max() / 7; }},
      {"zero noise scale", [](OdometryParameters &o) { o.noiseScale = 0.0; }},
      {"NaN noise scale",
       [](OdometryParameters &o) { o.noiseScale = std::numeric_limits<double>::quiet_NaN(); }},
      {"zero gravity", [](OdometryParameters &o) { o.gravity = 0.0; }},
      {"infinite gravity",
       [](OdometryParameters &o) { o.gravity = std::numeric_limits<double>::infinity(); }},
      {"release update with full propagation",
       [](OdometryParameters &o) {
         // All three flags are set, so this case does not depend on their defaults.
         o.imuStationaryEnabled = true;
         o.imuStationaryReleaseUpdate = true;
         o.imuStationaryBiasOnlyPropagation = false;
       }},
      // setStationary is public: without the detector the filter can still be marked
      // stationary, and the combination then stopped the process at the next prediction.
      {"release update with full propagation, detector off",
       [](OdometryParameters &o) { o.imuStationaryBiasOnlyPropagation = false; }},
  };
  for (const Case &c : cases) {
    Parameters parameters;
    c.apply(parameters.odometry);
    EXPECT_THROW(EKF::build(parameters), std::invalid_argument) << c.name;
  }
  // Full propagation is accepted once the release update is off. It is switched off explicitly
  // because it is on by default, which the detector-off case above relies on.
  Parameters noReleaseUpdate;
  noReleaseUpdate.odometry.imuStationaryReleaseUpdate = false;
  noReleaseUpdate.odometry.imuStationaryBiasOnlyPropagation = false;
  EXPECT_NO_THROW(EKF::build(noReleaseUpdate));
}

// Noise settings that made the covariance non-finite at once or after the first samples.
TEST(EkfConstruction, RejectsNoiseSettingsThatBreakTheCovariance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    // A pointer to member lets the table name the field to overwrite, so one loop covers all the
    // settings.
    double OdometryParameters::*key;
    const char *name;
    double value;
  };
  // Some finite values are here because their squares fail: 1e200 squared overflows to infinity,
  // and 1e-170 squared underflows to zero, which would wipe out all the scaled noise. Negative
  // deviations are refused even though their squares would be valid.
  const Case cases[] = {
      {&OdometryParameters::noiseInitialVel, "noiseInitialVel", nan},
      {&OdometryParameters::noiseInitialPos, "noiseInitialPos", infinity},
      {&OdometryParameters::noiseInitialPos, "noiseInitialPos", 1e200},
      {&OdometryParameters::noiseInitialOriTrail, "noiseInitialOriTrail", -1.0},
      {&OdometryParameters::noiseInitialSFT, "noiseInitialSFT", -infinity},
      {&OdometryParameters::noiseProcessAcc, "noiseProcessAcc", nan},
      {&OdometryParameters::noiseProcessGyro, "noiseProcessGyro", -0.1},
      {&OdometryParameters::noiseProcessBGA, "noiseProcessBGA", infinity},
      {&OdometryParameters::noiseProcessBAARev, "noiseProcessBAARev", -1203},
      {&OdometryParameters::noiseProcessBGARev, "noiseProcessBGARev", nan},
      {&OdometryParameters::noiseScale, "noiseScale", 1e200},
      {&OdometryParameters::noiseScale, "noiseScale", 1e-170},
      {&OdometryParameters::imuStationaryZuptR, "imuStationaryZuptR", -1e-7},
      {&OdometryParameters::imuStationaryRotationZuptR, "imuStationaryRotationZuptR", nan},
      {&OdometryParameters::initZuptR, "initZuptR", -1e-4},
  };
  for (const Case &c : cases) {
    Parameters parameters;
    parameters.odometry.*c.key = c.value;
    // EXPECT_THROW would only check the type. Catching the exception here also checks that the
    // message names the setting at fault.
    try {
      EKF::build(parameters);
      ADD_FAILURE() << c.name << " " << c.value << " was accepted";
    } catch (const std::invalid_argument &error) {
      EXPECT_NE(std::string(error.what()).find(c.name), std::string::npos) << error.what();
    }
  }
  // Zero noises and rates, and a negative scale (only its square is used), still build.
  Parameters quiet;
  OdometryParameters &o = quiet.odometry;
  o.noiseInitialPos = o.noiseProcessAcc = o.noiseProcessBAARev = o.imuStationaryZuptR = 0.0;
  o.noiseScale = -3.0;
  EXPECT_NO_THROW(EKF::build(quiet));
}

// Expected block structure of the trail matrices for T = 3: for each trail slot of the
// result, the slot it is taken from, or -1 for an empty slot.
Eigen::MatrixXd slotSelection(int dim, const int (&sourceSlot)[3]) {
  Eigen::MatrixXd M = Eigen::MatrixXd::Zero(dim, dim);
  // The core entries are carried over unchanged by all of these matrices.
  M.topLeftCorner(20, 20).setIdentity();
  for (int slot = 0; slot < 3; ++slot) {
    // Rows belong to the result and columns to the source, so M x copies the seven entries of the
    // source slot. For -1 the rows stay zero and the slot comes out empty.
    if (sourceSlot[slot] >= 0)
      M.block(20 + 7 * slot, 20 + 7 * sourceSlot[slot], 7, 7).setIdentity();
  }
  return M;
}

TEST(EkfConstruction, PoseTrailMatricesForThreeSlots) {
  const Parameters parameters = ekftest::parametersWithTrail(3);
  EKFImplementation ekf(parameters);
  const int dim = 41;
  ASSERT_EQ(ekf.trailShiftTransforms.size(), 3u);
  // Transform k discards slot k, moves the newer slots back by one and empties slot 0 for a new
  // pose. Discarding slot 1 moves slot 0 into it and leaves slot 2 in place, hence {-1, 0, 2}.
  EXPECT_EQ(Eigen::MatrixXd(ekf.trailShiftTransforms[0]), slotSelection(dim, {-1, 1, 2}));
  EXPECT_EQ(Eigen::MatrixXd(ekf.trailShiftTransforms[1]), slotSelection(dim, {-1, 0, 2}));
  EXPECT_EQ(Eigen::MatrixXd(ekf.trailShiftTransforms[2]), slotSelection(dim, {-1, 0, 1}));
  // The reverse direction: slot 0 is discarded, the older poses move forward and the last slot is
  // left empty.
  EXPECT_EQ(Eigen::MatrixXd(ekf.dropNewestTransform), slotSelection(dim, {1, 2, -1}));
  // The default for adding a pose is to discard the oldest one, the same as the last shift
  // transform.
  EXPECT_EQ(ekf.getAugmentTransform(), slotSelection(dim, {-1, 0, 1}));

  // H x = current pose minus trail slot 0.
  std::mt19937 rng(1);
  const Eigen::VectorXd x = ekftest::randomState(dim, 3, rng);
  Eigen::VectorXd difference(7);
  // The quaternions are subtracted entry by entry, so the Jacobian is constant and can be checked
  // with one random state.
  difference << x.segment<3>(0) - x.segment<3>(20), x.segment<4>(6) - x.segment<4>(23);
  EXPECT_TRUE((ekf.getAugmentJacobian() * x).isApprox(difference, 1e-15));

  // The noise scale in these parameters is 100, and variances take its square.
  const double s2 = 100.0 * 100.0;
  const OdometryParameters &o = parameters.odometry;
  Eigen::VectorXd noise = Eigen::VectorXd::Zero(dim);
  // Only slot 0, entries 20 to 26, receives noise. It is the slot that the transform has just
  // emptied, and the other states must not gain uncertainty from adding a pose.
  noise.segment<3>(20).setConstant(o.noiseInitialPosTrail * o.noiseInitialPosTrail * s2);
  noise.segment<4>(23).setConstant(o.noiseInitialOriTrail * o.noiseInitialOriTrail * s2);
  EXPECT_TRUE(ekf.getAugmentNoise().isApprox(Eigen::MatrixXd(noise.asDiagonal()), 1e-15));
}

TEST(EkfConstruction, PoseTrailMatricesAtTheEdges) {
  const Parameters one = ekftest::parametersWithTrail(1);
  EKFImplementation single(one);
  // With a single slot the newest pose is also the oldest, so adding a pose and dropping the
  // newest use the same matrix: the identity with entries 20 to 26 cleared.
  Eigen::MatrixXd emptied = Eigen::MatrixXd::Identity(27, 27);
  emptied.bottomRightCorner(7, 7).setZero();
  EXPECT_EQ(single.getAugmentTransform(), emptied);
  EXPECT_EQ(Eigen::MatrixXd(single.dropNewestTransform), emptied);

  Parameters none = ekftest::parametersWithTrail(0);
  none.odometry.hybridMapSize = 1;
  EKFImplementation noTrail(none);
  EXPECT_TRUE(noTrail.trailShiftTransforms.empty());
  // With no trail there is nothing to drop, so the matrix is the identity over 20 core entries and
  // one landmark.
  EXPECT_EQ(Eigen::MatrixXd(noTrail.dropNewestTransform), Eigen::MatrixXd::Identity(23, 23));
  // Adding a pose needs a slot to put it in, so asking for that matrix without a trail is an error
  // and not an identity.
  EXPECT_THROW(noTrail.getAugmentTransform(), std::out_of_range);
}

TEST(EkfConstruction, AccessorsReadTheirStateEntries) {
  Parameters parameters = ekftest::parametersWithTrail(2);
  parameters.odometry.hybridMapSize = 2;
  const auto ekf = EKF::build(parameters);
  const int dim = ekf->getStateDimension();
  // Entry i holds i + 1, so no two entries are equal and an accessor with a wrong offset cannot
  // pass by chance.
  const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(dim, 1.0, dim);
  ekf->setState(x);

  EXPECT_EQ(ekf->getPosition(), x.segment<3>(0));
  EXPECT_EQ(ekf->getVelocity(), x.segment<3>(3));
  EXPECT_EQ(ekf->getOrientation(), x.segment<4>(6));
  EXPECT_EQ(ekf->getGyroBias(), x.segment<3>(10));
  EXPECT_EQ(ekf->getAccBias(), x.segment<3>(13));
  EXPECT_EQ(ekf->getAccTransform(), x.segment<3>(16));
  EXPECT_EQ(ekf->getImuToCameraTimeShift(), x(19));
  EXPECT_EQ(ekf->getPoseTrailPosition(-1), x.segment<3>(0));
  EXPECT_EQ(ekf->getPoseTrailOrientation(-1), x.segment<4>(6));
  EXPECT_EQ(ekf->getPoseTrailPosition(1), x.segment<3>(27));
  EXPECT_EQ(ekf->getPoseTrailOrientation(1), x.segment<4>(30));
  // The index -1 is passed through as -1 and does not throw. Landmark 1 starts at 20 + 2 * 7 + 3 =
  // 37.
  EXPECT_EQ(ekf->getLandmarkStateIndex(-1), -1);
  EXPECT_EQ(ekf->getLandmarkStateIndex(1), 37);
  EXPECT_EQ(ekf->getLandmarkPosition(1), x.segment<3>(37));
  // The velocity entries are 4, 5 and 6. The horizontal speed leaves out the last, vertical one.
  EXPECT_DOUBLE_EQ(ekf->getSpeed(), std::sqrt(4.0 * 4 + 5 * 5 + 6 * 6));
  EXPECT_DOUBLE_EQ(ekf->getHorizontalSpeed(), std::sqrt(4.0 * 4 + 5 * 5));

  for (int i : {-2, 2}) {
    EXPECT_THROW(ekf->getPoseTrailPosition(i), std::out_of_range) << i;
    EXPECT_THROW(ekf->getPoseTrailOrientation(i), std::out_of_range) << i;
  }
  for (int j : {-2, 2}) EXPECT_THROW(ekf->getLandmarkPosition(j), std::out_of_range) << j;
  EXPECT_THROW(ekf->resetLandmark(2, Eigen::Vector3d::Zero()), std::out_of_range);

  // Wrong sizes would be read past their ends later.
  EXPECT_THROW(ekf->setState(Eigen::VectorXd::Zero(dim - 1)), std::invalid_argument);
  EXPECT_THROW(ekf->setProcessNoise(Eigen::MatrixXd::Zero(12, 11)), std::invalid_argument);
  const Eigen::MatrixXd P = ekf->getCovariance();
  // The first matrix is square but too small. The second has the right number of rows and one
  // column too many, so checking the rows alone is not enough.
  for (const Eigen::MatrixXd &wrong : {Eigen::MatrixXd(Eigen::MatrixXd::Identity(20, 20)),
                                       Eigen::MatrixXd(Eigen::MatrixXd::Identity(dim, dim + 1))}) {
    EXPECT_THROW(ekf->setCovariance(wrong), std::invalid_argument);
  }
  // The size checks come before the assignment, so a refused setter changes nothing.
  EXPECT_EQ(ekf->getState(), x);
  EXPECT_EQ(ekf->getCovariance(), P);
}

TEST(EkfConstruction, ResetLandmarkDecouplesIt) {
  Parameters parameters = ekftest::parametersWithTrail(1);
  parameters.odometry.hybridMapSize = 2;
  const auto ekf = EKF::build(parameters);
  std::mt19937 rng(2);
  const int dim = ekf->getStateDimension();
  const Eigen::MatrixXd P = ekftest::randomCovariance(dim, 1.0, rng);
  ekf->setCovariance(P);
  ekf->resetLandmark(1, Eigen::Vector3d(1, 2, 3));
  // This is 20 + 7 + 3 = 30, the start of the second landmark.
  const int k = ekf->getLandmarkStateIndex(1);
  EXPECT_EQ(ekf->getLandmarkPosition(1), Eigen::Vector3d(1, 2, 3));
  Eigen::MatrixXd expected = P;
  // The old correlations describe the landmark's previous position. If they were kept,
  // measurements of other states would pull the new position by them.
  expected.middleRows(k, 3).setZero();
  expected.middleCols(k, 3).setZero();
  // A variance of 1e6 is a standard deviation of 1000, so the next measurements outweigh the
  // position given here.
  expected.block(k, k, 3, 3) = 1e6 * Eigen::Matrix3d::Identity();
  EXPECT_EQ(ekf->getCovariance(), expected);

  // A non-finite position would enter the state as it is.
  testing::internal::CaptureStderr();
  ekf->resetLandmark(0, Eigen::Vector3d(0, std::numeric_limits<double>::quiet_NaN(), 0));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Quilvane WARN: EKF:"), std::string::npos);
  // The refused reset must not clear the covariance rows of landmark 0 either, so the matrix still
  // equals the one from the first reset.
  EXPECT_EQ(ekf->getCovariance(), expected);
  EXPECT_TRUE(ekf->getState().allFinite());
}

TEST(EkfConstruction, TimeAndTrailTimes) {
  const Parameters parameters = ekftest::parametersWithTrail(3);
  EKFImplementation ekf(parameters);
  ekf.setTime(5.0);
  double t = 0.0;
  EXPECT_TRUE(ekf.getTime(t));
  EXPECT_EQ(t, 5.0);
  // A non-finite origin would turn every later time step into NaN.
  for (const double bad :
       {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(ekf.setTime(bad), std::invalid_argument);
  }
  // The failed calls must not have replaced the earlier time.
  EXPECT_TRUE(ekf.getTime(t));
  EXPECT_EQ(t, 5.0);
  EXPECT_EQ(ekf.getPoseTrailTime(-1), 5.0);

  // Times are stored oldest first while trail index 0 is the newest pose, so index i reads from
  // the back: 0 gives 3.0 and 2 gives 1.0.
  ekf.poseTrailTimes = {1.0, 2.0, 3.0};
  EXPECT_EQ(ekf.getPoseTrailTime(0), 3.0);
  EXPECT_EQ(ekf.getPoseTrailTime(2), 1.0);
  EXPECT_THROW(ekf.getPoseTrailTime(3), std::out_of_range);
}

TEST(EkfConstructionDeathTest, FilterTimeBeforeTheFirstSampleIsFatal) {
  const Parameters parameters = ekftest::parametersWithTrail(1);
  const auto ekf = EKF::build(parameters);
  // getTime reports an unset time by returning false, but here it ends the process. The death test
  // makes the call in a child process, so the other tests go on, and the pattern fixes the start
  // of its stderr output.
  EXPECT_DEATH(ekf->getPoseTrailTime(-1), "^Quilvane ERROR: src/odometry/ekf:612\n");
}

TEST(EkfConstruction, CoreStateAndCovarianceKeepTheTrail) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  EKFImplementation ekf(parameters);
  std::mt19937 rng(3);
  const Eigen::VectorXd x = ekftest::randomState(34, 2, rng);
  const Eigen::MatrixXd P = ekftest::randomCovariance(34, 1.0, rng);
  ekf.setState(x);
  ekf.setCovariance(P);
  // The count and the times are given values that differ from a reset filter, so that the reset
  // below can be seen.
  ekf.validPoseCount = 2;
  ekf.poseTrailTimes = {1.0, 2.0};

  EKF::Vector20d core;
  EKF::Matrix20d coreCovariance;
  ekf.getCoreStateAndCovariance(core, coreCovariance);
  EXPECT_EQ(core, x.head<20>());
  EXPECT_EQ(coreCovariance, P.topLeftCorner(20, 20));

  const EKF::Vector20d newCore = EKF::Vector20d::Constant(0.5);
  const EKF::Matrix20d newCovariance = EKF::Matrix20d::Identity();
  ekf.setCoreStateAndCovariance(newCore, newCovariance);
  EXPECT_EQ(ekf.getState().head<20>(), newCore);
  // Only the first 20 entries are replaced. The 14 trail entries, their covariance and their
  // correlations with the core stay in place.
  EXPECT_EQ(ekf.getState().tail<14>(), x.tail<14>());
  EXPECT_EQ(ekf.getCovariance().topLeftCorner(20, 20), newCovariance);
  EXPECT_EQ(ekf.getCovariance().topRightCorner(20, 14), P.topRightCorner(20, 14));
  EXPECT_EQ(ekf.getCovariance().bottomRightCorner(14, 14), P.bottomRightCorner(14, 14));
  // The trail values remain in memory but no longer count: only the current pose is valid and the
  // trail times are gone.
  EXPECT_EQ(ekf.getValidPoseCount(), 1);
  EXPECT_TRUE(ekf.poseTrailTimes.empty());
}

TEST(EkfConstruction, LockBiasesForgetsBiasAndScaleCorrelations) {
  const Parameters parameters = ekftest::parametersWithTrail(1);
  const auto ekf = EKF::build(parameters);
  std::mt19937 rng(4);
  const Eigen::MatrixXd P = ekftest::randomCovariance(27, 1.0, rng);
  ekf->setCovariance(P);
  ekf->lockBiases();
  Eigen::MatrixXd expected = P;
  // Rows 10 to 18 hold the two biases and the accelerometer transform. With zero variance and no
  // correlations a Kalman update has no gain for them, so they keep their values unless something
  // adds variance again.
  expected.middleRows(10, 9).setZero();
  expected.middleCols(10, 9).setZero();
  EXPECT_EQ(ekf->getCovariance(), expected);
  EXPECT_EQ(ekf->getCovariance()(19, 19), P(19, 19));  // the time shift stays
}

TEST(EkfConstruction, NormalizeQuaternions) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const auto ekf = EKF::build(parameters);
  Eigen::VectorXd x = ekf->getState();
  // The three quaternions have norm 2, norm 5 and norm 0, so each shows a different outcome.
  x.segment<4>(6) << 2, 0, 0, 0;
  x.segment<4>(23) << 0, 3, 0, 4;
  x.segment<4>(30).setZero();
  ekf->setState(x);

  // With true, only the current orientation is normalised and the trail keeps its norm of 5.
  ekf->normalizeQuaternions(true);
  EXPECT_EQ(ekf->getOrientation(), Eigen::Vector4d(1, 0, 0, 0));
  EXPECT_EQ(ekf->getPoseTrailOrientation(0), Eigen::Vector4d(0, 3, 0, 4));

  ekf->normalizeQuaternions(false);
  EXPECT_TRUE(ekf->getPoseTrailOrientation(0).isApprox(Eigen::Vector4d(0, 0.6, 0, 0.8), 1e-15));
  // Dividing by a norm of zero would fill the quaternion with NaN, so it is left as it is.
  EXPECT_EQ(ekf->getPoseTrailOrientation(1), Eigen::Vector4d::Zero());
}

TEST(EkfConstruction, CloneIsIndependent) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const auto ekf = EKF::build(parameters);
  ekf->setTime(1.0);
  // Predicting before cloning gives the copy a time and a state transition to carry over, beyond
  // what a new filter has.
  ekf->predict(Eigen::Vector3d(0.1, 0.2, 0.3), Eigen::Vector3d(0.5, 0, 9.8), 1.01);
  const auto copy = ekf->clone();
  EXPECT_EQ(copy->getState(), ekf->getState());
  EXPECT_EQ(copy->getCovariance(), ekf->getCovariance());
  EXPECT_EQ(copy->getStateTransition(), ekf->getStateTransition());

  copy->predict(Eigen::Vector3d(0.1, 0.2, 0.3), Eigen::Vector3d(0.5, 0, 9.8), 1.02);
  double t = 0.0;
  ASSERT_TRUE(ekf->getTime(t));
  // Only the copy moves on to 1.02. If the two shared any time or state, the original would have
  // followed.
  EXPECT_EQ(t, 1.01);
  EXPECT_NE(copy->getState(), ekf->getState());
}

TEST(EkfInspection, SymmetrizeAndTransitionBeforeAnyPrediction) {
  const Parameters parameters = ekftest::parametersWithTrail(1);
  const auto ekf = EKF::build(parameters);
  Eigen::MatrixXd expectedTransition = Eigen::MatrixXd::Identity(27, 27);
  // Before the first prediction the core block of the transition is zero, not the identity. Only
  // the trail part is the identity.
  expectedTransition.topLeftCorner(20, 20).setZero();
  EXPECT_EQ(ekf->getStateTransition(), expectedTransition);

  const Eigen::MatrixXd M = Eigen::MatrixXd::Random(27, 27);
  ekf->setCovariance(M);
  ekf->symmetrizeCovariance();
  const Eigen::MatrixXd &P = ekf->getCovariance();
  // Symmetry is exact, so both halves must receive the same computed value. Averaging two values
  // computed separately could leave them a rounding apart.
  EXPECT_EQ(P, P.transpose());
  // Averaging a diagonal entry with itself gives (a + a) / 2 = a without round-off.
  EXPECT_EQ(P.diagonal(), M.diagonal());
  EXPECT_TRUE(P.isApprox(0.5 * (M + M.transpose()), 1e-15));
}

TEST(EkfInspection, StateText) {
  const Parameters parameters = ekftest::parametersWithTrail(1);
  const auto ekf = EKF::build(parameters);
  // The brackets hold standard deviations, not variances: the orientation variance of 1 times the
  // squared noise scale of 100 prints as 1e+02. Values are cut to three significant digits.
  EXPECT_EQ(ekf->stateAsString(),
            "POS 0 0 0  [0.001], VEL 0 0 0  [10], ORI 1 0 0 0  [1e+02], \n"
            " BGA 0 0 0  [0.1], BAA 0 0 0  [0.0001], BAT 1 1 1  [0.001], SFT 0  [0.001], t 0.000");

  ekf->setTime(10.0);
  // The printed time counts from setTime, so 12.25 shows as 2.250. The reading is that of a level
  // device at rest, and the velocity still prints as zeros.
  ekf->predict(Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 9.819), 12.25);
  Eigen::VectorXd x = ekf->getState();
  x.segment<3>(0) << 1234.5, -0.5, 1.0 / 3.0;
  ekf->setState(x);
  // The prediction has changed the covariance, so the initial one is taken from a new filter to
  // make the printed deviations known again.
  Eigen::MatrixXd P = EKF::build(parameters)->getCovariance();
  // Entry 4 is the y velocity. A negative variance has no square root, so the text must flag it,
  // and it still prints the deviation of 10 after the flag.
  P(4, 4) = -1.0;
  ekf->setCovariance(P);
  ekf->setStationary(true);
  const std::string text = ekf->stateAsString();
  EXPECT_EQ(text.substr(0, 31), "POS 1.23e+03 -0.5 0.333  [0.001");
  EXPECT_NE(text.find("VEL 0 0 0  [NEGATIVE VARIANCE]  [10], "), std::string::npos) << text;
  // The last 15 characters hold the time and the mark that appears once the filter is stationary.
  EXPECT_EQ(text.substr(text.size() - 15), "t 2.250 [stat.]");
}

}  // namespace
