#include "odometry/backend/diagnostics/input_pauses.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr double IMU_RATE = 200.0, FRAME_RATE = 20.0;  // Hz
constexpr double STREAMED_SECONDS = 6.0;

// Samples and frames from `start` on, either stream without its inputs of the second from
// `imuPauseAt` or `framePauseAt` after the start (a negative time: no pause).
odometry::InputPauses streams(double start, double imuPauseAt, double framePauseAt) {
  odometry::InputPauses pauses;
  const auto paused = [](double since, double pauseAt) {
    return pauseAt >= 0.0 && since >= pauseAt && since < pauseAt + 1.0;
  };
  const long samplesPerFrame = std::lround(IMU_RATE / FRAME_RATE);
  for (long i = 0; i < std::lround(STREAMED_SECONDS * IMU_RATE); ++i) {
    const double since = double(i) / IMU_RATE;
    if (!paused(since, imuPauseAt)) pauses.addImuSample(start + since);
    if (i % samplesPerFrame == 0 && !paused(since, framePauseAt)) pauses.addFrame(start + since);
  }
  return pauses;
}

std::string imuGap(const char *from, const char *to) {
  return std::string("It follows a gap of 1.0 s in the IMU samples (") + from + " to " + to +
         " s), across which the filter predicted without them: give the IMU samples without gaps";
}

std::string withoutFrames(const char *from, const char *to) {
  return std::string("It follows 1.0 s without frames (") + from + " to " + to +
         " s), in which the filter ran on the IMU alone";
}

// The latest pause of either stream that ended within 5 s before the time asked about is named,
// on any clock: one whose times are negative as well. Whether it is the IMU's is told apart.
TEST(InputPauses, TheLatestRecentPauseIsNamedOnAnyClock) {
  const struct {
    const char *name;
    double start, imuPauseAt, framePauseAt, askedAfter;
    std::string named;
  } cases[] = {
      {"no pause", 0.0, -1.0, -1.0, 5.0, ""},
      {"a gap of the IMU", 0.0, 2.0, -1.0, 5.0, imuGap("1.995", "3.000")},
      {"a gap of the IMU, negative times", -100.0, 2.0, -1.0, 5.0, imuGap("-98.005", "-97.000")},
      {"a gap of the IMU ending at 0", -3.0, 2.0, -1.0, 5.0, imuGap("-1.005", "0.000")},
      {"a pause of the frames, negative times", -100.0, -1.0, 2.0, 5.0,
       withoutFrames("-98.050", "-97.000")},
      {"both, the frames' later", -100.0, 1.0, 2.5, 5.0, withoutFrames("-97.550", "-96.500")},
      {"both, the IMU's later", 0.0, 2.5, 1.0, 5.0, imuGap("2.495", "3.500")},
      {"a gap of the IMU more than 5 s before, negative times", -100.0, 0.5, -1.0, 7.0, ""},
      {"asked before the gap ended, negative times", -100.0, 2.0, -1.0, 2.5, ""},
  };
  for (const auto &c : cases) {
    const odometry::InputPauses pauses = streams(c.start, c.imuPauseAt, c.framePauseAt);
    EXPECT_EQ(pauses.recentPause(c.start + c.askedAfter), c.named) << c.name;
    EXPECT_EQ(pauses.recentPauseOfTheImu(c.start + c.askedAfter),
              c.named.find("IMU samples") != std::string::npos)
        << c.name;
  }
}

}  // namespace
