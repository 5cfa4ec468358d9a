/*
 * Fills the default table of trajectory colours and labels, and switches kinds on or off in it.
 * Switching goes through at(), so it never adds an entry; entryOrNew() does.
 */
#include "views/trajectory_settings.hpp"

#include <array>

namespace views {

namespace {

const cv::Scalar EXTERNAL_COLOUR(0, 255, 0, 255);
const char *const EXTERNAL_LABEL = "External";

// The host-fed kinds that one switch turns on and off together, in the order they are set.
constexpr std::array<int, 4> EXTERNAL_GROUP = {7, 3, 9, 8};
// Only this key stands for the group: keys 3, 8 and 9 each switch just themselves.
constexpr int EXTERNAL_GROUP_KEY = 7;

}  // namespace

TrajectorySettingsTable TrajectorySettingsTable::defaults() {
  TrajectorySettingsTable table;
  auto add = [&table](int key, const cv::Scalar &colour, const char *label) {
    TrajectorySetting &setting = table.entries[key];
    setting.colour = colour;
    setting.label = label;
  };
  add(0, cv::Scalar(255, 0, 0, 255), "Our");
  add(1, cv::Scalar(0, 165, 255, 255), "Ground truth");
  add(2, cv::Scalar(0, 0, 0, 255), "Our ENU");
  add(3, EXTERNAL_COLOUR, EXTERNAL_LABEL);
  add(4, cv::Scalar(140, 110, 110, 255), "Our prev");
  add(5, cv::Scalar(0, 0, 200, 255), "GPS");
  add(6, cv::Scalar(255, 255, 255, 255), "RTK-GPS");
  // Kinds 7 to 11 look the same as kind 3, but 10 and 11 are not in EXTERNAL_GROUP and keep their
  // own switches.
  for (int key = 7; key <= 11; ++key) add(key, EXTERNAL_COLOUR, EXTERNAL_LABEL);
  return table;
}

TrajectorySetting &TrajectorySettingsTable::entryOrNew(int key) {
  auto found = entries.find(key);
  if (found != entries.end()) return found->second;
  TrajectorySetting &setting = entries[key];
  setting.colour = cv::Scalar(0, 0, 0, 0);
  return setting;
}

TrajectorySettings::~TrajectorySettings() = default;

void setTrajectoryEnabled(TrajectorySettingsTable &table, int key, bool enabled) {
  if (key != EXTERNAL_GROUP_KEY) {
    table.entries.at(key).enabled = enabled;
    return;
  }
  // If 9 had no entry, 7 and 3 would already be changed when at() throws.
  for (int member : EXTERNAL_GROUP) table.entries.at(member).enabled = enabled;
}

}  // namespace views
