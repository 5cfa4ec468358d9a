/*
 * Checks the record that carries one back-end result out of the filter: a fixed 20-element core
 * block plus pooled vectors for the pose trail, held by shared pointer. The first tests fill a
 * record by hand and read it back through its accessors, covering reset, the core layout and
 * growth of the trail. The later ones fill it from a real filter and state index, then search its
 * orientations for the one whose length is furthest from 1. Trail writes need both pooled vectors
 * in place first.
 */
#include "odometry/backend/backend_output.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "odometry/filter/state_layout.hpp"

namespace {

using odometry::BackendOutput;

TEST(BackendOutputRecord, ResetRecordIsEmpty) {
  BackendOutput record;
  record.tag = 7;
  record.status = 1;
  record.time = 3.0;
  record.coreState.setOnes();
  record.reset();
  EXPECT_EQ(record.poseTrailLength(), 0u);
  EXPECT_EQ(record.focalLength, -1.0f);
  EXPECT_EQ(record.time, 0.0);
  EXPECT_TRUE(record.coreState.isZero());
  EXPECT_FALSE(record.fullState || record.poseTrailTimes || record.pointCloud ||
               record.frameVisualization || record.gnssPose || record.slamMap);
  // Tag and status belong to whoever fills the record.
  EXPECT_EQ(record.tag, 7);
  EXPECT_EQ(record.status, 1);
  // After a reset there is no times vector at all, so the accessor has to check for that before it
  // checks the index.
  EXPECT_THROW(record.poseTrailTime(0), std::out_of_range);
}

TEST(BackendOutputRecord, AccessorsReadTheCoreBlocks) {
  BackendOutput record;
  // Each element holds its own index, and each variance its index plus 100, so a wrong offset or a
  // mix-up of the two vectors shows in the values read: the accelerometer's additive bias starts
  // at 13, its variances at 113.
  for (int i = 0; i < 20; ++i) {
    record.coreState(i) = i;
    record.coreVariances(i) = 100 + i;
  }
  EXPECT_EQ(record.position(), Eigen::Vector3d(0, 1, 2));
  EXPECT_EQ(record.velocity(), Eigen::Vector3d(3, 4, 5));
  EXPECT_EQ(record.orientation(), Eigen::Vector4d(6, 7, 8, 9));
  EXPECT_EQ(record.biasMeanGyroscopeAdditive(), Eigen::Vector3d(10, 11, 12));
  EXPECT_EQ(record.biasMeanAccelerometerAdditive(), Eigen::Vector3d(13, 14, 15));
  EXPECT_EQ(record.biasMeanAccelerometerTransform(), Eigen::Vector3d(16, 17, 18));
  EXPECT_EQ(record.biasCovarianceGyroscopeAdditive(), Eigen::Vector3d(110, 111, 112));
  EXPECT_EQ(record.biasCovarianceAccelerometerAdditive(), Eigen::Vector3d(113, 114, 115));
  EXPECT_EQ(record.biasCovarianceAccelerometerTransform(), Eigen::Vector3d(116, 117, 118));
  // A trail pose takes 7 elements, 3 of position and 4 of orientation, behind the 20 of the core:
  // 20 + 3 * 7 = 41.
  EXPECT_EQ(BackendOutput::poseTrailStateIndex(3), 41);
  record.setPosition(Eigen::Vector3d(-1, -2, -3));
  record.setOrientation(Eigen::Vector4d(0, 0, 0, 1));
  EXPECT_EQ(record.position(), Eigen::Vector3d(-1, -2, -3));
  EXPECT_EQ(record.orientation(), Eigen::Vector4d(0, 0, 0, 1));
}

TEST(BackendOutputRecord, TrailPosesGrowThePooledVectorsAndAreShared) {
  BackendOutput record;
  record.setPoseTrailPose(0, 1.0, Eigen::Vector3d::Ones(), Eigen::Vector4d(1, 0, 0, 0));
  EXPECT_EQ(record.poseTrailLength(), 0u) << "a record without pooled vectors is not written";

  // 27 elements are the core and one trail pose (20 + 7), which matches the single time below.
  record.fullState = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(27));
  record.poseTrailTimes = std::make_shared<std::vector<double>>(1, 5.0);
  // Taken before the next write, so the new time can reach the copy only through the shared
  // vector.
  const BackendOutput copy = record;
  record.setPoseTrailPose(0, 2.0, Eigen::Vector3d(1, 2, 3), Eigen::Vector4d(1, 0, 0, 0));
  EXPECT_EQ(copy.poseTrailTime(0), 2.0) << "copies share the pooled vectors";
  // Slot 1 is one past the end of both vectors: the times grow to 2 entries and the state to 20 +
  // 2 * 7 = 34.
  record.setPoseTrailPose(1, 1.5, Eigen::Vector3d(4, 5, 6), Eigen::Vector4d(0, 1, 0, 0));
  ASSERT_EQ(record.poseTrailLength(), 2u);
  EXPECT_EQ(record.fullState->size(), 34);
  EXPECT_EQ(record.poseTrailPosition(0), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(record.poseTrailPosition(1), Eigen::Vector3d(4, 5, 6));
  EXPECT_EQ(record.poseTrailOrientation(1), Eigen::Vector4d(0, 1, 0, 0));
  EXPECT_EQ(record.poseTrailTime(1), 1.5);
  EXPECT_THROW(record.poseTrailTime(2), std::out_of_range);
  EXPECT_THROW(record.poseTrailTime(-1), std::out_of_range);
}

// The times come from the state index, one per trail slot of the filter: landmark entries
// behind the trail never count as trail poses.
TEST(BackendOutputRecord, FromFilterCountsTrailSlotsOnly) {
  struct Case {
    int trailLength, landmarks, frames;
    // The smaller of the trail length and frames - 1: trail 3 with 2 frames gives 1, trail 1 with
    // 5 frames gives 1.
    unsigned expectedEntries;
  };
  for (const Case &c :
       {Case{1, 0, 1, 0}, Case{1, 0, 5, 1}, Case{1, 4, 5, 1}, Case{3, 2, 2, 1}, Case{3, 2, 4, 3}}) {
    Parameters parameters;
    parameters.odometry.cameraTrailLength = c.trailLength;
    parameters.odometry.cameraTrailHanoiLength = 0;
    parameters.odometry.hybridMapSize = c.landmarks;
    const auto filter = odometry::EKF::build(parameters);
    // Distinct values, used as the state and as the covariance diagonal, so that an element copied
    // from the wrong place fails the exact comparisons below. The quaternion part is not of unit
    // length and must come through unchanged.
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(filter->getStateDimension(), 1.0, 2.0);
    filter->setState(x);
    Eigen::MatrixXd P = Eigen::MatrixXd::Identity(x.size(), x.size());
    P.diagonal() = x;
    filter->setCovariance(P);
    odometry::EkfStateIndex stateIndex(parameters);
    for (int f = 1; f < c.frames; ++f) stateIndex.pushFrame(f, 10.0 + f);

    BackendOutput record;
    // The vectors are handed over empty; the call has to size and fill them.
    record.setFromFilter(*filter, stateIndex, std::make_shared<Eigen::VectorXd>(),
                         std::make_shared<std::vector<double>>());
    ASSERT_EQ(record.poseTrailLength(), c.expectedEntries)
        << "trail " << c.trailLength << ", landmarks " << c.landmarks << ", frames " << c.frames;
    for (unsigned i = 0; i < c.expectedEntries; ++i) {
      // Entry 0 of the index is the current frame, which has no trail slot, so trail entry i
      // belongs to index entry i + 1.
      EXPECT_EQ(record.poseTrailTime(i), stateIndex.frames[i + 1].t);
    }
    EXPECT_EQ(*record.fullState, x);
    EXPECT_EQ(record.coreState, x.head<20>());
    EXPECT_EQ(record.coreVariances, x.head<20>());
    EXPECT_EQ(record.positionCovarianceMatrix, Eigen::Matrix3d(P.topLeftCorner<3, 3>()));
    EXPECT_EQ(record.velocityCovarianceMatrix, Eigen::Matrix3d(P.block(3, 3, 3, 3)));
  }
}

// The orientation furthest from a rotation decides, wherever it lies: the current pose or a trail
// entry (as a position update from absurd covariances left one of length 1e46). Blank trail
// entries do not count; a NaN does, wherever it lies.
TEST(BackendOutputRecord, FurthestOrientationLength) {
  const Eigen::Vector4d unit(0.5, 0.5, -0.5, 0.5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char *name;
    Eigen::Vector4d current;
    std::vector<Eigen::Vector4d> trail;
    double length;
  } cases[] = {
      {"unit quaternions", unit, {unit, unit}, 1.0},
      {"a current orientation off", 1.02 * unit, {unit}, 1.02},
      {"a trail entry of length 1e46", unit, {unit, 1e46 * unit, 0.5 * unit}, 1e46},
      {"the shorter one further off", 1.1 * unit, {0.5 * unit}, 0.5},
      {"blank trail entries", unit, {Eigen::Vector4d::Zero(), unit}, 1.0},
      {"a trail entry not a number", unit, {Eigen::Vector4d(nan, 0, 0, 1), 3.0 * unit}, nan},
  };
  for (const auto &c : cases) {
    BackendOutput record;
    record.setOrientation(c.current);
    // Empty but present: without these vectors setPoseTrailPose would write nothing and the trail
    // cases would test the current pose alone.
    record.fullState = std::make_shared<Eigen::VectorXd>();
    record.poseTrailTimes = std::make_shared<std::vector<double>>();
    for (std::size_t i = 0; i < c.trail.size(); ++i) {
      record.setPoseTrailPose(static_cast<int>(i), 1.0 - 0.1 * i, Eigen::Vector3d::Zero(),
                              c.trail[i]);
    }
    const double length = record.furthestOrientationLength();
    // NaN equals nothing, itself included, so this case cannot go through EXPECT_NEAR.
    if (std::isnan(c.length)) {
      EXPECT_TRUE(std::isnan(length)) << c.name << ": " << length;
    } else {
      // The tolerance scales with the length, because neighbouring doubles near 1e46 lie about
      // 1e30 apart.
      EXPECT_NEAR(length, c.length, 1e-12 * c.length) << c.name;
    }
  }
}

}  // namespace
