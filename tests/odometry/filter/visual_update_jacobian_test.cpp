/*
 * Checks the Jacobian H and the prediction h of the visual update for one track, in dense and
 * factored form. TrackJacobian runs the chain from a filter state to camera poses, then to a
 * triangulated point or a landmark read from the state, and last to compute. Its calculator keeps
 * pointers to the helper's own poses and output, so a test can alter those and call compute again.
 * The tests cover derivatives, filter updates from either form, column layout, row order, and the
 * results for bad depths and mismatched lists.
 */
#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "ekf_test_helpers.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/factored_jacobian.hpp"
#include "odometry/filter/track_triangulation.hpp"
#include "odometry/filter/visual_update_jacobian.hpp"
#include "support/finite_difference.hpp"
#include "track_scene.hpp"

namespace {

using odometry::TriangulationOutcome;
using odometry::TriangulationOutput;
using odometry::VisualJacobian;
using tracktest::Observations;
using tracktest::TrackScene;

// The visual update's work for one track at a filter state: camera poses, triangulation and
// Jacobian, with the observations moved by the state's time shift.
struct TrackJacobian {
  // Everything is derived anew from x, so finite differences over x include the way the
  // triangulated point moves. The calculator is given addresses of this object's members and of
  // the scene: the scene must outlive the object, and a copy would still point into the original.
  TrackJacobian(const TrackScene &scene, const Eigen::VectorXd &x, const Observations &observed,
                bool compact, int landmarkStateIndex = -1)
      : observations(scene.shifted(observed, x)), poses(scene.poses(x)) {
    const odometry::TriangulationInput input = scene.triangulationInput(observations, poses);
    if (landmarkStateIndex >= 0) {
      // A landmark is part of the state, so its point is read from there and nothing is
      // triangulated; the triangulation member keeps its initial OK.
      output.point = x.segment<3>(landmarkStateIndex);
    } else {
      odometry::Triangulator triangulator(scene.parameters);
      triangulation = triangulator.triangulate(input, output, nullptr);
      // Has to follow triangulate, which fills the output, and precede compute, which reads it
      // through the pointer set below.
      output.foldStereoRecords(scene.frames.size());
    }
    jacobian.triangulation = &output;
    jacobian.velocities = &scene.velocities;
    jacobian.poseObservations = &poses;
    jacobian.frames = &scene.frames;
    jacobian.stateDimension = static_cast<int>(x.size());
    jacobian.compactColumns = compact;
    jacobian.landmarkStateIndex = landmarkStateIndex;
    jacobian.estimateTimeShift = true;
    outcome = jacobian.compute(H, h, &factors);
    // The prediction of the raw observations: the time shift moves them, not the point. A
    // landmark does not depend on the time shift.
    if (landmarkStateIndex >= 0) return;
    // dt is measured from the scene's own time shift, so h is unchanged at scene.state. With dt =
    // 0.001 and a velocity of (0.5, 0), the record's first row drops by 0.0005. Without this step
    // the finite differences would miss the direct effect of the time shift on the observations.
    const double dt = x(odometry::state::TIME_SHIFT) - scene.state(odometry::state::TIME_SHIFT);
    for (size_t i = 0; i < poses.size(); ++i) h.segment<2>(2 * i) -= dt * scene.velocities[i];
  }

  Observations observations;
  odometry::PoseObservations poses;
  TriangulationOutput output;
  TriangulationOutcome triangulation = TriangulationOutcome::OK;
  VisualJacobian jacobian;
  Eigen::MatrixXd H;
  Eigen::VectorXd h;
  odometry::FactoredJacobian factors;
  int outcome = -1;
};

// D + B C, added up as its definition reads.
Eigen::MatrixXd denseFromFactors(const odometry::FactoredJacobian &f, Eigen::Index columns) {
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(f.direct.rows(), columns);
  for (Eigen::Index i = 0; i < f.direct.rows() / 2; ++i) {
    // Each record owns two rows. The first three columns of direct go to its position columns and
    // the next four to its quaternion columns, which need not be adjacent: the current pose has
    // them at 0 and 6.
    H.block<2, 3>(2 * i, f.positionColumns[size_t(i)]) += f.direct.block<2, 3>(2 * i, 0);
    H.block<2, 4>(2 * i, f.quaternionColumns[size_t(i)]) += f.direct.block<2, 4>(2 * i, 3);
  }
  // An empty timeShift or pointByState means that the term is absent, so it is skipped rather than
  // multiplied with mismatched sizes.
  if (f.timeShift.size() > 0) H.col(odometry::state::TIME_SHIFT) += f.timeShift;
  if (f.pointByState.cols() > 0) H += f.byPoint * f.pointByState;
  return H;
}

TEST(VisualUpdateJacobianTest, AgreesWithFiniteDifferencesOverTheCompactColumns) {
  struct Case {
    const char *label;
    std::vector<int> frames;
    bool stereo;
    bool landmark;
  };
  const Case cases[] = {
      {"mono track", {0, 1, 3, 6}, false, false},
      {"stereo track", {0, 2, 4}, true, false},
      {"landmark track", {0, 1, 5}, false, true},
  };
  for (const Case &c : cases) {
    TrackScene scene(c.frames, c.stereo, 8, c.landmark ? 2 : 0);
    const int landmark = c.landmark ? odometry::state::trailPose(8) + 3 : -1;
    // The landmark in the state is set 0.1 away from the observed point, so the derivatives are
    // checked where prediction and observation disagree.
    if (c.landmark) scene.state.segment<3>(landmark) = scene.point + Eigen::Vector3d(0.1, 0, 0);
    const Observations observed = scene.observe(scene.point, 2e-3);
    const TrackJacobian at(scene, scene.state, observed, true, landmark);
    ASSERT_EQ(at.outcome, VisualJacobian::SUCCESS) << c.label;
    ASSERT_EQ(at.triangulation, TriangulationOutcome::OK) << c.label;
    const int columns = static_cast<int>(at.H.cols());
    // Only the entries that have a column in H are varied; the rest of the state stays at the
    // scene's values. The observations are fixed outside the lambda, so differences in h come from
    // the state alone.
    const auto predicted = [&](const Eigen::VectorXd &head) {
      Eigen::VectorXd x = scene.state;
      x.head(columns) = head;
      return Eigen::VectorXd(TrackJacobian(scene, x, observed, true, landmark).h);
    };
    EXPECT_TRUE(testsupport::jacobiansAgree(
        at.H, testsupport::numericalJacobian(predicted, scene.state.head(columns)), 1e-5))
        << c.label;
  }
}

// In both instruction-set forms of the filter's products.
using FactoredUpdateForms = ekftest::ProductFormTest;

// The factored form describes H, and the filter's test and update from it equal the dense ones
// to rounding: mono, stereo and landmark tracks, compact and full columns.
TEST_P(FactoredUpdateForms, FactoredFormDescribesHAndUpdatesAlike) {
  struct Case {
    const char *label;
    std::vector<int> frames;
    bool stereo, landmark, compact;
  };
  const Case cases[] = {
      {"mono track", {0, 1, 3, 6}, false, false, true},
      {"stereo track", {0, 2, 4}, true, false, false},
      {"landmark track", {0, 1, 5}, false, true, true},
  };
  for (const Case &c : cases) {
    TrackScene scene(c.frames, c.stereo, 8, c.landmark ? 2 : 0);
    const int landmark = c.landmark ? odometry::state::trailPose(8) + 3 : -1;
    if (c.landmark) scene.state.segment<3>(landmark) = scene.point + Eigen::Vector3d(0.1, 0, 0);
    const TrackJacobian track(scene, scene.state, scene.observe(scene.point, 2e-3), c.compact,
                              landmark);
    ASSERT_EQ(track.outcome, VisualJacobian::SUCCESS) << c.label;
    EXPECT_TRUE(denseFromFactors(track.factors, track.H.cols()).isApprox(track.H, 1e-13))
        << c.label;

    // A covariance with correlations between all entries, as after some updates.
    const int dim = static_cast<int>(scene.state.size());
    // B B^T has no negative eigenvalues, so adding the identity keeps P positive definite, with
    // eigenvalues of at least about 1e-4.
    const Eigen::MatrixXd B = Eigen::MatrixXd::Random(dim, dim);
    const Eigen::MatrixXd P =
        1e-4 * (Eigen::MatrixXd::Identity(dim, dim) + B * B.transpose() / dim);
    // Random() lies in [-1, 1], so z is within 1e-4 of the prediction in each row, close enough
    // for the update to be accepted.
    const Eigen::VectorXd z = track.h + 1e-4 * Eigen::VectorXd::Random(track.h.size());
    // Each call builds a separate filter from the same state and covariance, so the dense update
    // cannot influence the factored one.
    const auto filterAt = [&] {
      auto filter = odometry::EKF::build(scene.parameters);
      filter->setState(scene.state);
      filter->setCovariance(P);
      return filter;
    };
    const auto dense = filterAt(), factored = filterAt();
    const double r = 1e-3;
    ASSERT_EQ(dense->testAndUpdate(track.H, track.h, z, r, -1.0, r),
              odometry::EKF::UPDATE_ACCEPTED);
    ASSERT_EQ(factored->testAndUpdate(track.factors, track.H, track.h, z, r, -1.0, r),
              odometry::EKF::UPDATE_ACCEPTED);
    EXPECT_TRUE(factored->getState().isApprox(dense->getState(), 1e-12)) << c.label;
    EXPECT_TRUE(factored->getCovariance().isApprox(dense->getCovariance(), 1e-10)) << c.label;
    // A measurement far off is refused alike.
    const Eigen::VectorXd far = z + Eigen::VectorXd::Constant(z.size(), 0.1);
    EXPECT_EQ(factored->testUpdate(track.factors, track.H, track.h, far, r, -1.0),
              odometry::EKF::CHI_SQUARE_TEST_FAILED)
        << c.label;

    // Factors that do not fit H are refused before anything changes.
    odometry::FactoredJacobian wrong = track.factors;
    // A position block is three columns wide, so starting at cols - 2 runs one past the end. For
    // the mono track H has 62 columns: the block would cover 60 to 62, but the last column is 61.
    wrong.positionColumns.back() = static_cast<int>(track.H.cols()) - 2;
    EXPECT_THROW(factored->testAndUpdate(wrong, track.H, track.h, z, r, -1.0, r),
                 std::invalid_argument)
        << c.label;
    // Starts again from the good factors, so that the missing rows of byPoint are the only
    // mismatch in the second check.
    wrong = track.factors;
    wrong.byPoint.conservativeResize(wrong.byPoint.rows() - 2, 3);
    EXPECT_THROW(factored->testUpdate(wrong, track.H, track.h, z, r, -1.0), std::invalid_argument)
        << c.label;
  }
}

INSTANTIATE_TEST_SUITE_P(WideAndPortable, FactoredUpdateForms, ::testing::Bool());

TEST(VisualUpdateJacobianTest, CompactColumnCounts) {
  struct Case {
    std::vector<int> frames;
    bool estimateTimeShift;
    bool compact;
    int expected;
  };
  // Compact H ends at the last column in use. Frame 0 alone ends with its quaternion at column 9,
  // giving 10; the time shift at column 19 makes it 20. Frame k > 0 ends at 20 + 7k, so frame 5
  // gives 55. Without compaction the full state of 76 entries is kept.
  const Case cases[] = {
      {{0, 1}, true, true, 27}, {{0, 1}, false, true, 27},   {{0}, false, true, 10},
      {{0}, true, true, 20},    {{0, 2, 5}, true, true, 55}, {{0, 1}, true, false, 76},
  };
  for (const Case &c : cases) {
    TrackScene scene(c.frames, false);
    TrackJacobian track(scene, scene.state, scene.observe(scene.point), c.compact);
    // The constructor has already computed with the time shift on, so compute must run again after
    // the flag changes, and H must take its new size.
    track.jacobian.estimateTimeShift = c.estimateTimeShift;
    ASSERT_EQ(track.jacobian.compute(track.H, track.h), VisualJacobian::SUCCESS);
    EXPECT_EQ(track.H.cols(), c.expected) << c.frames.size() << " frames";
    EXPECT_EQ(track.H.rows(), 2 * static_cast<int>(c.frames.size()));
  }
}

TEST(VisualUpdateJacobianTest, TrackInTwoFramesTouchesTheirPosesAndTheTimeShift) {
  TrackScene scene({0, 1});
  const TrackJacobian track(scene, scene.state, scene.observe(scene.point, 1e-3), true);
  ASSERT_EQ(track.outcome, VisualJacobian::SUCCESS);
  for (int column = 0; column < track.H.cols(); ++column) {
    // Columns 0 to 2 and 6 to 9 are frame 0's position and quaternion, 19 is the time shift, and
    // 20 to 26 are frame 1's pose. The columns between them must be exactly zero.
    const bool touched = column <= 2 || (column >= 6 && column <= 9) || column == 19 ||
                         (column >= 20 && column <= 26);
    EXPECT_EQ(!track.H.col(column).isZero(0.0), touched) << column;
  }
}

TEST(VisualUpdateJacobianTest, LandmarkTrackUsesItsOwnEntriesAndNoTimeShift) {
  TrackScene scene({0, 2}, false, 8, 3);
  const int landmark = odometry::state::trailPose(8) + 3;  // the second landmark
  scene.state.segment<3>(landmark) = scene.point;
  const TrackJacobian track(scene, scene.state, scene.observe(scene.point), true, landmark);
  ASSERT_EQ(track.outcome, VisualJacobian::SUCCESS);
  // The compact width stops right after this landmark, so the third one gets no columns.
  ASSERT_EQ(track.H.cols(), landmark + 3);
  for (int column = 0; column < track.H.cols(); ++column) {
    // Column 19 is expected to be zero although the helper turns estimateTimeShift on. Columns 27
    // to 33 hold the pose of frame 2.
    const bool touched = column <= 2 || (column >= 6 && column <= 9) ||
                         (column >= 27 && column <= 33) || column >= landmark;
    EXPECT_EQ(!track.H.col(column).isZero(0.0), touched) << column;
  }
  EXPECT_LT(track.h.cwiseAbs().maxCoeff(), 10.0);
}

TEST(VisualUpdateJacobianTest, StereoRowsFollowCameraZeroThenCameraOne) {
  TrackScene scene({0, 3, 5}, true);
  const TrackJacobian track(scene, scene.state, scene.observe(scene.point), true);
  ASSERT_EQ(track.outcome, VisualJacobian::SUCCESS);
  ASSERT_EQ(track.H.rows(), 12);
  const Observations exact = scene.observe(scene.point);
  for (int i = 0; i < 6; ++i) {
    // With exact observations the triangulated point reprojects onto them, so comparing record by
    // record also fixes the order of the rows.
    EXPECT_LT((track.h.segment<2>(2 * i) - exact[i]).norm(), 1e-9) << i;
  }
  // The camera-1 record of frame 3 has its direct terms in frame 3's columns.
  const int frame3 = odometry::poseStateColumns(3).first;
  // Three camera-0 records come first, so frame 3, the second frame, has its camera-1 record at
  // index 3 + 1 = 4, which starts at row 8.
  EXPECT_FALSE(track.H.block(8, frame3, 2, 7).isZero(0.0));
}

TEST(VisualUpdateJacobianTest, StopsAtTheFirstRecordWithoutPositiveDepth) {
  TrackScene scene({0, 1, 2});
  TrackJacobian track(scene, scene.state, scene.observe(scene.point), true);
  // A second camera at (0, 0, 2) looking along z, so that depths are exact.
  track.poses[1].rotation.setIdentity();
  // With no rotation the depth in this camera is z - 2: the first case gives 0 and the second
  // -0.1.
  track.poses[1].center = Eigen::Vector3d(0, 0, 2);
  struct Case {
    const char *label;
    Eigen::Vector3d point;
    int expected;
    bool firstRowsFilled;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"in the second camera's plane", {0.3, 0.2, 2.0}, VisualJacobian::ZERO_DEPTH, true},
      {"behind the second camera", {0.3, 0.2, 1.9}, VisualJacobian::NEGATIVE_DEPTH, true},
      {"not a number", {nan, 0.0, 4.0}, VisualJacobian::ZERO_DEPTH, false},
  };
  for (const Case &c : cases) {
    // The point is replaced without a new triangulation; compute sees it through its pointer to
    // output.
    track.output.point = c.point;
    EXPECT_EQ(track.jacobian.compute(track.H, track.h), c.expected) << c.label;
    // The last four rows belong to the second and third records. They must read zero even though
    // the matrices held a full result before the call.
    EXPECT_TRUE(track.H.bottomRows(4).isZero(0.0)) << c.label;
    EXPECT_TRUE(track.h.tail(4).isZero(0.0)) << c.label;
    // A point behind or level with the second camera still leaves the first record's rows filled,
    // while a NaN already stops at the first record.
    EXPECT_EQ(!track.H.topRows(2).isZero(0.0), c.firstRowsFilled) << c.label;
    EXPECT_TRUE(track.H.allFinite() && track.h.allFinite()) << c.label;
  }
}

TEST(VisualUpdateJacobianTest, RejectsListsThatDoNotFitTheState) {
  TrackScene scene({0, 1, 2});
  TrackJacobian track(scene, scene.state, scene.observe(scene.point), false);
  ASSERT_EQ(track.outcome, VisualJacobian::SUCCESS);
  track.jacobian.stateDimension = 30;  // frame 2 ends at column 34
  EXPECT_THROW(track.jacobian.compute(track.H, track.h), std::invalid_argument);
  // Restores the valid size, so that the next exception can only come from the shortened
  // derivative list.
  track.jacobian.stateDimension = static_cast<int>(scene.state.size());
  track.output.positionDerivatives.pop_back();
  EXPECT_THROW(track.jacobian.compute(track.H, track.h), std::invalid_argument);
  // The calculator stores only a pointer, so the empty list needs a name that lives until compute
  // has run.
  const std::vector<int> noFrames;
  track.jacobian.frames = &noFrames;
  EXPECT_THROW(track.jacobian.compute(track.H, track.h), std::invalid_argument);
}

}  // namespace
