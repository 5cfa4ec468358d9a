/*
 * Draws the pose histories, current pose, uncertainties, point cloud and bias estimates into one
 * map picture. drawMapView copies the histories, makes their times relative, may shift them onto a
 * common reference, and then has the same routine draw an overall view and two zoomed windows from
 * that copy. Alignment has to come before the bounds, since it moves positions and can hide a
 * trajectory. The settings table carries state between calls: the OUR switch is put back at the
 * end, while the data flags and the alignment latch stay set.
 */
#include "views/map_view.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "api/internal/output.hpp"
#include "views/drawing.hpp"
#include "views/map_markers.hpp"

namespace views {

namespace {

constexpr int OUR = int(api::PoseHistory::OUR);
constexpr int OUR_ENU = int(api::PoseHistory::OUR_ENU);
constexpr int GPS = int(api::PoseHistory::GPS);
constexpr int RTK_GPS = int(api::PoseHistory::RTK_GPS);

constexpr int NEW_IMAGE_ROWS = 1000;
constexpr int NEW_IMAGE_COLUMNS = 500;
// Every view keeps this much free on each side.
constexpr int VIEW_MARGIN = 20;
// The OUR trajectory must have moved this far (squared metres) before alignment starts.
constexpr double ALIGNMENT_START_SQUARED_DISTANCE = 1.0;
// Also gives a trajectory that never moved a box of 2 by 2 metres, so that its extent is not zero.
constexpr double BOUNDS_MARGIN = 1.0;
constexpr double GRID_STEPS_PER_VIEW = 20.0;
constexpr double MIN_GRID_STEP = 3.0;
// A trajectory point closer than this to the last drawn one (squared pixels) is skipped.
constexpr float MIN_SEGMENT_SQUARED_PIXELS = 16.f;
constexpr int SCALE_BAR_TICK = 10;
constexpr int POINT_RADIUS = 2;

const cv::Scalar BACKGROUND(150, 150, 150, 255);
const cv::Scalar SEPARATOR(100, 100, 100, 255);
const cv::Scalar TRAIL_SEGMENT(0, 0, 255, 255);
const cv::Scalar TRAIL_HEADING(120, 120, 120, 255);
const cv::Scalar CURRENT_HEADING(255, 255, 255, 255);
const cv::Scalar CURRENT_BOX(0, 0, 0, 255);
const cv::Scalar SCALE_BAR(0, 0, 0, 255);
const cv::Scalar GAUGE_DEPTH(130, 130, 130, 255);
const cv::Scalar GAUGE_PLANE(100, 100, 100, 255);

// The OUR switch is turned off while a GNSS reference is shown; it is back as it was when the
// drawing ends, also when the drawing fails.
class OurEnabledRestorer {
 public:
  explicit OurEnabledRestorer(TrajectorySettingsTable &settings)
      : settings(settings), enabled(settings.entryOrNew(OUR).enabled) {}
  // Runs during stack unwinding too, which is what restores the switch when a drawing call throws.
  ~OurEnabledRestorer() { settings.entryOrNew(OUR).enabled = enabled; }
  OurEnabledRestorer(const OurEnabledRestorer &) = delete;
  OurEnabledRestorer &operator=(const OurEnabledRestorer &) = delete;

 private:
  TrajectorySettingsTable &settings;
  const bool enabled;
};

// A key without an entry counts as disabled, and the lookup adds nothing to the table.
bool isEnabled(const TrajectorySettingsTable &settings, int key) {
  const auto found = settings.entries.find(key);
  return found != settings.entries.end() && found->second.enabled;
}

double component(const quilvane::Vector3d &v, int axis) {
  return axis == 1 ? v.y : (axis == 2 ? v.z : v.x);
}

// World points to pixels of one view, in single precision as the markers are placed.
struct Projection {
  // The pixel at which the world origin falls; it may lie outside the view.
  float ox = 0, oy = 0;
  double scale = 0;
  int axis = 1;

  // With ox = 250, oy = 300 and scale = 10, the point x = 3, y = 2 lands at (280, 280) for axis 1:
  // y is subtracted because picture rows grow downwards.
  cv::Point2f operator()(const quilvane::Vector3d &p) const {
    return cv::Point2f(ox + float(float(p.x) * scale),
                       oy - float(float(component(p, axis)) * scale));
  }
};

double squaredDistance(const quilvane::Vector3d &a, const quilvane::Vector3d &b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Which histories to shift onto which: onto a GNSS history when the ENU trajectory is shown
// (and then OUR itself is hidden for this drawing), otherwise onto OUR.
PoseHistoryAlignment chooseAlignment(TrajectorySettingsTable &settings, PoseHistoryCopy &copy) {
  PoseHistoryAlignment alignment;
  alignment.referenceKey = OUR;
  bool gnssReference = false;
  if (settings.entryOrNew(OUR_ENU).enabled && !copy[OUR_ENU].empty()) {
    // RTK_GPS is tried first, so plain GPS is the reference only when the RTK history is empty or
    // disabled.
    for (int key : {RTK_GPS, GPS}) {
      if (!copy[key].empty() && settings.entryOrNew(key).enabled) {
        alignment.referenceKey = key;
        gnssReference = true;
        break;
      }
    }
  }
  // Must precede the loop below, which collects enabled histories: OUR is then neither shifted nor
  // drawn.
  if (gnssReference) settings.entryOrNew(OUR).enabled = false;
  for (const auto &entry : settings.entries) {
    const int key = entry.first;
    if (!entry.second.enabled || copy[key].empty()) continue;
    // OUR_ENU is left where it is against a GNSS reference, so an offset between the two stays
    // visible.
    if (gnssReference && key == OUR_ENU) continue;
    // The reference's own key can end up in this list; alignPoseHistories skips it.
    alignment.keys.push_back(key);
  }
  return alignment;
}

// Takes the box around the x and y of every enabled history. Height is left out, which is enough
// because the side view is drawn only as a centred window, sized by the grid step. Without any
// pose the bounds are returned as constructed.
MapViewBounds computeBounds(const TrajectorySettingsTable &settings, const PoseHistoryCopy &copy) {
  MapViewBounds bounds;
  bool any = false;
  for (const auto &entry : settings.entries) {
    if (!entry.second.enabled) continue;
    for (const quilvane::Pose &pose : copy.at(entry.first)) {
      const double x = pose.position.x, y = pose.position.y;
      // The first pose sets all four limits; starting from zero would pull the world origin into
      // the box.
      if (!any) {
        bounds.minX = bounds.maxX = x;
        bounds.minY = bounds.maxY = y;
        any = true;
        continue;
      }
      bounds.minX = std::min(bounds.minX, x);
      bounds.maxX = std::max(bounds.maxX, x);
      bounds.minY = std::min(bounds.minY, y);
      bounds.maxY = std::max(bounds.maxY, y);
    }
  }
  if (!any) return bounds;
  bounds.minX -= BOUNDS_MARGIN;
  bounds.minY -= BOUNDS_MARGIN;
  bounds.maxX += BOUNDS_MARGIN;
  bounds.maxY += BOUNDS_MARGIN;
  // A NaN in the first pose survives the min and max calls above and makes these comparisons
  // false, so nothing is drawn from it.
  bounds.valid = bounds.minX < bounds.maxX && bounds.minY < bounds.maxY;
  if (bounds.valid) {
    // A 100 metre extent gives a step of 5 metres; a 40 metre extent would give 2 and is raised to
    // 3. The step is also the side length of the zoomed windows.
    bounds.gridStep =
        std::max(bounds.maxX - bounds.minX, bounds.maxY - bounds.minY) / GRID_STEPS_PER_VIEW;
    bounds.gridStep = std::max(bounds.gridStep, MIN_GRID_STEP);
  }
  return bounds;
}

// Three arrows from a common origin per bias estimate (mean less its nominal value, scaled),
// with a circle of its standard deviation: accelerometer additive, accelerometer transform,
// gyroscope additive, top to bottom.
void drawBiasGauges(cv::Mat &image, const api::InternalAPI::Output &output, double noiseScale) {
  struct Gauge {
    int bias;  // index into biasMean: gyroscope additive, accelerometer additive, transform
    double reference;
    double factor;
    cv::Scalar colour;
  };
  // Rows are in drawing order, while the first number picks the entry in the output arrays. An
  // additive bias of 0.05 becomes 50 pixels; a transform value of 1.01 is 0.01 from its nominal 1
  // and becomes 100 pixels.
  const Gauge gauges[3] = {{1, 0.0, 1000.0, cv::Scalar(255, 0, 0, 255)},
                           {2, 1.0, 10000.0, cv::Scalar(0, 255, 0, 255)},
                           {0, 0.0, 1000.0, cv::Scalar(0, 0, 255, 255)}};
  constexpr float ORIGIN_X = 50.f;
  for (int row = 0; row < 3; ++row) {
    const Gauge &gauge = gauges[row];
    const float originY = 50.f + 50.f * float(row);
    const quilvane::Vector3d &mean = output.biasMean[std::size_t(gauge.bias)];
    const quilvane::Vector3d &variance = output.biasCovarianceDiagonal[std::size_t(gauge.bias)];
    const double dx = mean.x - gauge.reference, dy = mean.y - gauge.reference,
                 dz = mean.z - gauge.reference;
    const cv::Point2f tip(float(dx * gauge.factor + ORIGIN_X), float(dy * gauge.factor + originY));
    // The z part is drawn obliquely, as an equal step in x and y at half size: a scaled deviation
    // of 20 moves the tip 10 pixels left and 10 up.
    const float depth = float(-dz * gauge.factor / 2);
    const cv::Point2f shifted(tip.x + depth, tip.y + depth);
    const cv::Point2f origin(ORIGIN_X, originY);
    drawLine(image, tip, shifted, GAUGE_DEPTH);
    drawLine(image, origin, tip, GAUGE_PLANE);
    drawLine(image, origin, shifted, gauge.colour);
    // The summed variances give one overall deviation. With noiseScale = 100 the circle has the
    // same scale as the arrows, and larger values shrink it. A negative length marks one that
    // cannot be drawn.
    const int radius = toDrawingLength(std::sqrt(variance.x + variance.y + variance.z) *
                                       gauge.factor * 100.0 / noiseScale);
    if (radius >= 0) drawCircle(image, shifted, radius, gauge.colour);
  }
}

}  // namespace

// Moves each listed history by one constant offset, the mean difference between reference poses
// and the history poses paired with them in time. Rotation and scale are left alone, so the shape
// of a trajectory does not change. The reference key must exist in the map, or at() throws.
void alignPoseHistories(PoseHistoryCopy &histories, const PoseHistoryAlignment &alignment) {
  const std::vector<quilvane::Pose> &reference = histories.at(alignment.referenceKey);
  if (reference.empty()) return;
  for (auto &entry : histories) {
    std::vector<quilvane::Pose> &history = entry.second;
    if (entry.first == alignment.referenceKey || history.empty()) continue;
    if (std::find(alignment.keys.begin(), alignment.keys.end(), entry.first) ==
        alignment.keys.end())
      continue;
    const double overlapStart = std::max(reference.front().time, history.front().time);
    const double overlapEnd = std::min(reference.back().time, history.back().time);
    double sumA[3] = {0, 0, 0}, sumB[3] = {0, 0, 0};
    std::size_t pairs = 0;
    std::size_t cursor = 0;
    // Both lists must be in time order, because the cursor only moves forward. For each reference
    // pose it stops at the first history pose that is not earlier, or at the last one: with
    // history times 0, 2, 4, a reference time of 3 pairs with 4.
    for (const quilvane::Pose &r : reference) {
      while (r.time > history[cursor].time && cursor + 1 < history.size()) ++cursor;
      // Strict on both sides, so the ends of the overlap do not count. A history of a single pose
      // has no room between its start and end, gets no pairs and stays unshifted.
      if (!(r.time > overlapStart && r.time < overlapEnd)) continue;
      const quilvane::Vector3d &a = history[cursor].position;
      sumA[0] += a.x, sumA[1] += a.y, sumA[2] += a.z;
      sumB[0] += r.position.x, sumB[1] += r.position.y, sumB[2] += r.position.z;
      ++pairs;
    }
    // Histories that share no time with the reference keep their positions; this also avoids
    // dividing by zero.
    if (pairs == 0) continue;
    const double n = double(pairs);
    const double shift[3] = {(sumB[0] - sumA[0]) / n, (sumB[1] - sumA[1]) / n,
                             (sumB[2] - sumA[2]) / n};
    for (quilvane::Pose &pose : history) {
      pose.position.x += shift[0];
      pose.position.y += shift[1];
      pose.position.z += shift[2];
    }
  }
}

// Draws one window of the map: trail, trajectories with their markers, current pose, scale bar and
// point cloud, later ones over earlier ones. With `centred` false the window covers the bounds,
// whose vertical range is y; with it true the window is a square of one grid step around the
// latest position.
void drawTrajectoryView(const MapViewBounds &bounds, TrajectorySettingsTable &settings,
                        const PoseHistoryCopy &histories, cv::Mat &region,
                        const api::InternalAPI::Output &output, int axis, bool centred) {
  const bool anyEnabled = std::any_of(settings.entries.begin(), settings.entries.end(),
                                      [](const auto &entry) { return entry.second.enabled; });
  if (!anyEnabled) return;
  const int W = region.cols - 2 * VIEW_MARGIN;
  const int H = region.rows - 2 * VIEW_MARGIN;
  if (W <= 0 || H <= 0) return;

  // The latest position of the first shown trajectory centres the zoomed windows.
  double centreTime = -1, centreX = 0, centreV = 0;
  // OUR and OUR_ENU come first, then the remaining histories. The two can appear twice in the
  // list, which is harmless as the search stops at the first usable one. When alignment has hidden
  // OUR, the centre moves on to OUR_ENU.
  std::vector<int> centreCandidates = {OUR, OUR_ENU};
  for (const auto &entry : histories) centreCandidates.push_back(entry.first);
  for (int key : centreCandidates) {
    const auto found = histories.find(key);
    if (!isEnabled(settings, key) || found == histories.end() || found->second.empty()) continue;
    const quilvane::Pose &last = found->second.back();
    // Kept beyond the centring: the markers of the other trajectories are placed at this moment.
    centreTime = last.time;
    centreX = last.position.x;
    centreV = component(last.position, axis);
    break;
  }

  double xMin = bounds.minX, xMax = bounds.maxX, vMin = bounds.minY, vMax = bounds.maxY;
  if (centred) {
    xMin = centreX - bounds.gridStep / 2;
    xMax = centreX + bounds.gridStep / 2;
    vMin = centreV - bounds.gridStep / 2;
    vMax = centreV + bounds.gridStep / 2;
  }
  const double xExtent = xMax - xMin, vExtent = vMax - vMin;
  // The scale bar's length, the first power of ten that is at least an eleventh of the longer
  // extent: 1 for 11 metres, 10 for 12 to 110 metres, 100 for 111.
  double unit = 1;
  while (11 * unit < std::max(xExtent, vExtent)) unit *= 10;

  Projection project;
  project.axis = axis;
  // The smaller ratio makes both extents fit without distortion.
  project.scale = std::min(W / xExtent, H / vExtent);
  // Centres the leftover space and maps xMin to the left and vMax to the top. For a 500 x 500
  // region and extents of 10 by 5, W and H are 460 and the scale is 46: xMin lands on pixel 20 and
  // vMax on row 135.
  project.ox = float((W - xExtent * project.scale) / 2 - xMin * project.scale + VIEW_MARGIN);
  project.oy = float((H - vExtent * project.scale) / 2 + vMax * project.scale + VIEW_MARGIN);

  if (settings.entryOrNew(OUR).enabled) {
    // This trail, like the current pose and point cloud below, comes unshifted from the output. It
    // still fits the aligned copy, because chooseAlignment leaves OUR enabled only when OUR itself
    // is the reference.
    const std::vector<quilvane::Pose> &trail = output.poseTrail;
    for (std::size_t i = 0; i < trail.size(); ++i) {
      const cv::Point2f pixel = project(trail[i].position);
      if (i + 1 < trail.size())
        drawLine(region, pixel, project(trail[i + 1].position), TRAIL_SEGMENT);
      drawHeadingLine(region, pixel, trail[i].orientation, TRAIL_HEADING, axis);
    }
  }

  // In reverse, so that the first entries of the table end up on top.
  for (auto entry = settings.entries.rbegin(); entry != settings.entries.rend(); ++entry) {
    const int key = entry->first;
    const TrajectorySetting &setting = entry->second;
    if (!setting.enabled) continue;
    const std::vector<quilvane::Pose> &poses = histories.at(key);
    if (poses.empty()) continue;
    cv::Point2f last = project(poses.front().position);
    for (std::size_t i = 1; i < poses.size(); ++i) {
      const cv::Point2f pixel = project(poses[i].position);
      const cv::Point2f d = pixel - last;
      // Measured from the last drawn point, not the previous pose, so slow motion adds up until it
      // exceeds 4 pixels instead of being dropped altogether.
      if (d.dot(d) > MIN_SEGMENT_SQUARED_PIXELS) {
        drawLine(region, last, pixel, setting.colour);
        last = pixel;
      }
    }
    // OUR gets its marker after this loop, from the output's current pose.
    if (key == OUR) continue;
    // Finds where this trajectory was at the centre's time, so that markers of different histories
    // can be compared. A history that ends before that time is marked at its first pose.
    const auto marked = std::find_if(poses.begin(), poses.end(), [centreTime](const auto &pose) {
      return pose.time >= centreTime;
    });
    const quilvane::Pose &pose = marked == poses.end() ? poses.front() : *marked;
    const cv::Point2f pixel = project(pose.position);
    drawHeadingLine(region, pixel, pose.orientation, setting.colour, axis);
    drawPoseBox(region, pixel, pose.orientation, setting.colour, axis);
    // Without a GNSS output there is no ENU covariance to show.
    if (key == OUR_ENU && output.globalPose) {
      drawCovarianceEllipse(region, pixel, output.globalPose->enuPositionCovariance, axis,
                            project.scale);
    }
  }

  if (settings.entryOrNew(OUR).enabled && !histories.at(OUR).empty()) {
    const cv::Point2f pixel = project(output.pose.position);
    drawCovarianceEllipse(region, pixel, output.positionCovariance, axis, project.scale);
    drawHeadingLine(region, pixel, output.pose.orientation, CURRENT_HEADING, axis);
    drawPoseBox(region, pixel, output.pose.orientation, CURRENT_BOX, axis);
  }

  // The ticks reach 10 pixels further right, to W + 10, which is still inside the region.
  const int barX = W;
  const int barCentreY = H / 2 + VIEW_MARGIN;
  const double halfBar = unit * project.scale / 2;
  const cv::Point2f barTop(float(barX), float(barCentreY - halfBar));
  const cv::Point2f barBottom(float(barX), float(barCentreY + halfBar));
  drawLine(region, barTop, barBottom, SCALE_BAR);
  for (const cv::Point2f &end : {barTop, barBottom}) {
    drawLine(region, cv::Point2f(end.x - SCALE_BAR_TICK, end.y),
             cv::Point2f(end.x + SCALE_BAR_TICK, end.y), SCALE_BAR);
  }
  // A bar without a number is one metre long.
  if (unit >= 10) {
    cv::putText(region, std::to_string(static_cast<long long>(unit)), cv::Point(barX, barCentreY),
                cv::FONT_HERSHEY_PLAIN, 1.0, SCALE_BAR, 1);
  }

  if (settings.entryOrNew(OUR).enabled) {
    for (const quilvane::VioOutput::PointCloudPoint &point : output.pointCloud) {
      int radius = POINT_RADIUS;
      // Statuses without a case below, 1 among them, stay black with the normal radius.
      cv::Scalar colour(0, 0, 0, 255);
      switch (point.status) {
        case 0:
          colour = cv::Scalar(128, 128, 128, 0);
          break;
        case 2:
          colour = cv::Scalar(0, 128, 0, 0);
          break;
        case 3:
          colour = cv::Scalar(128, 190, 190, 0);
          break;
        case 4:
          colour = cv::Scalar(0, 0, 128, 0);
          break;
        case 5:
          colour = cv::Scalar(255, 0, 0, 0);
          radius = 0;
          break;
        default:
          break;
      }
      drawCircle(region, project(point.position), radius, colour);
    }
  }
}

void drawMapView(TrajectorySettingsTable &settings, cv::Mat &image,
                 const api::InternalAPI::Output &output, const api::PoseHistories &histories,
                 double noiseScale) {
  // Has to exist before chooseAlignment can switch OUR off, as it remembers the value found here.
  const OurEnabledRestorer restorer(settings);

  PoseHistoryCopy copy;
  // Histories without a settings entry are left out. The rest are copied, so changing times and
  // positions below does not touch the caller's data.
  for (const auto &entry : histories) {
    const int key = int(entry.first);
    if (settings.entries.count(key)) copy[key].assign(entry.second.begin(), entry.second.end());
  }
  const std::vector<quilvane::Pose> &ourPoses = copy[OUR];
  // Taken by value, since the loop below also rewrites the time of the first OUR pose. Without OUR
  // poses every time grows by 1, which keeps the histories comparable with each other.
  const double t0 = ourPoses.empty() ? -1.0 : ourPoses.front().time;
  for (auto &entry : copy) {
    if (!entry.second.empty()) settings.entries.at(entry.first).hasData = true;
    for (quilvane::Pose &pose : entry.second) pose.time -= t0;
  }
  // The indexing is done for its side effect: every setting gets a list, if only an empty one, so
  // the at() lookups in computeBounds and drawTrajectoryView do not throw.
  for (const auto &entry : settings.entries) copy[entry.first];

  const std::vector<quilvane::Pose> &ours = copy.at(OUR);
  // Compares the end points, not the path length, so a loop back to the start does not count as
  // movement.
  const bool moved = !ours.empty() && squaredDistance(ours.back().position, ours.front().position) >
                                          ALIGNMENT_START_SQUARED_DISTANCE;
  // Once set, the flag keeps alignment on in later calls, even if OUR returns to where it began.
  if (settings.mapViewInitialised || moved) {
    const PoseHistoryAlignment alignment = chooseAlignment(settings, copy);
    settings.mapViewInitialised = true;
    if (!alignment.keys.empty()) alignPoseHistories(copy, alignment);
  }

  // Only a new picture gets the background; one passed in is drawn over as it is.
  if (image.empty()) {
    image.create(NEW_IMAGE_ROWS, NEW_IMAGE_COLUMNS, CV_8UC4);
    image.setTo(BACKGROUND);
  }
  const int r = image.rows, c = image.cols;
  const int bottomTop = (2 * r) / 3;
  const MapViewBounds bounds = computeBounds(settings, copy);
  if (bounds.valid) {
    // These regions share the picture's pixels. With 1000 rows the top view takes rows 0 to 499
    // and the bottom windows start at 666, leaving a free band between them.
    cv::Mat top = image(cv::Rect(0, 0, c, r / 2));
    cv::Mat bottomLeft = image(cv::Rect(0, bottomTop, c / 2, r - bottomTop));
    cv::Mat bottomRight = image(cv::Rect(c / 2, bottomTop, c / 2, r - bottomTop));
    drawTrajectoryView(bounds, settings, copy, top, output, 1, false);
    drawTrajectoryView(bounds, settings, copy, bottomLeft, output, 1, true);
    drawTrajectoryView(bounds, settings, copy, bottomRight, output, 2, true);
  }
  // The separators and gauges are drawn even when the bounds are invalid, and after the views so
  // that they stay on top.
  cv::line(image, cv::Point(c / 2, bottomTop), cv::Point(c / 2, r), SEPARATOR, 1, cv::LINE_8);
  cv::line(image, cv::Point(0, bottomTop), cv::Point(c, bottomTop), SEPARATOR, 1, cv::LINE_8);
  drawBiasGauges(image, output, noiseScale);
}

}  // namespace views
