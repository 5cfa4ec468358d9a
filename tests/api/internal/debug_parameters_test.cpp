#include "api/internal/debug_parameters.hpp"

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"

namespace {

// Engine building lays the settled parameter record over a default record: the API's own
// settings keep their defaults.
TEST(DebugParameters, ParameterPartIsAssignedWithoutTouchingTheApiSettings) {
  Parameters settled;
  settled.tracker.maxTracks = 123;
  settled.odometry.outputJsonExtras = true;

  api::InternalAPI::DebugParameters debug;
  static_cast<Parameters &>(debug) = settled;
  EXPECT_EQ(debug.tracker.maxTracks, 123);
  EXPECT_TRUE(debug.odometry.outputJsonExtras);
  EXPECT_EQ(debug.drawMode, 4);
  EXPECT_FALSE(debug.drawAuxiliaryView);
  EXPECT_TRUE(debug.recordingFolder.empty());
  EXPECT_FALSE(debug.recordingOnly);
  EXPECT_TRUE(debug.recordInputs);
  EXPECT_EQ(debug.imageScale, 1.0);
}

}  // namespace
