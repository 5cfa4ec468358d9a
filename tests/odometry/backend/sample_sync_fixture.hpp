#ifndef QUILVANE_TESTS_ODOMETRY_BACKEND_SAMPLE_SYNC_FIXTURE_HPP
#define QUILVANE_TESTS_ODOMETRY_BACKEND_SAMPLE_SYNC_FIXTURE_HPP

#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/backend/sync_test_support.hpp"

namespace testsupport {

// A synchroniser fed one input at a time. It reads its settings at every call, so a test may
// change them at any time. Unless a test says otherwise: one queued gyroscope sample suffices and
// frames are optional.
class SampleSyncFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    parameters.odometry.sampleSyncLag = 1;
    parameters.odometry.visualUpdateEnabled = false;
    sync = odometry::createSampleSync(parameters);
  }

  // Readings that tell their time, so that a test sees which sample it got.
  void gyro(double t) { sync->addLeader(t, Eigen::Vector3d(t, 1, 2)); }
  void acc(double t) { sync->addFollower(t, Eigen::Vector3d(3, t, 4)); }
  void imu(double t) {
    gyro(t);
    acc(t);
  }
  void frame(double t, int tag) { FrameInput::mono().offerTo(*sync, t, tag); }
  void gnss(double t) {
    sync->addGnss(t, Eigen::Vector3d(t, -t, 1), Eigen::Matrix3d::Identity() * t);
  }

  std::unique_ptr<odometry::SyncedSample> step() {
    auto sample = std::make_unique<odometry::SyncedSample>();
    if (!sync->next(*sample)) return nullptr;
    return sample;
  }

  std::vector<std::unique_ptr<odometry::SyncedSample>> drain() {
    std::vector<std::unique_ptr<odometry::SyncedSample>> samples;
    while (auto sample = step()) samples.push_back(std::move(sample));
    return samples;
  }

  // Tags of the frames released while draining, in release order.
  std::vector<int> drainFrameTags() {
    std::vector<int> tags;
    for (const auto &sample : drain()) {
      if (sample->frame) tags.push_back(sample->frame->tag);
    }
    return tags;
  }

  Parameters parameters;
  std::unique_ptr<odometry::SampleSync> sync;
};

}  // namespace testsupport

#endif
