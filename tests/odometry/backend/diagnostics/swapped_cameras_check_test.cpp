/*
 * Feeds made-up per-frame stereo match counts to a swapped-cameras check and judges it by what it
 * writes to stderr. Small builders make the counts and string frames into sequences; each sequence
 * then runs through a new check while stderr is captured. A table covers when a warning appears,
 * and a last run pins its exact text and that it comes once.
 */
#include "odometry/backend/diagnostics/swapped_cameras_check.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using odometry::SwappedCamerasCheck;
using tracker::StereoMatchCounts;

// Every match that fits the swapped pair is also counted as an epipolar failure, so no match fails
// for another reason.
StereoMatchCounts matchesOf(int tried, int fitSwappedFrames) {
  StereoMatchCounts matches;
  matches.tried = tried;
  matches.epipolarFailed = fitSwappedFrames;
  matches.fitSwappedFrames = fitSwappedFrames;
  return matches;
}

// The check is local, so neither a row of frames nor a warning already given carries over to the
// next call.
std::string swappedWarnings(const std::vector<StereoMatchCounts> &frames) {
  SwappedCamerasCheck check;
  testing::internal::CaptureStderr();
  for (const StereoMatchCounts &matches : frames) check.addFrame(matches);
  return testing::internal::GetCapturedStderr();
}

std::vector<StereoMatchCounts> repeatedFrames(int count, const StereoMatchCounts &matches) {
  return std::vector<StereoMatchCounts>(count, matches);
}

std::vector<StereoMatchCounts> joinedFrames(std::vector<StereoMatchCounts> a,
                                            const std::vector<StereoMatchCounts> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SwappedCamerasCheck, WarnsOnceAfterFramesInARowWithMostMatchesSwapped) {
  const int n = SwappedCamerasCheck::FRAMES_IN_A_ROW;
  const StereoMatchCounts swapped = matchesOf(100, 90);
  const StereoMatchCounts correct = matchesOf(100, 2);
  const StereoMatchCounts half = matchesOf(100, 50);
  const StereoMatchCounts few = matchesOf(SwappedCamerasCheck::MIN_MATCHES - 1, 19);
  struct Case {
    const char *name;
    std::vector<StereoMatchCounts> frames;
    bool warns;
  };
  // The row must be unbroken: n - 1 swapped frames on both sides of a correct one stay silent,
  // while n - 1, five sparse frames and one more swapped do warn.
  const Case cases[] = {
      {"swapped frames in a row", repeatedFrames(n, swapped), true},
      {"one frame short", repeatedFrames(n - 1, swapped), false},
      {"a correct frame breaks the row",
       joinedFrames(joinedFrames(repeatedFrames(n - 1, swapped), {correct}),
                    repeatedFrames(n - 1, swapped)),
       false},
      {"half is not most", repeatedFrames(2 * n, half), false},
      {"frames with few matches say nothing either way",
       joinedFrames(joinedFrames(repeatedFrames(n - 1, swapped), repeatedFrames(5, few)),
                    {swapped}),
       true},
      {"few matches alone", repeatedFrames(2 * n, few), false},
      {"a correct pair", repeatedFrames(5 * n, correct), false},
  };
  for (const Case &c : cases) {
    const std::string warnings = swappedWarnings(c.frames);
    EXPECT_EQ(warnings.find("camera 0 and camera 1 frames look swapped") != std::string::npos,
              c.warns)
        << c.name << ": " << warnings;
  }

  // Comparing the whole output catches a second warning in the 5 * n frames. The totals are those
  // of the first ten: 10 * 90 = 900 of 10 * 100 = 1000.
  const std::string warnings = swappedWarnings(repeatedFrames(5 * n, swapped));
  EXPECT_EQ(warnings,
            "Quilvane WARN: camera 0 and camera 1 frames look swapped: in 10 frames in a row, 900 "
            "of 1000 stereo matches had the disparity of the other camera's side (they fit the "
            "pair only given the other way round): are the frames given in swapped order, or does "
            "camera 1's imuToCamera put it on the wrong side of camera 0?\n");
}

}  // namespace
