#ifndef QUILVANE_VIEWS_TRAJECTORY_SETTINGS_HPP
#define QUILVANE_VIEWS_TRAJECTORY_SETTINGS_HPP

#include <map>
#include <string>

#include <opencv2/core/types.hpp>

namespace views {

// How the map view shows one pose-history kind. Colours are written into the picture's
// channels in the order given.
struct TrajectorySetting {
  cv::Scalar colour;
  std::string label;
  bool enabled = true;
  // Set by the map view once it has seen poses of the kind; never cleared.
  bool hasData = false;
};

// The map view's state per renderer: one entry per pose-history kind (keyed by the kind's
// number) and whether the view has started aligning the histories.
struct TrajectorySettingsTable {
  std::map<int, TrajectorySetting> entries;
  bool mapViewInitialised = false;

  // Kinds 0 to 11 with their default colours and labels, all enabled, none with data.
  static TrajectorySettingsTable defaults();

  // The entry of `key`, made with no colour and no label (enabled) when absent.
  TrajectorySetting &entryOrNew(int key);
};

// The trajectory switches the engine offers the host.
class TrajectorySettings {
 public:
  virtual ~TrajectorySettings();
  // Key 7 switches the host-fed group 7, 3, 9 and 8 together. std::out_of_range ("map::at")
  // for a key without entry; in the group, the entries before a missing one stay set.
  virtual void setEnabled(int key, bool enabled) = 0;
  // false for a key without entry.
  virtual bool isEnabled(int key) const = 0;
  virtual bool hasData(int key) const = 0;
};

// setEnabled on a plain table, as the renderer's settings object does it.
void setTrajectoryEnabled(TrajectorySettingsTable &table, int key, bool enabled);

}  // namespace views

#endif
