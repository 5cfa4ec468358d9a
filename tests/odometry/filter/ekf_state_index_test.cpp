/*
 * Tests the record list that runs beside the filter's pose trail: which record a push removes, how
 * tracks are measured, sampled and marked as used, and how observations are read out and pruned.
 * Record 0 is the current frame and higher numbers are older. The scheme tests push frames and
 * compare the removed record numbers or the ages that remain, and one of them drives a real filter
 * in step with the index. The track tests share a fixture with four records in which track 1 has
 * known pixels, so lengths, samples and velocities can be worked out by hand.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "odometry/filter/camera_poses.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"

namespace {

using odometry::EkfStateIndex;
using Observation = EkfStateIndex::TrackObservation;

// The index takes the sampling mode as a plain int, which also lets the tests pass values outside
// the enumeration.
constexpr int GAP = static_cast<int>(TrackSampling::GAP);
constexpr int ALL = static_cast<int>(TrackSampling::ALL);
constexpr int RANDOM = static_cast<int>(TrackSampling::RANDOM);

// The strided part is off unless a test asks for it, which leaves the Hanoi part and the plain
// window.
Parameters trailParameters(int trail, int hanoi, int strided = 0, int stride = 2) {
  Parameters parameters;
  OdometryParameters &o = parameters.odometry;
  o.cameraTrailLength = trail;
  o.cameraTrailHanoiLength = hanoi;
  o.cameraTrailStridedLength = strided;
  o.cameraTrailStridedStride = stride;
  return parameters;
}

Observation at(double x, double y) {
  Observation o;
  o.pixel0 = Eigen::Vector2d(x, y);
  // Normalized coordinates are a hundredth of the pixel, so (4, 2) becomes (0.04, 0.02). The
  // fields not set here keep their defaults, which stand for no second camera and no stereo point.
  o.normalized0 = 0.01 * o.pixel0;
  return o;
}

// Frame numbers count the pushes; the construction push is number 0.
std::vector<int> ages(const EkfStateIndex &index) {
  // Ages come out newest first, starting with 0; a jump between neighbours shows where a frame was
  // removed.
  std::vector<int> result;
  const int newest = index.frames.front().frameNumber;
  for (const auto &frame : index.frames) result.push_back(newest - frame.frameNumber);
  return result;
}

// The trail scheme runs while no trail frame is empty: every record gets an observation.
void observeNewest(EkfStateIndex &index) {
  // Track 1000 is far from the ids the tests use themselves, so it does not disturb their counts.
  index.frames.front().observations[1000] = at(0, 0);
}

int push(EkfStateIndex &index, int number) {
  // The result is the place of the removed record as numbered before the push. With frames 6 to 0
  // held, a result of 4 means frame 2 is dropped. The frame number doubles as the time.
  const int removed = index.pushFrame(number, number);
  observeNewest(index);
  return removed;
}

TEST(EkfStateIndexScheme, StartsWithTheCurrentPoseAndFillsTheTrail) {
  const Parameters parameters = trailParameters(4, 2);
  EkfStateIndex index(parameters);
  ASSERT_EQ(index.frames.size(), 1u);
  EXPECT_EQ(index.frames[0].frameNumber, 0);
  EXPECT_EQ(index.frames[0].t, 0.0);
  // While the trail fills, the result is the trail length 4, a place no record occupies yet, so
  // nothing is lost.
  for (int number = 1; number <= 4; ++number) EXPECT_EQ(push(index, number), 4);
  EXPECT_EQ(index.frames.size(), 5u);
  std::vector<int> listed;
  index.listFrames(listed);
  EXPECT_EQ(listed, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(EkfStateIndexScheme, HanoiRemovalsOfTheDefaultTrail) {
  const Parameters parameters = trailParameters(20, 3);
  EkfStateIndex index(parameters);
  observeNewest(index);
  for (int number = 1; number <= 20; ++number) push(index, number);
  std::vector<int> removed;
  for (int number = 21; number <= 29; ++number) removed.push_back(push(index, number));
  // The place is 17 plus the number of times 2 divides the scheme counter: counter 4 gives 19 and
  // counter 8 gives 20. The counter starts at 1 with push 21, the first one that finds the trail
  // full.
  EXPECT_EQ(removed, (std::vector<int>{17, 18, 17, 19, 17, 18, 17, 20, 17}));

  // In steady state the newest 18 frames are all kept, and three older ones.
  for (int number = 30; number <= 200; ++number) {
    push(index, number);
    const std::vector<int> held = ages(index);
    ASSERT_EQ(held.size(), 21u);
    // No removal touches a place below 17, so after a push places 0 to 17 hold the last 18 frames
    // without a gap.
    for (int age = 0; age <= 17; ++age) ASSERT_EQ(held[age], age) << number;
    ASSERT_GT(held[18], 17);
  }
}

TEST(EkfStateIndexScheme, AgesHeldBySmallSchemes) {
  struct Step {
    int removed;
    std::vector<int> ages;
  };
  // T = 6, H = 2: pushes 7 .. 12 (scheme counter 1 .. 6).
  {
    const Parameters parameters = trailParameters(6, 2);
    EkfStateIndex index(parameters);
    observeNewest(index);
    for (int number = 1; number <= 6; ++number) push(index, number);
    // Before push 7 the records hold frames 6 to 0. Removing record 4 drops frame 2 and leaves 7,
    // 6, 5, 4, 3, 1, 0, hence the ages 0 to 4, 6 and 7.
    const Step steps[] = {{4, {0, 1, 2, 3, 4, 6, 7}}, {5, {0, 1, 2, 3, 4, 5, 8}},
                          {4, {0, 1, 2, 3, 4, 6, 9}}, {6, {0, 1, 2, 3, 4, 5, 7}},
                          {4, {0, 1, 2, 3, 4, 6, 8}}, {5, {0, 1, 2, 3, 4, 5, 9}}};
    int number = 7;
    for (const Step &step : steps) {
      EXPECT_EQ(push(index, number), step.removed) << number;
      EXPECT_EQ(ages(index), step.ages) << number;
      ++number;
    }
  }
  // T = 7, H = 1, strided part S = 2 with stride 2: odd counters remove record 3, even ones
  // record 6 or 7 as the halved counter is odd or even.
  {
    const Parameters parameters = trailParameters(7, 1, 2, 2);
    EkfStateIndex index(parameters);
    observeNewest(index);
    for (int number = 1; number <= 7; ++number) push(index, number);
    std::vector<int> removed;
    for (int number = 8; number <= 15; ++number) removed.push_back(push(index, number));
    EXPECT_EQ(removed, (std::vector<int>{3, 6, 3, 7, 3, 6, 3, 7}));
  }
  // Without Hanoi and strided parts the trail is a sliding window.
  {
    const Parameters parameters = trailParameters(3, 0);
    EkfStateIndex index(parameters);
    // The value 3 has two meanings here: nothing removed for the first three pushes, the oldest
    // record removed from then on.
    for (int number = 1; number <= 10; ++number) EXPECT_EQ(push(index, number), 3);
    EXPECT_EQ(ages(index), (std::vector<int>{0, 1, 2, 3}));
  }
}

TEST(EkfStateIndexScheme, EmptyTrailFrameMakesASlidingWindow) {
  for (const bool fixed : {false, true}) {
    Parameters parameters = trailParameters(6, 2);
    parameters.odometry.cameraTrailFixedScheme = fixed;
    EkfStateIndex index(parameters);
    observeNewest(index);
    for (int number = 1; number <= 6; ++number) push(index, number);
    // One trail record without observations is enough to suspend the scheme for the next push.
    index.frames[3].observations.clear();
    // The fixed scheme advances regardless; otherwise the oldest record goes and the
    // counter waits, so the schedule resumes at counter 1 (record 4).
    EXPECT_EQ(push(index, 7), fixed ? 4 : 6) << fixed;
    // Push 7 moved the emptied record from place 3 to place 4; filling it again lets the scheme
    // continue.
    index.frames[4].observations[1000] = at(0, 0);
    EXPECT_EQ(push(index, 8), fixed ? 5 : 4) << fixed;
  }
}

TEST(EkfStateIndexScheme, RemoveNewestFrame) {
  const Parameters parameters = trailParameters(4, 2);
  EkfStateIndex index(parameters);
  index.frames[0].observations[7] = at(1, 1);
  // Only the current pose: nothing to replace (a rig that starts still).
  index.removeNewestFrame();
  ASSERT_EQ(index.frames.size(), 1u);
  EXPECT_EQ(index.frames[0].observations.count(7), 1u);

  push(index, 1);
  push(index, 2);
  // The record of push 2 goes and that of push 1 moves to the front with its observations emptied,
  // ready for the new frame. The construction record behind it keeps track 7.
  index.removeNewestFrame();
  ASSERT_EQ(index.frames.size(), 2u);
  EXPECT_EQ(index.frames[0].frameNumber, 1);
  EXPECT_TRUE(index.frames[0].observations.empty());
  EXPECT_EQ(index.frames[1].observations.count(7), 1u);
}

// The back end's order per frame: a frame without motion first gives up the previous frame's
// place (index and filter together); after the visual update come the push and the
// augmentation with its result - 1. Trail pose k then has the time of record k + 1.
TEST(EkfStateIndexScheme, StaysInStepWithTheFilterTrail) {
  const Parameters parameters = trailParameters(4, 2);
  EkfStateIndex index(parameters);
  const auto ekf = odometry::EKF::build(parameters);
  for (int number = 1; number <= 15; ++number) {
    const double t = 0.1 * number;
    // The time is set before the augmentation, so the pose copied into the trail carries this
    // frame's time.
    ekf->setTime(t);
    // The first frame shows no motion (a rig that starts still), later every third.
    if (number == 1 || number % 3 == 0) {
      index.removeNewestFrame();
      ekf->dropNewestTrailPose();
    }
    // Record 0 becomes this frame before its visual update stores the observations.
    EkfStateIndex::Frame &current = index.frames.front();
    current.frameNumber = number;
    current.t = t;
    current.observations[number] = at(number, 0);
    // The trail does not hold the current pose, so record r is trail pose r - 1. Right after the
    // push records 0 and 1 carry the same number and time, until the next pass rewrites record 0.
    ekf->augmentPoseTrail(index.pushFrame(number, t) - 1);

    // The filter's valid pose count includes the current pose, just as the record list includes
    // record 0.
    ASSERT_EQ(static_cast<int>(index.frames.size()), ekf->getValidPoseCount()) << number;
    for (int k = 0; k + 1 < ekf->getValidPoseCount(); ++k) {
      EXPECT_EQ(ekf->getPoseTrailTime(k), index.frames[k + 1].t) << number << " " << k;
    }
  }
}

TEST(EkfStateIndexScheme, RejectsImpossibleSettings) {
  struct Case {
    // Parameter name that the exception message must contain, so that a user can tell which
    // setting was refused.
    const char *key;
    void (*apply)(OdometryParameters &);
  };
  const Case rejected[] = {
      {"cameraTrailLength", [](OdometryParameters &o) { o.cameraTrailLength = 3; }},  // H = 3
      {"cameraTrailLength",
       [](OdometryParameters &o) {
         o.cameraTrailLength = 5;
         o.cameraTrailStridedLength = 1;
       }},
      {"cameraTrailLength",
       [](OdometryParameters &o) {
         // The Hanoi length is zeroed as well, so that the trail length is refused for being 0 and
         // not for being too short for the Hanoi part.
         o.cameraTrailLength = 0;
         o.cameraTrailHanoiLength = 0;
       }},
      {"cameraTrailStridedStride",
       [](OdometryParameters &o) {
         o.cameraTrailStridedLength = 2;
         o.cameraTrailStridedStride = 0;
       }},
      {"randomTrackSamplingRatio", [](OdometryParameters &o) { o.randomTrackSamplingRatio = -0.1; }},
      {"randomTrackSamplingRatio", [](OdometryParameters &o) { o.randomTrackSamplingRatio = 1.5; }},
      {"randomTrackSamplingRatio",
       [](OdometryParameters &o) {
         // NaN compares false with everything, so a check written as below 0 or above 1 would let
         // it through.
         o.randomTrackSamplingRatio = std::numeric_limits<double>::quiet_NaN();
       }},
      {"hybridMapSize", [](OdometryParameters &o) { o.hybridMapSize = -1; }},
  };
  for (const Case &c : rejected) {
    Parameters parameters;
    c.apply(parameters.odometry);
    // A try block instead of EXPECT_THROW, because the message is examined too. An exception of
    // another type escapes and fails the test.
    try {
      EkfStateIndex index(parameters);
      ADD_FAILURE() << "accepted a bad " << c.key;
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
  }
  // The shortest trails each scheme can work with, and the ends of the ratio.
  const Case accepted[] = {
      {"", [](OdometryParameters &o) { o.cameraTrailLength = 4; }},
      {"",
       [](OdometryParameters &o) {
         // One strided record raises the shortest trail from 4 to 6 with the same Hanoi part; 5 is
         // among the rejected cases.
         o.cameraTrailLength = 6;
         o.cameraTrailStridedLength = 1;
       }},
      {"",
       [](OdometryParameters &o) {
         o.cameraTrailLength = 1;
         o.cameraTrailHanoiLength = 0;
       }},
      {"", [](OdometryParameters &o) { o.randomTrackSamplingRatio = 0.0; }},
      {"", [](OdometryParameters &o) { o.randomTrackSamplingRatio = 1.0; }},
  };
  for (const Case &c : accepted) {
    Parameters parameters;
    c.apply(parameters.odometry);
    EXPECT_NO_THROW(EkfStateIndex index(parameters));
  }
}

// A trail of four records; track 1 runs through all of them with pixels whose steps have
// |dx| + |dy| of 3, 3 and 4.
class EkfStateIndexTracks : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the construction record this makes four, still below the trail length of 6, so nothing
    // is removed.
    for (int number = 1; number <= 3; ++number) index.pushFrame(number, 0.1 * number);
    const double pixels[4][2] = {{0, 0}, {1, 2}, {4, 2}, {4, 6}};
    for (int i = 0; i < 4; ++i) index.frames[i].observations[1] = at(pixels[i][0], pixels[i][1]);
  }
  // Flags only accumulate: records marked by an earlier call stay marked. A record without the
  // track makes at() throw.
  void setUsed(int track, std::vector<int> records) {
    for (int i : records) index.frames[i].observations.at(track).usedInUpdate = true;
  }

  Parameters parameters = trailParameters(6, 2);
  EkfStateIndex index{parameters};
  std::mt19937 rng{3};
};

TEST_F(EkfStateIndexTracks, TrackLengthByMode) {
  // The sum of the steps between neighbouring records: 3 + 3 + 4.
  EXPECT_FLOAT_EQ(index.getTrackLength(1, ALL), 10.0f);
  EXPECT_FLOAT_EQ(index.getTrackLength(1, GAP), 10.0f);
  EXPECT_FLOAT_EQ(index.getTrackLength(1, RANDOM), 3.0f);  // 4 x 0.75

  setUsed(1, {1, 3});
  EXPECT_FLOAT_EQ(index.getTrackLength(1, ALL), 10.0f);
  // GAP counts the unused records 0 and 2 and the last record 3.
  EXPECT_FLOAT_EQ(index.getTrackLength(1, GAP), 7.0f);
  // Two unused records give 1.5, which becomes 2; the pixels play no part in this mode.
  EXPECT_FLOAT_EQ(index.getTrackLength(1, RANDOM), 2.0f);  // 2 x 0.75 rounds up

  // Missing from the newest record: no score, whatever older records hold.
  index.frames[2].observations[2] = at(0, 0);
  EXPECT_EQ(index.getTrackLength(2, ALL), 0.0f);
  // The missing track is noticed before the mode is looked at, so even an unknown mode returns
  // zero here.
  EXPECT_EQ(index.getTrackLength(2, 99), 0.0f);
}

TEST_F(EkfStateIndexTracks, GapAndAllSampling) {
  std::vector<int> frames;
  index.sampleTrackFrames(1, frames, ALL, rng);
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3}));
  setUsed(1, {1, 2, 3});
  index.sampleTrackFrames(1, frames, GAP, rng);
  // The last record stays in the sample although it is marked as used.
  EXPECT_EQ(frames, (std::vector<int>{0, 3}));
  setUsed(1, {0});
  index.sampleTrackFrames(1, frames, GAP, rng);
  // The vector is reused between calls, so these comparisons also require that earlier contents
  // are discarded.
  EXPECT_EQ(frames, (std::vector<int>{3}));

  // The last record lies beyond the run (record 2 lacks the track): nothing is left.
  index.frames[2].observations.erase(1);
  index.sampleTrackFrames(1, frames, GAP, rng);
  EXPECT_TRUE(frames.empty());
  index.sampleTrackFrames(1, frames, ALL, rng);
  EXPECT_EQ(frames, (std::vector<int>{0, 1}));
}

TEST_F(EkfStateIndexTracks, RandomSamplingWithAFixedSeed) {
  std::vector<int> frames;
  // Seed 3 draws records 2, 3, 1 of the four unused ones; the first draw gives way to the
  // current frame.
  index.sampleTrackFrames(1, frames, RANDOM, rng);
  // The fixture is built anew for this test, so rng stands at seed 3 for the first call. Drawing
  // from it earlier would change the list. The result is in ascending order, whatever the order of
  // the draws.
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 3}));
  // Seed 1 draws 1, 2, 0.
  std::mt19937 other(1);
  index.sampleTrackFrames(1, frames, RANDOM, other);
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2}));

  // Used observations are no candidates; round(2 x 0.75) = 2 draws.
  setUsed(1, {1, 2});
  // Only records 0 and 3 remain as candidates and both are drawn, so the result cannot depend on
  // the seed.
  for (unsigned seed = 0; seed < 5; ++seed) {
    std::mt19937 g(seed);
    index.sampleTrackFrames(1, frames, RANDOM, g);
    EXPECT_EQ(frames, (std::vector<int>{0, 3})) << seed;
  }

  Parameters none = parameters;
  none.odometry.randomTrackSamplingRatio = 0.0;
  EkfStateIndex empty(none);
  // With no draws the current frame is not added either, even though it sees the track.
  empty.frames[0].observations[1] = at(0, 0);
  empty.sampleTrackFrames(1, frames, RANDOM, rng);
  EXPECT_TRUE(frames.empty());
}

TEST_F(EkfStateIndexTracks, MarkTrackUsed) {
  index.frames[2].observations.erase(1);  // record 3 lies beyond the run
  // This mode marks nothing, so the observations stay available for later updates.
  index.markTrackUsed(1, {0, 1}, ALL);
  EXPECT_FALSE(index.frames[0].observations.at(1).usedInUpdate);
  // In the random mode exactly the listed records are marked.
  index.markTrackUsed(1, {0}, RANDOM);
  EXPECT_TRUE(index.frames[0].observations.at(1).usedInUpdate);
  EXPECT_FALSE(index.frames[1].observations.at(1).usedInUpdate);
  // The list is ignored in this mode: the unbroken run from the newest record is marked, and the
  // last record too, even beyond a gap.
  index.markTrackUsed(1, {}, GAP);
  EXPECT_TRUE(index.frames[1].observations.at(1).usedInUpdate);
  EXPECT_TRUE(index.frames[3].observations.at(1).usedInUpdate);
  // Record 4 does not exist and record 2 has lost the track; both end in the same exception.
  EXPECT_THROW(index.markTrackUsed(1, {4}, RANDOM), std::out_of_range);
  EXPECT_THROW(index.markTrackUsed(1, {2}, RANDOM), std::out_of_range);
}

TEST_F(EkfStateIndexTracks, ObservationVectors) {
  Observation &stereo = index.frames[2].observations.at(1);
  stereo.normalized1 = Eigen::Vector2d(0.5, 0.6);
  stereo.velocity0 = Eigen::Vector2d(1, 2);
  std::vector<Eigen::Vector2d> coordinates, velocities;
  Eigen::VectorXd z;
  index.getTrackObservations(1, {0, 2}, coordinates, velocities, z, true);
  Eigen::VectorXd expected(8);
  // First-camera values of all listed records come first, then those of the second camera: 2
  // records * 2 cameras * 2 coordinates = 8. Record 0 has no second image, so its placeholder (-1,
  // -1) appears.
  expected << 0, 0, 0.04, 0.02, -1, -1, 0.5, 0.6;
  EXPECT_TRUE(z.isApprox(expected, 1e-15)) << z.transpose();
  ASSERT_EQ(coordinates.size(), 4u);
  EXPECT_EQ(coordinates[3], Eigen::Vector2d(0.5, 0.6));
  EXPECT_EQ(velocities[1], Eigen::Vector2d(1, 2));

  // The output containers are used again and must shrink to the one observation requested.
  index.getTrackObservations(1, {1}, coordinates, velocities, z, false);
  EXPECT_EQ(z.size(), 2);
  EXPECT_EQ(coordinates.size(), 1u);
  EXPECT_THROW(index.getTrackObservations(1, {4}, coordinates, velocities, z, false),
               std::out_of_range);
  EXPECT_THROW(index.getTrackObservations(5, {0}, coordinates, velocities, z, false),
               std::out_of_range);
}

TEST_F(EkfStateIndexTracks, FillObservationsCopiesStereoPoints) {
  Observation &observation = index.frames[1].observations.at(1);
  observation.stereoPoint = Eigen::Vector2d(0.1, 0.2);
  observation.stereoInverseDepth = 0.25;
  observation.stereoPointMatrix = 2.0 * Eigen::Matrix3d::Identity();

  // The length of the output selects the layout: one entry per record means mono, and the stored
  // stereo point is left out.
  std::vector<odometry::PoseObservation> mono(2);
  index.fillObservations(1, {0, 1}, mono);
  EXPECT_FALSE(mono[1].hasStereoPoint);

  std::vector<odometry::PoseObservation> stereo(4);
  index.fillObservations(1, {0, 1}, stereo);
  // In the stereo layout the first half carries the point fields even for a record without a
  // stored point; an inverse depth of 0 tells such a record apart. The second half belongs to the
  // other camera and has none.
  EXPECT_TRUE(stereo[0].hasStereoPoint);
  EXPECT_EQ(stereo[0].stereoInverseDepth, 0.0);
  ASSERT_TRUE(stereo[1].hasStereoPoint);
  EXPECT_EQ(stereo[1].stereoPoint, Eigen::Vector2d(0.1, 0.2));
  EXPECT_EQ(stereo[1].stereoInverseDepth, 0.25);
  EXPECT_EQ(stereo[1].stereoPointMatrix, 2.0 * Eigen::Matrix3d::Identity());
  EXPECT_FALSE(stereo[2].hasStereoPoint);

  std::vector<odometry::PoseObservation> tooFew(1);
  EXPECT_THROW(index.fillObservations(1, {0, 1}, tooFew), std::out_of_range);
}

TEST_F(EkfStateIndexTracks, FindTrackPoint) {
  // Starting at 99 shows that the index is written even when the search fails; it then equals the
  // number of records.
  size_t frameIndex = 99;
  Eigen::Vector3d point;
  EXPECT_FALSE(index.findTrackPoint(1, frameIndex, point));  // no stored point
  EXPECT_EQ(frameIndex, 4u);

  Observation &withPoint = index.frames[2].observations.at(1);
  // The point is (x, y, 1) divided by the inverse depth: (0.5, -0.25, 1) / 0.5 = (1, -0.5, 2).
  withPoint.stereoPoint = Eigen::Vector2d(0.5, -0.25);
  withPoint.stereoInverseDepth = 0.5;
  // A newest record without the track is skipped.
  index.frames[0].observations.erase(1);
  ASSERT_TRUE(index.findTrackPoint(1, frameIndex, point));
  EXPECT_EQ(frameIndex, 2u);
  EXPECT_TRUE(point.isApprox(Eigen::Vector3d(1.0, -0.5, 2.0), 1e-15));
  // An older record without the track ends the search.
  index.frames[1].observations.erase(1);
  EXPECT_FALSE(index.findTrackPoint(1, frameIndex, point));
  EXPECT_EQ(frameIndex, 1u);
}

TEST_F(EkfStateIndexTracks, PixelVelocity) {
  // Frame times: record 0 at 0.3, record 1 at 0.2, record 2 at 0.1.
  index.updatePixelVelocity(1);
  // One-sided difference over 0.1 for the newest record: ((0, 0) - (0.01, 0.02)) / 0.1 = (-0.1,
  // -0.2). The record before it spans both neighbours: ((0, 0) - (0.04, 0.02)) / 0.2 = (-0.2,
  // -0.1).
  const Observation &newest = index.frames[0].observations.at(1);
  const Observation &previous = index.frames[1].observations.at(1);
  // normalized0 = 0.01 pixel0: (0, 0), (0.01, 0.02), (0.04, 0.02).
  EXPECT_TRUE(newest.velocity0.isApprox(Eigen::Vector2d(-0.1, -0.2), 1e-12));
  EXPECT_TRUE(previous.velocity0.isApprox(Eigen::Vector2d(-0.2, -0.1), 1e-12));  // central
  // No second camera: its placeholders give a zero velocity.
  EXPECT_EQ(newest.velocity1, Eigen::Vector2d::Zero());

  // Without a third record no central difference exists, so the previous record gets the same
  // one-sided velocity as the newest.
  index.frames.resize(2);
  index.updatePixelVelocity(1);
  EXPECT_EQ(index.frames[1].observations.at(1).velocity0, newest.velocity0);

  // Frames not in time order: nothing.
  index.frames[0].t = 0.2;
  // Record 1 also has time 0.2, so the interval is zero. Clearing the old velocity makes any write
  // visible.
  index.frames[0].observations.at(1).velocity0.setZero();
  index.updatePixelVelocity(1);
  EXPECT_EQ(index.frames[0].observations.at(1).velocity0, Eigen::Vector2d::Zero());
}

TEST_F(EkfStateIndexTracks, PreviousPixelHistoriesAndEnds) {
  index.frames[2].observations[2] = at(9, 9);
  float pixel[2];
  ASSERT_TRUE(index.getPreviousPixel(1, pixel));
  // The previous pixel is read from record 1, so track 2, seen only in record 2, has none.
  EXPECT_EQ(pixel[0], 1.0f);
  EXPECT_EQ(pixel[1], 2.0f);
  EXPECT_FALSE(index.getPreviousPixel(2, pixel));

  std::map<int, EkfStateIndex::TrackHistory> histories;
  index.getTrackHistories(histories);
  ASSERT_EQ(histories.size(), 2u);
  EXPECT_TRUE(histories[1].inNewestFrame);
  EXPECT_EQ(histories[1].pixels.size(), 4u);
  // Pixels are listed newest first, so entry 1 belongs to record 1.
  EXPECT_EQ(histories[1].pixels[1], Eigen::Vector2d(1, 2));
  EXPECT_FALSE(histories[2].inNewestFrame);

  size_t newest = 0, oldest = 0;
  Eigen::Vector2d first, last;
  ASSERT_TRUE(index.getTrackEnds(1, newest, oldest, first, last));
  EXPECT_EQ(newest, 0u);
  EXPECT_EQ(oldest, 3u);
  EXPECT_TRUE(last.isApprox(Eigen::Vector2d(0.04, 0.06), 1e-15));
  // A single sighting has no two ends, so the call fails, though it still reports where the track
  // was found. For an unknown track that place is the number of records.
  EXPECT_FALSE(index.getTrackEnds(2, newest, oldest, first, last));
  EXPECT_EQ(newest, 2u);
  EXPECT_FALSE(index.getTrackEnds(3, newest, oldest, first, last));
  EXPECT_EQ(newest, 4u);
}

TEST(EkfStateIndexPruning, ForgetsTracksMissingFromTheNewestRecord) {
  Parameters parameters = trailParameters(6, 2);
  parameters.odometry.hybridMapSize = 3;
  EkfStateIndex index(parameters);
  for (int number = 1; number <= 3; ++number) index.pushFrame(number, number);
  // Record 0 holds tracks 1 and 2. Pruning takes 3 out of record 1 and empties record 2, which
  // then cuts off record 3.
  const std::vector<std::vector<int>> tracks = {{1, 2}, {1, 3}, {3}, {1}};
  for (size_t i = 0; i < tracks.size(); ++i) {
    for (int id : tracks[i]) index.frames[i].observations[id] = at(id, id);
  }
  EXPECT_EQ(index.allocateLandmarkSlot(1), 0);
  EXPECT_EQ(index.allocateLandmarkSlot(3), 1);

  index.pruneTracks();
  EXPECT_EQ(index.frames[0].observations.size(), 2u);
  EXPECT_EQ(index.frames[1].observations.size(), 1u);
  EXPECT_EQ(index.frames[1].observations.count(1), 1u);
  EXPECT_TRUE(index.frames[2].observations.empty());
  // Behind the first empty record everything goes, even tracks of the newest record.
  EXPECT_TRUE(index.frames[3].observations.empty());
  // A slot stores the track id, with -1 for a free one. Track 3 is gone from the newest record and
  // gives up slot 1, while track 1 keeps slot 0.
  EXPECT_EQ(index.landmarkSlots, (std::vector<int>{1, -1, -1}));

  // Freed slots are reused, the first free one first.
  EXPECT_EQ(index.allocateLandmarkSlot(7), 1);
  EXPECT_EQ(index.allocateLandmarkSlot(8), 2);
  // All three slots are taken, and -1 reports that without evicting a track.
  EXPECT_EQ(index.allocateLandmarkSlot(9), -1);

  index.frames.clear();
  EXPECT_THROW(index.pruneTracks(), std::out_of_range);
  EXPECT_THROW(index.getTrackCamera(1), std::out_of_range);
}

// Several tracks end at once, each record loses a different number of them and none empties.
TEST(EkfStateIndexPruning, ErasesFromEveryRecordWhenNoneEmpties) {
  const Parameters parameters = trailParameters(6, 2);
  EkfStateIndex index(parameters);
  for (int number = 1; number <= 4; ++number) index.pushFrame(number, number);
  // The records lose 0, 2, 3, 2 and 0 tracks. Track 1 is absent from record 2 yet stays in record
  // 3, because only an empty record cuts off what lies behind it.
  const std::vector<std::vector<int>> tracks = {{1, 2}, {1, 2, 3, 4}, {2, 3, 4, 5}, {1, 5, 6}, {2}};
  for (size_t i = 0; i < tracks.size(); ++i) {
    for (int id : tracks[i]) index.frames[i].observations[id] = at(id, id);
  }

  index.pruneTracks();
  const std::vector<std::vector<int>> kept = {{1, 2}, {1, 2}, {2}, {1}, {2}};
  ASSERT_EQ(index.frames.size(), kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    std::vector<int> ids;
    for (const auto &entry : index.frames[i].observations) ids.push_back(entry.first);
    // Sorted so that the comparison does not depend on the order in which the container yields its
    // entries.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, kept[i]) << "record " << i;
  }
}

TEST(EkfStateIndexPruning, TrackCamera) {
  const Parameters parameters = trailParameters(4, 2);
  EkfStateIndex index(parameters);
  Observation side = at(1, 1);
  side.camera = 2;
  index.frames[0].observations[5] = side;
  EXPECT_EQ(index.getTrackCamera(5), 2);
  // Minus one stands for a track the newest record does not see.
  EXPECT_EQ(index.getTrackCamera(6), -1);
  EXPECT_EQ(index.allocateLandmarkSlot(5), -1);  // no landmark slots by default
}

TEST(EkfStateIndexDeathTest, UnknownSamplingModeIsFatal) {
  const Parameters parameters = trailParameters(4, 2);
  EkfStateIndex index(parameters);
  // The track must be in the newest record, as the length would otherwise return zero before the
  // mode is examined.
  index.frames[0].observations[1] = at(0, 0);
  std::mt19937 rng(1);
  std::vector<int> frames;
  // The statement runs in a child process, so its abort leaves this index usable for the second
  // check.
  EXPECT_DEATH(index.getTrackLength(1, 3), "^Quilvane ERROR: src/odometry/ekf_state_index:69\n");
  EXPECT_DEATH(index.sampleTrackFrames(1, frames, -1, rng),
               "^Quilvane ERROR: src/odometry/ekf_state_index:120\n");
}

}  // namespace
