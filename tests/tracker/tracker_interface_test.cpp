/*
 * Checks the tracker through its public interface alone: creation refuses a negative track limit,
 * and two trackers made with one counter share it by reference, so processing a frame in either
 * can change the ids both draw.
 */
#include "tracker/tracker.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "commandline/parameters.hpp"
#include "scripted_image.hpp"

namespace {

using tracker::Tracker;
using tracker::TrackerInput;
using tracker::TrackerOutput;

TEST(TrackerInterface, NegativeMaxTracksIsRejectedAtCreation) {
  Parameters parameters;
  parameters.tracker.maxTracks = -1;
  int nextFeatureId = 1;
  try {
    Tracker::create(parameters, nextFeatureId);
    // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL() << "a negative maxTracks was accepted";
  } catch (const std::invalid_argument &error) {
    EXPECT_NE(std::string(error.what()).find("maxTracks: -1"), std::string::npos) << error.what();
  }
  // No tracks at all is a valid, if useless, setting.
  parameters.tracker.maxTracks = 0;
  EXPECT_NE(Tracker::create(parameters, nextFeatureId), nullptr);
}

TEST(TrackerInterface, FramesAdvanceTheSharedCounterAndTime) {
  Parameters parameters;
  int nextFeatureId = 1;
  auto main = Tracker::create(parameters, nextFeatureId);
  auto side = Tracker::create(parameters, nextFeatureId);
  const tracker::FlowPredictor predictor;
  TrackerInput input;
  input.predictor = &predictor;
  TrackerOutput output;
  for (int frame = 0; frame < 5; ++frame) {
    // Frames in which nothing is detected.
    input.image = std::make_shared<testsupport::ScriptedImage>(640, 480, nullptr);
    input.time = 10.0 + 0.25 * frame;
    main->processFrame(input, output);
    // Ids depend on the frame number, not on how many were used: with no detections the counter
    // still reads 1, 201, 401, 601, 801.
    EXPECT_EQ(nextFeatureId, 200 * frame + 1);
    EXPECT_DOUBLE_EQ(output.dt, frame == 0 ? 0.0 : 0.25);
    // A side tracker that starts late must not pull the counter back.
    if (frame >= 3) side->processFrame(input, output);
    // At frame 3 the side tracker processes its first frame, whose own start would be 1, yet the
    // counter must stay at 601.
    EXPECT_EQ(nextFeatureId, 200 * frame + 1);
  }
}

}  // namespace
