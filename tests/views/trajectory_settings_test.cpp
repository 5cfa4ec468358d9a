/*
 * Checks the display settings kept for each trajectory, both directly on the table and through a
 * renderer's settings interface. Entries start enabled and without data, and switching one key can
 * switch a group. Writing to an unknown key throws, while reading one gives false.
 */
#include "views/trajectory_settings.hpp"

#include <gtest/gtest.h>

#include "api/internal/debug_parameters.hpp"
#include "views/debug_view_renderer.hpp"

namespace {

TEST(TrajectorySettingsTable, DefaultColoursAndLabels) {
  const views::TrajectorySettingsTable table = views::TrajectorySettingsTable::defaults();
  struct Expected {
    int key;
    cv::Scalar colour;
    const char *label;
  };
  const Expected expected[] = {
      {0, {255, 0, 0, 255}, "Our"},          {1, {0, 165, 255, 255}, "Ground truth"},
      {2, {0, 0, 0, 255}, "Our ENU"},        {3, {0, 255, 0, 255}, "External"},
      {4, {140, 110, 110, 255}, "Our prev"}, {5, {0, 0, 200, 255}, "GPS"},
      {6, {255, 255, 255, 255}, "RTK-GPS"},  {7, {0, 255, 0, 255}, "External"},
      {8, {0, 255, 0, 255}, "External"},     {9, {0, 255, 0, 255}, "External"},
      {10, {0, 255, 0, 255}, "External"},    {11, {0, 255, 0, 255}, "External"},
  };
  ASSERT_EQ(table.entries.size(), 12u);
  for (const Expected &e : expected) {
    const views::TrajectorySetting &setting = table.entries.at(e.key);
    EXPECT_EQ(setting.colour, e.colour) << e.key;
    EXPECT_EQ(setting.label, e.label) << e.key;
    EXPECT_TRUE(setting.enabled);
    EXPECT_FALSE(setting.hasData);
  }
  EXPECT_FALSE(table.mapViewInitialised);
}

TEST(TrajectorySettings, TheExternalKeySwitchesItsGroup) {
  api::InternalAPI::DebugParameters parameters;
  const auto renderer = views::DebugViewRenderer::create(320, 200, nullptr, &parameters);
  views::TrajectorySettings &settings = renderer->getSettings();

  // Key 7 takes 3, 8 and 9 with it; 10 and 11 stay as they are although they share the "External"
  // label.
  settings.setEnabled(7, false);
  for (int key : {7, 3, 9, 8}) EXPECT_FALSE(settings.isEnabled(key)) << key;
  for (int key : {0, 1, 2, 4, 5, 6, 10, 11}) EXPECT_TRUE(settings.isEnabled(key)) << key;

  // The group works one way: switching member 3 leaves 7 alone, so the two can differ until 7 is
  // set again.
  settings.setEnabled(3, true);
  EXPECT_TRUE(settings.isEnabled(3));
  EXPECT_FALSE(settings.isEnabled(7));
  settings.setEnabled(7, true);
  for (int key : {7, 3, 9, 8}) EXPECT_TRUE(settings.isEnabled(key)) << key;
}

TEST(TrajectorySettings, UnknownKeys) {
  api::InternalAPI::DebugParameters parameters;
  const auto renderer = views::DebugViewRenderer::create(320, 200, nullptr, &parameters);
  views::TrajectorySettings &settings = renderer->getSettings();
  try {
    settings.setEnabled(12, false);
    FAIL() << "no exception";
  } catch (const std::out_of_range &e) {
    // This is the text of libstdc++'s std::map::at; another standard library may word it
    // differently.
    EXPECT_STREQ(e.what(), "map::at");
  }
  EXPECT_FALSE(settings.isEnabled(12));
  EXPECT_FALSE(settings.hasData(-1));
  EXPECT_FALSE(settings.hasData(0));
}

TEST(TrajectorySettings, AGroupStopsAtAMissingMember) {
  views::TrajectorySettingsTable table = views::TrajectorySettingsTable::defaults();
  table.entries.erase(9);
  EXPECT_THROW(views::setTrajectoryEnabled(table, 7, false), std::out_of_range);
  // The group is set in the order 7, 3, 9, 8 without rollback: the missing 9 throws after 7 and 3
  // have changed and before 8 is reached.
  EXPECT_FALSE(table.entries.at(7).enabled);
  EXPECT_FALSE(table.entries.at(3).enabled);
  EXPECT_TRUE(table.entries.at(8).enabled);
}

}  // namespace
