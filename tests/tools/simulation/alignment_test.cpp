#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

#include "tools/simulation/alignment.hpp"
#include "tools/simulation/trajectory.hpp"
#include "util/geometry.hpp"

namespace {

using simulation::Positions;

// A true trajectory, and an estimate of it in a world frame turned by `yaw` about z and moved:
// true = Rz(yaw) estimate + translation.
struct OffsetTrajectory {
  Positions truth, estimated;
  std::vector<Eigen::Vector4d> trueOrientations, estimatedOrientations;
};

OffsetTrajectory offsetTrajectory(double yaw, const Eigen::Vector3d &translation) {
  const simulation::Trajectory trajectory;
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  OffsetTrajectory result;
  for (int i = 0; i <= 300; ++i) {
    const simulation::TrajectoryState state = trajectory.state(0.1 * i);
    result.truth.push_back(state.position);
    result.estimated.push_back(turn.transpose() * (state.position - translation));
    result.trueOrientations.push_back(state.orientation());
    // The estimate's world-to-IMU rotation: R_true Rz(yaw).
    result.estimatedOrientations.push_back(
        util::rotationMatrixToQuaternion(state.imuToWorld.transpose() * turn));
  }
  return result;
}

// A known heading and translation offset is recovered exactly, whatever its size, and leaves
// no position or heading error.
TEST(SimulationAlignmentTest, RecoversAKnownYawAndTranslation) {
  for (const double yaw : {0.0, 0.3, -2.0, 3.1}) {
    SCOPED_TRACE(yaw);
    const Eigen::Vector3d translation(4.0, -1.5, 0.7);
    const OffsetTrajectory offset = offsetTrajectory(yaw, translation);
    const simulation::PositionErrors errors =
        simulation::positionErrorsAfterAlignment(offset.estimated, offset.truth);
    EXPECT_NEAR(errors.alignment.yaw, yaw, 1e-12);
    EXPECT_TRUE(errors.alignment.translation.isApprox(translation, 1e-12));
    EXPECT_LT(errors.rms, 1e-12);
    EXPECT_LT(errors.max, 1e-12);
    EXPECT_LT(errors.final, 1e-12);
    for (size_t i = 0; i < offset.truth.size(); i += 50) {
      EXPECT_NEAR(errors.alignment.headingError(offset.estimatedOrientations[i],
                                                offset.trueOrientations[i]),
                  0.0, 1e-12);
    }
  }
}

// Errors are measured after the alignment: a drift that grows along the path shows in the
// final and largest errors; a heading error shows as such.
TEST(SimulationAlignmentTest, MeasuresErrorsThatTheAlignmentCannotRemove) {
  const OffsetTrajectory offset = offsetTrajectory(0.5, Eigen::Vector3d(1, 2, 3));
  Positions drifting = offset.estimated;
  for (size_t i = 0; i < drifting.size(); ++i) drifting[i].z() += 0.001 * i;
  const simulation::PositionErrors errors =
      simulation::positionErrorsAfterAlignment(drifting, offset.truth);
  // The alignment takes out the mean drift (0.15 m); what is left peaks at both ends.
  EXPECT_NEAR(errors.final, 0.15, 1e-9);
  EXPECT_NEAR(errors.max, 0.15, 1e-9);
  EXPECT_NEAR(errors.rms, 0.001 * std::sqrt(300.0 * 302.0 / 12.0), 1e-9);

  const Eigen::Vector4d truth = offset.trueOrientations[10];
  const Eigen::Matrix3d turned =
      util::quaternionToRotationMatrix(offset.estimatedOrientations[10]) *
      Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitZ()).toRotationMatrix().transpose();
  const simulation::YawAlignment exact =
      simulation::alignPositionAndYaw(offset.estimated, offset.truth);
  EXPECT_NEAR(exact.headingError(util::rotationMatrixToQuaternion(turned), truth), 0.02, 1e-9);
}

TEST(SimulationAlignmentTest, DistanceAndDegenerateInputs) {
  const Positions square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
  EXPECT_DOUBLE_EQ(simulation::distanceTravelled(square), 4.0);
  EXPECT_EQ(simulation::distanceTravelled({}), 0.0);
  EXPECT_THROW(simulation::alignPositionAndYaw({}, {}), std::invalid_argument);
  EXPECT_THROW(simulation::alignPositionAndYaw(square, Positions(3)), std::invalid_argument);
  // One pair fixes only the translation.
  const simulation::YawAlignment single =
      simulation::alignPositionAndYaw({Eigen::Vector3d(1, 2, 3)}, {Eigen::Vector3d(0, 0, 1)});
  EXPECT_EQ(single.yaw, 0.0);
  EXPECT_TRUE(single.apply(Eigen::Vector3d(1, 2, 3)).isApprox(Eigen::Vector3d(0, 0, 1)));
}

}  // namespace
