/*
 * Checks how the odometry's records become outputs of the public API. OutputPoseConverter takes a
 * position and a world-to-IMU quaternion and gives the pose of the output frame in the world,
 * TravelledDistance sums up movement from sampled positions, and fillOutput writes a whole record
 * into an output and returns whether a global pose came with it. The fillOutput tests start from
 * trackingRecord and add an aligned GNSS pose where they need one. Values that are only copied are
 * compared exactly, computed ones with a tolerance.
 */
#include "api/output_production.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "api/internal/conversions.hpp"
#include "api/internal/gnss_output.hpp"
#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/gnss_aligned_pose.hpp"
#include "odometry/backend/gnss_local_frame.hpp"

namespace {

constexpr double kTolerance = 1e-12;

// A world-to-IMU quaternion (w, x, y, z) of a rotation about a tilted axis.
Eigen::Vector4d worldToImu() {
  // The components are read by name because Eigen keeps w last in memory, while the records put it
  // first.
  const Eigen::Quaterniond q(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
  return {q.w(), q.x(), q.y(), q.z()};
}

void expectMatrixNear(const quilvane::Matrix4d &a, const Eigen::Matrix4d &b) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b(r, c), 1e-9) << r << "," << c;
  }
}

TEST(OutputPoseConverter, IdentityGivesTheConjugatedFilterPose) {
  const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
  const api::OutputPoseConverter convert(identity);
  const Eigen::Vector4d q = worldToImu();
  const quilvane::Pose pose = convert(Eigen::Vector3d(1, 2, 3), q, 4.5);
  EXPECT_EQ(pose.time, 4.5);
  EXPECT_EQ(pose.position.z, 3.0);
  // For a unit quaternion the conjugate is the inverse, so w stays and x, y, z change sign:
  // world-to-IMU becomes IMU-to-world.
  EXPECT_EQ(pose.orientation.w, q(0));
  EXPECT_EQ(pose.orientation.x, -q(1));
}

// The output frame's pose is the IMU's pose composed with the output-to-IMU transform.
TEST(OutputPoseConverter, GeneralTransformAgreesWithComposedMatrices) {
  Eigen::Matrix4d imuToOutput = Eigen::Matrix4d::Identity();
  imuToOutput.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(-1.1, Eigen::Vector3d(0.2, -1, 0.4).normalized()).toRotationMatrix();
  // Rotation and translation are both nonzero, so a wrong order or a missing inverse changes the
  // result.
  imuToOutput.block<3, 1>(0, 3) = Eigen::Vector3d(0.3, -0.1, 0.05);
  const api::OutputPoseConverter convert(imuToOutput);
  const Eigen::Vector3d p(1, -2, 0.5);
  const quilvane::Pose pose = convert(p, worldToImu(), 2.0);

  const Eigen::Matrix4d imuToWorld = api::poseToMatrix(api::toPose(2.0, p, worldToImu()));
  // A point in the output frame first goes to the IMU frame, through the inverse of imuToOutput,
  // and then to the world; hence the inverse on the right.
  expectMatrixNear(pose.asMatrix(), imuToWorld * imuToOutput.inverse());
}

// The DeathTest suffix makes GoogleTest run this suite before the ordinary ones.
TEST(OutputPoseConverterDeathTest, NaNResultIsAFailedCheck) {
  Eigen::Matrix4d imuToOutput = Eigen::Matrix4d::Identity();
  imuToOutput(0, 3) = std::numeric_limits<double>::quiet_NaN();
  // Built outside EXPECT_DEATH: the constructor has to accept the NaN, and it is the conversion
  // that must stop the process. The pattern includes the location printed by the check, so
  // changing that text breaks this test.
  const api::OutputPoseConverter convert(imuToOutput);
  EXPECT_DEATH(convert(Eigen::Vector3d::Zero(), worldToImu(), 0.0),
               "^Quilvane ERROR: src/api/api:1119\n");
}

TEST(TravelledDistance, SampledEveryHalfSecondFromTheOrigin) {
  api::TravelledDistance distance;
  // The first update counts from the origin: the length of (3, 4, 12) is 13, and its horizontal
  // part (3, 4) is 5.
  distance.update(3.0, Eigen::Vector3d(3, 4, 12));
  EXPECT_NEAR(distance.total, 13.0, kTolerance);
  EXPECT_NEAR(distance.horizontal, 5.0, kTolerance);
  // Only 0.4 s after the last sample, so this far point is skipped altogether and does not become
  // the next reference.
  distance.update(3.4, Eigen::Vector3d(100, 0, 0));
  EXPECT_NEAR(distance.total, 13.0, kTolerance);
  // 0.6 s after the sample at 3.0, so it counts, measured from (3, 4, 12): 1 m straight up raises
  // the total to 14 and leaves the horizontal distance at 5. Measured from the skipped point it
  // would add almost 100.
  distance.update(3.6, Eigen::Vector3d(3, 4, 13));
  EXPECT_NEAR(distance.total, 14.0, kTolerance);
  EXPECT_NEAR(distance.horizontal, 5.0, kTolerance);
}

odometry::BackendOutput trackingRecord() {
  odometry::BackendOutput record;
  record.time = 7.0;
  record.tag = 3;
  record.focalLength = 400.0f;
  record.status = 1;
  record.stationaryImu = true;
  record.setPosition(Eigen::Vector3d(1, 2, 3));
  // With w first this is the identity rotation, so with an identity converter the positions come
  // out exactly as they went in.
  record.setOrientation(Eigen::Vector4d(1, 0, 0, 0));
  record.positionCovarianceMatrix = Eigen::Vector3d(0.1, 0.2, 0.3).asDiagonal();
  record.coreVariances(10) = 0.5;
  record.fullState = std::make_shared<Eigen::VectorXd>(Eigen::VectorXd::Zero(20));
  record.poseTrailTimes = std::make_shared<std::vector<double>>();
  record.setPoseTrailPose(0, 6.9, Eigen::Vector3d(1, 1, 1), Eigen::Vector4d(1, 0, 0, 0));
  record.setPoseTrailPose(1, 6.8, Eigen::Vector3d(0, 1, 1), Eigen::Vector4d(1, 0, 0, 0));
  record.pointCloud = std::make_shared<std::vector<odometry::FeaturePoint>>();
  odometry::FeaturePoint point;
  point.id = 42;
  point.status = 2;
  point.position = Eigen::Vector3d(5, 6, 7);
  record.pointCloud->push_back(point);
  return record;
}

TEST(FillOutput, EveryFieldFromTheRecord) {
  const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
  const std::unique_ptr<odometry::GnssLocalFrame> localFrame = odometry::createGnssLocalFrame();
  api::InternalAPI::Output output;
  quilvane::Pose enuPose;
  // The record has no gnssPose, so the call returns false and leaves the global pose null.
  EXPECT_FALSE(api::fillOutput(output, trackingRecord(), api::OutputPoseConverter(identity),
                               *localFrame, enuPose));
  EXPECT_EQ(output.status, quilvane::TrackingStatus::TRACKING);
  EXPECT_EQ(output.tag, 3);
  EXPECT_EQ(output.pose.time, 7.0);
  EXPECT_EQ(output.pose.position.y, 2.0);
  ASSERT_EQ(output.poseTrail.size(), 2u);
  EXPECT_EQ(output.poseTrail[1].time, 6.8);
  EXPECT_EQ(output.poseTrail[1].position.x, 0.0);
  ASSERT_EQ(output.pointCloud.size(), 1u);
  EXPECT_EQ(output.pointCloud[0].id, 42);
  EXPECT_EQ(output.pointCloud[0].status, 2);
  EXPECT_EQ(output.pointCloud[0].position.z, 7.0);
  EXPECT_EQ(output.positionCovariance[2][2], 0.3);
  EXPECT_EQ(output.focalLength, 400.0f);
  EXPECT_TRUE(output.stationaryImu);
  // The record's core variance at index 10 supplies the first component of the first bias entry.
  EXPECT_EQ(output.biasCovarianceDiagonal[0].x, 0.5);
  EXPECT_EQ(output.globalPose, nullptr);
}

TEST(FillOutput, GlobalPoseOnlyWithAnAlignedRecord) {
  const Eigen::Matrix4d identity = Eigen::Matrix4d::Identity();
  const std::unique_ptr<odometry::GnssLocalFrame> localFrame = odometry::createGnssLocalFrame();
  // The returned value is not needed. The call gives the local frame its origin, and the
  // coordinates expected below are offsets from this point.
  localFrame->toLocal({60.0, 24.0, 10.0}, 1.0, -1);
  odometry::BackendOutput record = trackingRecord();
  auto aligned = std::make_shared<odometry::GnssAlignedPose>();
  // 111.13295277777778 m north at 111132.95277777778 m per degree is 0.001 degrees, so latitude 60
  // becomes 60.001; 2 m up turns altitude 10 into 12.
  aligned->position = Eigen::Vector3d(0, 111.13295277777778, 2);
  aligned->velocity = Eigen::Vector3d(0.5, 0, 0);
  record.gnssPose = aligned;

  api::InternalAPI::Output output;
  quilvane::Pose enuPose;
  ASSERT_TRUE(
      api::fillOutput(output, record, api::OutputPoseConverter(identity), *localFrame, enuPose));
  EXPECT_NEAR(enuPose.position.y, 111.13295277777778, kTolerance);
  ASSERT_NE(output.globalPose, nullptr);
  EXPECT_NEAR(output.globalPose->coordinates.latitude, 60.001, 1e-12);
  EXPECT_NEAR(output.globalPose->coordinates.altitude, 12.0, 1e-12);
  EXPECT_EQ(output.globalPose->velocity.x, 0.5);

  // The pooled object is reused for a record without alignment.
  record.gnssPose = nullptr;
  // The same output still holds the global pose of the previous record, so it has to be cleared
  // actively; otherwise an old position would pass for a current one.
  EXPECT_FALSE(
      api::fillOutput(output, record, api::OutputPoseConverter(identity), *localFrame, enuPose));
  EXPECT_EQ(output.globalPose, nullptr);
}

}  // namespace
