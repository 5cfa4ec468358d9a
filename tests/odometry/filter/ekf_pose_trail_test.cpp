/*
 * Checks how the filter keeps past poses in its state: adding the current pose to the trail,
 * dropping the newest trail pose, and conditioning on the oldest one. Most tests start from a
 * random state and covariance with the clock already set, copy both, run one operation, and
 * compare the result with a reference built from those copies. The references are the filter's own
 * sparse matrices, a dense Kalman update, or blocks of the earlier matrices. Pure moves are
 * compared exactly and updates within a tolerance. Slot 0 is the newest trail pose, each pose
 * takes seven entries, and landmarks follow the trail.
 */
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_implementation.hpp"
#include "odometry/filter/state_layout.hpp"
#include "ekf_test_helpers.hpp"

namespace {

using odometry::EKF;
using odometry::EKFImplementation;
namespace layout = odometry::state;

// A started filter (clock at t = 1) with trail T and L landmarks in a random state with a
// random covariance, small enough for the tie update to stay linear.
struct TrailFixture {
  TrailFixture(int trailLength, int landmarks, unsigned seed)
      : parameters(makeParameters(trailLength, landmarks)), rng(seed), ekf(parameters) {
    // The dimension is 20 core entries, 7 per trail pose and 3 per landmark: a trail of 3 with 2
    // landmarks gives 20 + 21 + 6 = 47.
    const int dim = ekf.getStateDimension();
    ekf.setState(ekftest::randomState(dim, trailLength, rng));
    ekf.setCovariance(ekftest::randomCovariance(dim, 1e-2, rng));
    // Augmentation stamps the new slot with the clock and aborts when no time has been set, so the
    // clock must run before a test augments.
    ekf.setTime(1.0);
  }
  // Static because it runs in the initialiser list, before any member exists.
  static Parameters makeParameters(int trailLength, int landmarks) {
    Parameters p = ekftest::parametersWithTrail(trailLength);
    p.odometry.hybridMapSize = landmarks;
    return p;
  }

  // Members are initialised in declaration order, so the settings must stay above the filter built
  // from them; they are then also destroyed after it.
  Parameters parameters;
  std::mt19937 rng;
  EKFImplementation ekf;
};

// The new trail slot 0 with the time of the last sample.
void augmentAt(EKFImplementation &ekf, int i, double t) {
  // The time goes first because the augmentation records the clock's current value for the new
  // slot.
  ekf.setTime(t);
  ekf.augmentPoseTrail(i);
}

// No tolerance is allowed, and a NaN anywhere makes this false because NaN differs from itself.
bool exactlySymmetric(const Eigen::MatrixXd &P) {
  return P == P.transpose();
}

TEST(EkfPoseTrail, BlockMovesGiveTheSparseProducts) {
  struct Case {
    int trail, landmarks;
  };
  // The cases cover a state without landmarks, one with landmarks behind the trail, a trail of a
  // single slot, and a long trail.
  for (const Case c : {Case{3, 0}, Case{3, 2}, Case{1, 1}, Case{8, 1}}) {
    TrailFixture f(c.trail, c.landmarks, 5);
    const Eigen::VectorXd x = f.ekf.getState();
    const Eigen::MatrixXd P = f.ekf.getCovariance();
    EKFImplementation &ekf = f.ekf;
    for (int slot = 0; slot < c.trail; ++slot) {
      // The shift works in place, so state and covariance are restored before each slot; otherwise
      // the next slot would start from shifted data.
      ekf.setState(x);
      ekf.setCovariance(P);
      ekf.applyTrailShift(slot);
      const EKFImplementation::SparseMatrix &S = ekf.trailShiftTransforms[slot];
      const Eigen::MatrixXd SP = S * P;
      const Eigen::MatrixXd expected = Eigen::MatrixXd(SP * S.transpose()) + ekf.augmentNoise;
      // Equality is exact: moving blocks has to give the same numbers as multiplying by the sparse
      // matrix.
      EXPECT_TRUE(ekf.state == S * x) << c.trail << " " << slot;
      EXPECT_TRUE(ekf.covariance == expected) << c.trail << " " << slot;
    }
    ekf.setState(x);
    ekf.setCovariance(P);
    ekf.applyDropNewest();
    const EKFImplementation::SparseMatrix &D = ekf.dropNewestTransform;
    const Eigen::MatrixXd DP = D * P;
    EXPECT_TRUE(ekf.state == D * x) << c.trail;
    EXPECT_TRUE(ekf.covariance == Eigen::MatrixXd(DP * D.transpose())) << c.trail;
  }
}

// The augmentation written out with dense matrices: shift, tie by a Kalman update in
// Joseph form, symmetrise, normalise.
void denseAugmentation(const EKFImplementation &ekf, int slot, Eigen::VectorXd &x,
                       Eigen::MatrixXd &P) {
  // The filter is const here and supplies the prior, so this must run before the filter's own
  // augmentation changes it.
  const int dim = ekf.getStateDimension();
  const Eigen::MatrixXd S = ekf.trailShiftTransforms[slot];
  const Eigen::MatrixXd N = ekf.augmentNoise;
  const Eigen::MatrixXd H = ekf.augmentJacobian;
  const OdometryParameters &o = ekf.parameters.odometry;
  // One variance for the seven tied entries, three of position and four of quaternion, scaled by
  // the square of the noise scale.
  const Eigen::MatrixXd R =
      o.augmentR * o.noiseScale * o.noiseScale * Eigen::MatrixXd::Identity(7, 7);
  x = S * ekf.getState();
  P = S * ekf.getCovariance() * S.transpose() + N;
  const Eigen::MatrixXd K = P * H.transpose() * (H * P * H.transpose() + R).inverse();
  // The measured value is zero, so the innovation is -H x, which pulls the new slot and the
  // current pose together.
  x += K * (-H * x);
  const Eigen::MatrixXd A = Eigen::MatrixXd::Identity(dim, dim) - K * H;
  // The Joseph form holds for any gain and is symmetric up to rounding; the averaging on the next
  // line removes what rounding leaves.
  P = A * P * A.transpose() + K * R * K.transpose();
  P = 0.5 * (P + P.transpose());
  x.segment<4>(layout::ORIENTATION).normalize();
  for (int i = 0; i < ekf.trailLength; ++i) x.segment<4>(layout::trailOrientation(i)).normalize();
}

TEST(EkfPoseTrail, AugmentationIsTheDenseJosephUpdate) {
  for (const int slot : {0, 1, 2}) {
    TrailFixture f(3, 2, 11 + slot);
    Eigen::VectorXd x;
    Eigen::MatrixXd P;
    // The reference is computed first because it reads the state that the call below replaces.
    denseAugmentation(f.ekf, slot, x, P);
    f.ekf.augmentPoseTrail(slot);
    EXPECT_LT(ekftest::maxAbs(f.ekf.getState() - x), 1e-12) << slot;
    // The insertion noise is 1e8: compare relative to it.
    EXPECT_LT(ekftest::maxAbs(f.ekf.getCovariance() - P), 1e-7) << slot;
    EXPECT_TRUE(exactlySymmetric(f.ekf.getCovariance())) << slot;
  }
}

TEST(EkfPoseTrail, NewTrailPoseIsTheCurrentPose) {
  TrailFixture f(3, 0, 17);
  const Eigen::MatrixXd before = f.ekf.getCovariance();
  f.ekf.augmentPoseTrail(-1);
  const EKF &ekf = f.ekf;
  // The tie noise (1e-5) over the insertion noise (1e5 and 1e8) bounds the differences.
  EXPECT_LT((ekf.getPoseTrailPosition(0) - ekf.getPosition()).norm(), 1e-6);
  EXPECT_LT((ekf.getPoseTrailOrientation(0) - ekf.getOrientation()).norm(), 1e-6);
  // Slot 0 takes the covariance and correlations of the current pose.
  const Eigen::MatrixXd &P = ekf.getCovariance();
  const int slot = layout::trailPose(0);
  // Slot rows 0 to 2 are position and match core rows 0 to 2; slot rows 3 to 6 are the quaternion
  // and match core rows 6 to 9.
  EXPECT_LT(ekftest::maxAbs(P.block(slot, 0, 3, 20) - P.block(0, 0, 3, 20)), 1e-5);
  EXPECT_LT(ekftest::maxAbs(P.block(slot + 3, 0, 4, 20) - P.block(6, 0, 4, 20)), 1e-5);
  // Compared with the variance from before the call: the tie must cancel the huge insertion noise
  // without disturbing the current pose's own uncertainty.
  EXPECT_LT(std::abs(P(slot, slot) - before(0, 0)), 1e-4);
  for (int i = -1; i < 3; ++i) EXPECT_NEAR(ekf.getPoseTrailOrientation(i).norm(), 1.0, 1e-15);
}

TEST(EkfPoseTrail, TrailTimesFollowTheDroppedSlot) {
  TrailFixture f(3, 0, 23);
  EKFImplementation &ekf = f.ekf;
  for (const double t : {1.0, 2.0, 3.0}) augmentAt(ekf, -1, t);
  // Times are stored oldest first while slots count from the newest, so slot i belongs to the i-th
  // entry from the back.
  EXPECT_EQ(ekf.poseTrailTimes, (std::vector<double>{1.0, 2.0, 3.0}));
  // The count includes the current pose: three trail poses plus one.
  EXPECT_EQ(ekf.getValidPoseCount(), 4);

  // Replacing the newest trail pose keeps the older ones.
  const Eigen::Vector3d slot1 = ekf.getPoseTrailPosition(1);
  const Eigen::Vector3d slot2 = ekf.getPoseTrailPosition(2);
  augmentAt(ekf, 0, 4.0);
  EXPECT_EQ(ekf.poseTrailTimes, (std::vector<double>{1.0, 2.0, 4.0}));
  EXPECT_LT((ekf.getPoseTrailPosition(1) - slot1).norm(), 1e-6);
  EXPECT_LT((ekf.getPoseTrailPosition(2) - slot2).norm(), 1e-6);

  augmentAt(ekf, -1, 5.0);
  EXPECT_EQ(ekf.poseTrailTimes, (std::vector<double>{2.0, 4.0, 5.0}));
  // Slot 1 holds time 4 in {2, 4, 5}, so that entry goes and 6 is appended.
  augmentAt(ekf, 1, 6.0);
  EXPECT_EQ(ekf.poseTrailTimes, (std::vector<double>{2.0, 5.0, 6.0}));
  EXPECT_EQ(ekf.getPoseTrailTime(0), 6.0);
  EXPECT_EQ(ekf.getPoseTrailTime(2), 2.0);
  EXPECT_EQ(ekf.getValidPoseCount(), 4);
}

TEST(EkfPoseTrail, MinusOneStandsForTheOldestSlot) {
  TrailFixture f(3, 1, 29);
  // One valid pose is in the trail at this point, so -1 must mean the last slot of the full
  // length, 3 - 1 = 2, and not the oldest filled one.
  augmentAt(f.ekf, -1, 2.0);
  EKFImplementation other = f.ekf;
  f.ekf.augmentPoseTrail(-1);
  other.augmentPoseTrail(2);
  EXPECT_TRUE(f.ekf.state == other.state);
  EXPECT_TRUE(f.ekf.covariance == other.covariance);
  EXPECT_EQ(f.ekf.poseTrailTimes, other.poseTrailTimes);
}

TEST(EkfPoseTrail, SlotOutsideTheTrailChangesNothing) {
  TrailFixture f(3, 0, 31);
  const Eigen::VectorXd x = f.ekf.getState();
  const Eigen::MatrixXd P = f.ekf.getCovariance();
  // 3 is the state index's answer for a trail that is not full, before the back end's - 1.
  for (const int i : {3, -2}) EXPECT_THROW(f.ekf.augmentPoseTrail(i), std::out_of_range) << i;
  EXPECT_TRUE(f.ekf.getState() == x);
  EXPECT_TRUE(f.ekf.getCovariance() == P);
  EXPECT_TRUE(f.ekf.poseTrailTimes.empty());

  // With a trail of length zero there is no slot to replace, so even -1 and 0 are out of range.
  TrailFixture noTrail(0, 1, 31);
  EXPECT_THROW(noTrail.ekf.augmentPoseTrail(-1), std::out_of_range);
  EXPECT_THROW(noTrail.ekf.augmentPoseTrail(0), std::out_of_range);
}

TEST(EkfPoseTrailDeathTest, AugmentationBeforeTheFirstSampleIsFatal) {
  const Parameters parameters = ekftest::parametersWithTrail(2);
  const auto ekf = EKF::build(parameters);
  // EXPECT_DEATH runs the call in a child process and matches its standard error, so the abort
  // does not end the test run.
  EXPECT_DEATH(ekf->augmentPoseTrail(-1), "^Quilvane ERROR: src/odometry/ekf:960\n");
}

TEST(EkfPoseTrail, DropNewestMovesTheTrailNewer) {
  TrailFixture f(3, 1, 37);
  EKFImplementation &ekf = f.ekf;
  for (const double t : {1.0, 2.0, 3.0}) augmentAt(ekf, -1, t);
  const Eigen::VectorXd x = ekf.getState();
  const Eigen::MatrixXd P = ekf.getCovariance();
  ekf.dropNewestTrailPose();

  const int oldest = layout::trailPose(2);
  // Fourteen entries are two poses: old slots 1 and 2 become slots 0 and 1.
  EXPECT_EQ(ekf.getState().segment(layout::trailPose(0), 14), x.segment(layout::trailPose(1), 14));
  // The vacated oldest slot must be exactly zero in the state and in its covariance rows and
  // columns, so it keeps no correlation with the rest.
  EXPECT_TRUE(ekf.getState().segment(oldest, 7).isZero(0.0));
  EXPECT_TRUE(ekf.getCovariance().middleRows(oldest, 7).isZero(0.0));
  EXPECT_TRUE(ekf.getCovariance().middleCols(oldest, 7).isZero(0.0));
  // Core and landmark entries stay; the trail blocks move with their correlations.
  const int landmark = ekf.getLandmarkStateIndex(0);
  EXPECT_EQ(ekf.getState().segment(landmark, 3), x.segment(landmark, 3));
  EXPECT_EQ(ekf.getCovariance().block(0, layout::trailPose(0), 20, 14),
            P.block(0, layout::trailPose(1), 20, 14));
  EXPECT_EQ(ekf.getCovariance()(landmark, layout::trailPose(1)), P(landmark, oldest));
  EXPECT_TRUE(exactlySymmetric(ekf.getCovariance()));
  // The newest time sits at the back, so 3.0 is the one removed.
  EXPECT_EQ(ekf.poseTrailTimes, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(ekf.getValidPoseCount(), 3);
}

TEST(EkfPoseTrail, DropWithoutAValidTrailPoseDoesNothing) {
  // A rig that starts still: the first frame shows no motion before any trail pose exists.
  TrailFixture f(3, 0, 41);
  const Eigen::VectorXd x = f.ekf.getState();
  const Eigen::MatrixXd P = f.ekf.getCovariance();
  f.ekf.dropNewestTrailPose();
  EXPECT_TRUE(f.ekf.getState() == x);
  EXPECT_TRUE(f.ekf.getCovariance() == P);
  EXPECT_TRUE(f.ekf.poseTrailTimes.empty());
  // A count of one is the current pose alone.
  EXPECT_EQ(f.ekf.getValidPoseCount(), 1);

  // Likewise once the only trail pose is gone.
  augmentAt(f.ekf, -1, 2.0);
  f.ekf.dropNewestTrailPose();
  EXPECT_EQ(f.ekf.getValidPoseCount(), 1);
  const Eigen::VectorXd emptied = f.ekf.getState();
  f.ekf.dropNewestTrailPose();
  EXPECT_TRUE(f.ekf.getState() == emptied);

  TrailFixture noTrail(0, 2, 41);
  const Eigen::MatrixXd noTrailP = noTrail.ekf.getCovariance();
  noTrail.ekf.dropNewestTrailPose();
  EXPECT_TRUE(noTrail.ekf.getCovariance() == noTrailP);
}

// The expected conditioning on the entries `slot` .. `slot` + 6 of P.
Eigen::MatrixXd conditioned(const Eigen::MatrixXd &P, int slot) {
  // Collects the indices outside the seven conditioned entries. With two trail poses and two
  // landmarks the dimension is 40 and slot 27 leaves out 27 to 33, so 33 indices remain.
  const int dim = static_cast<int>(P.rows());
  std::vector<int> others;
  for (int j = 0; j < dim; ++j) {
    if (j < slot || j >= slot + 7) others.push_back(j);
  }
  const int n = static_cast<int>(others.size());
  Eigen::MatrixXd A(n, n), B(n, 7);
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) A(a, b) = P(others[a], others[b]);
    for (int b = 0; b < 7; ++b) B(a, b) = P(others[a], slot + b);
  }
  const Eigen::MatrixXd M = P.block(slot, slot, 7, 7);
  // This Schur complement is the covariance of the remaining entries once the pose is taken as
  // known.
  const Eigen::MatrixXd reduced = A - B * M.inverse() * B.transpose();
  Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(dim, dim);
  for (int a = 0; a < n; ++a) {
    for (int b = 0; b < n; ++b) expected(others[a], others[b]) = reduced(a, b);
  }
  // The pose returns with a wide variance of its own; its cross terms stay at the zeros set above,
  // so it is independent of everything else.
  expected.block(slot, slot, 7, 7) = 1e6 * Eigen::MatrixXd::Identity(7, 7);
  return expected;
}

TEST(EkfPoseTrail, ConditionOnLastPoseUsesTheOldestTrailSlot) {
  // With landmarks the oldest trail pose is not at the end of the state.
  for (const int landmarks : {0, 2}) {
    TrailFixture f(2, landmarks, 43);
    const Eigen::VectorXd x = f.ekf.getState();
    const Eigen::MatrixXd P = f.ekf.getCovariance();
    f.ekf.conditionOnLastPose();
    EXPECT_TRUE(f.ekf.getState() == x);
    const Eigen::MatrixXd expected = conditioned(P, layout::trailPose(1));
    EXPECT_LT(ekftest::maxAbs(f.ekf.getCovariance() - expected), 1e-12) << landmarks;
    // One past the last of two trail slots is index 34, where the first landmark starts; 34 - 7 =
    // 27 is the first entry of the oldest pose.
    const int landmark = layout::trailPose(2);
    if (landmarks > 0) {
      EXPECT_EQ(f.ekf.getCovariance()(landmark, landmark - 7), 0.0);
    }
  }
}

TEST(EkfPoseTrail, ConditionOnLastPoseSkipsABlockItCannotInvert) {
  TrailFixture f(2, 1, 47);
  // The oldest slot after dropping the newest pose has no covariance at all.
  augmentAt(f.ekf, -1, 2.0);
  f.ekf.dropNewestTrailPose();
  Eigen::MatrixXd nan = f.ekf.getCovariance();
  nan(layout::trailPose(1), layout::trailPose(1)) = std::numeric_limits<double>::quiet_NaN();
  // The braces copy both matrices before the loop starts, so P stays a fixed reference while the
  // filter works on its own covariance. The first has a zero pose block, the second a NaN in it.
  for (const Eigen::MatrixXd &P : {f.ekf.getCovariance(), nan}) {
    f.ekf.setCovariance(P);
    testing::internal::CaptureStderr();
    f.ekf.conditionOnLastPose();
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warning.rfind("Quilvane WARN: ", 0), 0u) << warning;
    // A NaN never compares equal, so equal entries and NaN entries are added; reaching the full
    // size means that no finite entry changed.
    EXPECT_TRUE(f.ekf.getCovariance().cwiseEqual(P).count() + P.array().isNaN().count() ==
                P.size());
  }

  TrailFixture noTrail(0, 1, 47);
  const Eigen::MatrixXd P = noTrail.ekf.getCovariance();
  testing::internal::CaptureStderr();
  noTrail.ekf.conditionOnLastPose();
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(noTrail.ekf.getCovariance() == P);
}

}  // namespace
