#ifndef QUILVANE_VIEWS_MAP_VIEW_HPP
#define QUILVANE_VIEWS_MAP_VIEW_HPP

#include <map>
#include <vector>

#include "api/internal/internal_api.hpp"
#include "api/internal/pose_history.hpp"
#include "views/trajectory_settings.hpp"

namespace cv {
class Mat;
}

// The map and trajectory view: the pose histories as coloured trajectories, seen from above over
// the whole run (top half) and from above and from the side around the latest position (bottom
// corners), with the current pose, its position uncertainty, the output's feature points, a
// scale bar and gauges of the IMU bias estimates.
namespace views {

// The pose histories by kind number, as the map view works on them.
using PoseHistoryCopy = std::map<int, std::vector<quilvane::Pose>>;

// The horizontal extent of the enabled trajectories, in metres, with a 1 m margin.
struct MapViewBounds {
  bool valid = false;
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  // Side of the zoomed windows.
  double gridStep = 0;
};

// Shift the histories of `keys` onto the history of `referenceKey`.
struct PoseHistoryAlignment {
  int referenceKey = 0;
  std::vector<int> keys;
};

// Draws the map view into `image` (4 channels of 8 bits; made 1000 rows by 500 columns, grey,
// when empty). Reads `settings` for what to draw and marks in it the kinds seen with poses; once
// the OUR trajectory has moved more than a metre, and from then on, the histories are shifted
// onto a reference before drawing (a GNSS one when the ENU trajectory is shown). Histories whose
// kind has no settings entry are not shown. `noiseScale` divides the bias gauges' radii.
void drawMapView(TrajectorySettingsTable &settings, cv::Mat &image,
                 const api::InternalAPI::Output &output, const api::PoseHistories &histories,
                 double noiseScale);

// One view into `region`: axis 1 (y) or 2 (z) drawn upwards; centred selects the window of one
// grid step around the latest position instead of the whole bounds.
void drawTrajectoryView(const MapViewBounds &bounds, TrajectorySettingsTable &settings,
                        const PoseHistoryCopy &histories, cv::Mat &region,
                        const api::InternalAPI::Output &output, int axis, bool centred);

// Translates each requested history (other than the reference) so that its poses paired in time
// with the reference's have the same mean position. std::out_of_range ("map::at") when the
// reference has no history.
void alignPoseHistories(PoseHistoryCopy &histories, const PoseHistoryAlignment &alignment);

}  // namespace views

#endif
