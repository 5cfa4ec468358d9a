/*
 * Draws one frame's tracking record over its picture. drawOverlays splits the target into a first
 * and, when the record's rectangles ask for it, a second camera view; further cameras may take
 * over the second one before the mode selects what is drawn. The trail, track and flow drawings
 * work in a view's own pixels, while the stereo match and epipolar drawings take the whole target
 * and add the view offsets themselves. Parallel lists in the record are walked by one index, with
 * at() on the partner lists, so a length mismatch throws instead of reading past the end.
 */
#include "views/frame_view.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image-arrays/queue.hpp"
#include "tracker/types/image.hpp"
#include "util/constant_tables.hpp"
#include "views/drawing.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace views {

namespace {

// Draw modes.
constexpr int USED_TRAILS = 3;
constexpr int TRACKS = 4;
constexpr int FLOW_AGAINST_PREDICTION = 6;
constexpr int FLOW_BY_STATUS = 7;
constexpr int ALL_TRAILS = 8;
constexpr int PYRAMID = 9;
constexpr int DETECTOR = 10;
constexpr int STEREO_MATCHES = 11;
constexpr int EPIPOLAR_CHECK = 12;
constexpr int DISPARITY = 13;
constexpr int DEPTH = 14;

// Tracker image views.
constexpr int PYRAMID_VIEW = 0;
constexpr int DETECTOR_VIEW = 1;
constexpr int DISPARITY_VIEW = 2;
constexpr int DEPTH_VIEW = 3;

// Also bounds the index into util::debugPalette, so that table must hold at least this many
// colours.
constexpr std::size_t MAX_EPIPOLAR_POINTS = 20;
constexpr int EPIPOLAR_CIRCLE_RADIUS = 6;
constexpr int EPIPOLAR_CIRCLE_THICKNESS = 2;

const cv::Scalar WHITE(255, 255, 255, 0);
const cv::Scalar UNUSED_TRAIL(153, 153, 153, 0);
const cv::Scalar PROJECTED_POINT(0, 128, 255, 0);
const cv::Scalar LINKED_FEATURE(0, 255, 255, 0);
const cv::Scalar UNLINKED_FEATURE(255, 0, 255, 0);
const cv::Scalar STEREO_MATCH(255, 255, 255, 255);
const cv::Scalar FLOW_FAILED_AGAINST_PREDICTION(255, 255, 0, 0);
const cv::Scalar FLOW_OK_AGAINST_PREDICTION(0, 0, 255, 0);

cv::Scalar scalarOf(const std::array<double, 4> &colour) {
  return cv::Scalar(colour[0], colour[1], colour[2], colour[3]);
}

// max(minimum, round(k s)) with halfway cases away from zero.
int scaledRadius(int minimum, double k, double s) {
  // With k = 3, a view whose longer side is 640 has s = 0.5, and 1.5 rounds to 2. At s = 0.1 the
  // product 0.3 rounds to 0 and the minimum takes over.
  return std::max(minimum, int(std::round(k * s)));
}

cv::Scalar flowStatusColour(tracker::Feature::Status status) {
  using Status = tracker::Feature::Status;
  switch (status) {
    case Status::OK:
      return cv::Scalar(255, 255, 255, 0);
    case Status::NEW:
      return cv::Scalar(136, 136, 136, 0);
    case Status::FLOW_FAILED:
      return cv::Scalar(255, 255, 0, 0);
    case Status::RANSAC_OUTLIER:
      return cv::Scalar(0, 255, 0, 0);
    case Status::OUT_OF_IMAGE:
      return cv::Scalar(0, 0, 255, 0);
    case Status::OUTSIDE_VALID_AREA:
      return cv::Scalar(0, 0, 170, 0);
    case Status::EPIPOLAR_FAILED:
      return cv::Scalar(255, 0, 255, 0);
    case Status::PRUNED:
      return cv::Scalar(203, 192, 255, 0);
    case Status::BLACKLISTED:
      return cv::Scalar(0, 0, 0, 0);
  }
  // Reached when the value matches no case above; such a feature gets the same grey as NEW.
  return cv::Scalar(136, 136, 136, 0);
}

// The back end marks a 3-D point that does not project into the frame with (-1, -1).
bool projects(const cv::Point2f &point) {
  // Both coordinates must match: a point at (-1, 40) still counts as projected. The exact
  // comparison works because -1 has an exact float representation.
  return !(point.x == -1.f && point.y == -1.f);
}

void drawPixelTrails(cv::Mat &view, const FrameVisualizationData &data, bool usedOnly) {
  const int radius = scaledRadius(1, 3, viewScale(view));
  for (const auto &entry : data.pixelTrails) {
    const PixelTrail &trail = entry.second;
    if (usedOnly && !trail.used) continue;
    const cv::Scalar &colour = trail.used ? WHITE : UNUSED_TRAIL;
    // Starts at the second point, since each step draws the segment that ends at point i. The
    // first point gets its own circle of twice the radius after the loop, so a trail of one point
    // shows just that circle.
    for (std::size_t i = 1; i < trail.points.size(); ++i) {
      drawLine(view, trail.points[i - 1], trail.points[i], colour);
      drawCircle(view, trail.points[i], radius, colour);
    }
    if (!trail.points.empty()) drawCircle(view, trail.points.front(), 2 * radius, colour);
  }
}

// Two passes, so the measured flow lies on top of the predicted one. Each loop is bounded by its
// own list, which lets a record carry no predictions at all; flowFrom has to cover the longer of
// the two lists.
void drawFlowAgainstPrediction(cv::Mat &view, const FrameVisualizationData &data) {
  const int radius = scaledRadius(1, 6, viewScale(view));
  for (std::size_t i = 0; i < data.flowPredicted.size(); ++i) {
    drawLine(view, data.flowFrom.at(i), data.flowPredicted[i], WHITE);
    drawCircle(view, data.flowPredicted[i], radius, WHITE);
  }
  for (std::size_t i = 0; i < data.flowTo.size(); ++i) {
    const cv::Scalar &colour = data.flowStatus.at(i) != tracker::Feature::Status::OK
                                   ? FLOW_FAILED_AGAINST_PREDICTION
                                   : FLOW_OK_AGAINST_PREDICTION;
    drawLine(view, data.flowFrom.at(i), data.flowTo[i], colour);
    drawCircle(view, data.flowTo[i], radius, colour);
  }
}

void drawFlowByStatus(cv::Mat &view, const FrameVisualizationData &data) {
  const int radius = scaledRadius(1, 6, viewScale(view));
  for (std::size_t i = 0; i < data.flowTo.size(); ++i) {
    const cv::Scalar colour = flowStatusColour(data.flowStatus.at(i));
    drawLine(view, data.flowFrom.at(i), data.flowTo[i], colour);
    drawCircle(view, data.flowTo[i], radius, colour);
  }
}

// Feature pixels are relative to their own view, so each end is moved by its view's origin. The
// target has to be the whole picture, because a line that joins the two views would be cut off at
// the edge of either one.
void drawStereoMatches(cv::Mat &target, const FrameVisualizationData &data) {
  const cv::Point2f firstShift(float(data.firstView.x), float(data.firstView.y));
  const cv::Point2f secondShift(float(data.secondView.x), float(data.secondView.y));
  for (std::size_t i = 0; i < data.featurePixels.size(); ++i) {
    drawLine(target, data.featurePixels[i] + firstShift,
             data.featureSecondPixels.at(i) + secondShift, STEREO_MATCH);
  }
}

void drawEpipolarCheck(cv::Mat &target, const FrameVisualizationData &data) {
  const std::size_t n = std::min(MAX_EPIPOLAR_POINTS, data.epipolarFirst.size());
  // Only x is shifted: the second view is taken to start at the top of the target, to the right of
  // the first.
  const cv::Point2f shift(float(data.secondView.x), 0.f);
  for (std::size_t i = 0; i < n; ++i) {
    const cv::Point2f &p = data.epipolarFirst[i];
    const cv::Point2f &q = data.epipolarSecond.at(i);
    // The first point must lie left of where the second view starts; with secondView.x equal to 0
    // no point passes. NaN coordinates fail the comparisons as well.
    const bool inside = p.x >= 0 && p.x < data.secondView.x && p.y >= 0 &&
                        p.y < data.firstView.height && q.x >= 0 && q.x < target.cols && q.y >= 0 &&
                        q.y < data.secondView.height;
    // A skipped point keeps its palette colour, so colours match between frames.
    if (!inside) continue;
    const cv::Scalar colour = scalarOf(util::debugPalette[i]);
    drawCircle(target, p, EPIPOLAR_CIRCLE_RADIUS, colour, EPIPOLAR_CIRCLE_THICKNESS);
    drawCircle(target, q + shift, EPIPOLAR_CIRCLE_RADIUS, colour, EPIPOLAR_CIRCLE_THICKNESS);
    const std::vector<cv::Point2f> &curve = data.epipolarCurves.at(i);
    for (std::size_t j = 1; j < curve.size(); ++j) {
      drawLine(target, curve[j - 1] + shift, curve[j] + shift, colour);
      cv::Point corner0, corner1;
      // Marks the start of each segment with a small square, one pixel out on either side, so the
      // last curve point gets none. The square is dropped when either corner has no drawable
      // pixel.
      const cv::Point2f c = curve[j - 1] + shift;
      if (toDrawingPixel(c.x - 1, c.y - 1, corner0) && toDrawingPixel(c.x + 1, c.y + 1, corner1))
        cv::rectangle(target, corner0, corner1, colour, 1, cv::LINE_8);
    }
  }
}

void visualizeTrackerImage(const FrameVisualizationData &data, cv::Mat &view, int kind) {
  // A record that never went through the synchroniser has no tracker image to show.
  if (data.trackerImage) data.trackerImage->visualize(view, kind);
}

}  // namespace

// A 1280 x 720 view gives 1 and a 640 x 480 view gives 0.5. An empty view gives 0, which leaves
// every scaled radius at its minimum. Callers pass the view they draw into, so in a stereo layout
// the size of one camera's part counts, not that of the whole target.
double viewScale(const cv::Mat &view) {
  return double(std::max(view.rows, view.cols)) / FRAME_VIEW_REFERENCE_SIDE;
}

void drawTrail(cv::Mat &view, const std::vector<double> &pixels, const cv::Scalar &colour) {
  const double s = viewScale(view);
  const int radius = scaledRadius(1, 4, s);
  const int firstRadius = scaledRadius(2, 10, s);
  // Integer division drops an unpaired last value: five numbers make two points.
  const std::size_t m = pixels.size() / 2;
  auto point = [&pixels](std::size_t i) { return cv::Point2d(pixels[2 * i], pixels[2 * i + 1]); };
  if (m >= 2) {
    for (std::size_t i = 0; i + 1 < m; ++i) drawLine(view, point(i), point(i + 1), colour);
  }
  for (std::size_t i = 0; i < m; ++i) drawCircle(view, point(i), radius, colour);
  // Drawn in addition to the small circle: at s = 1 the first point has radii 4 and 10, at s = 0.5
  // it has 2 and 5.
  if (m >= 1) drawCircle(view, point(0), firstRadius, colour);
}

void drawTrack(cv::Mat &view, const VisualTrack &track, bool secondCamera) {
  const auto &colours = util::trackStatusColors;
  const std::vector<double> &pixels = secondCamera ? track.secondPixels : track.pixels;
  const std::vector<double> &reference =
      secondCamera ? track.secondReferencePixels : track.referencePixels;
  // From outcome 2 upwards the track's own pixels are not drawn, only its reference pixels, in a
  // colour of their own. For lower outcomes the reference trail goes first, so the track lies on
  // top of it.
  if (track.outcome >= 2) {
    if (!reference.empty()) drawTrail(view, reference, scalarOf(colours[5]));
    return;
  }
  if (!reference.empty()) drawTrail(view, reference, scalarOf(colours[6]));
  if (pixels.empty()) return;
  // The tests run in order of precedence: outcome 1 hides the highlight, and the highlight hides
  // the alternate flags. An outcome 0 track with highlight set and alternate true therefore gets
  // index 3, not 1 or 2.
  std::size_t colour = 4;
  if (track.outcome == 1) {
    colour = 0;
  } else if (track.highlight != 0) {
    colour = 3;
  } else if (track.alternate && track.alternateVariant) {
    colour = 2;
  } else if (track.alternate) {
    colour = 1;
  }
  drawTrail(view, pixels, scalarOf(colours[colour]));
}

void drawFeatureLinks(cv::Mat &view, const FrameVisualizationData &data) {
  const double s = viewScale(view);
  const int dotRadius = s >= 0.5 ? 2 : 1;
  // Dots go first, so that the links and feature circles drawn below stay visible over them.
  for (const cv::Point2f &point : data.projectedPoints) {
    if (projects(point)) drawCircle(view, point, dotRadius, PROJECTED_POINT, cv::FILLED);
  }
  const int radius = scaledRadius(1, 6, s);
  for (std::size_t n = 0; n < data.featurePixels.size(); ++n) {
    // -1 means the feature has no 3-D point. Any other negative value turns into a huge index in
    // the cast below, and at() throws.
    const int k = data.featurePointIndex.at(n);
    cv::Scalar colour = UNLINKED_FEATURE;
    if (k != -1) {
      colour = LINKED_FEATURE;
      const cv::Point2f &projected = data.projectedPoints.at(std::size_t(k));
      // A feature whose point does not project keeps the linked colour but gets no line; otherwise
      // the line would run to the (-1, -1) marker.
      if (projects(projected)) drawLine(view, data.featurePixels[n], projected, colour);
    }
    drawCircle(view, data.featurePixels[n], radius, colour);
  }
}

// The queue is borrowed and is not released here, so it has to outlive the view.
FrameView::FrameView(accelerated::Queue *queue) : queue(queue) {}

void FrameView::drawOverlays(const FrameVisualizationData &data, cv::Mat &target, int drawMode) {
  const bool stereoLayout = data.firstView.area() > 0;
  const cv::Rect whole(0, 0, target.cols, target.rows);
  // Clipping to the target matters because OpenCV throws for a region that reaches outside the
  // matrix. The result is a header onto the target's own pixels, so drawing into it changes the
  // target.
  cv::Mat firstView = stereoLayout ? target(data.firstView & whole) : target;
  cv::Mat secondView;
  if (stereoLayout) secondView = target(data.secondView & whole);
  bool secondViewAvailable = !secondView.empty();
  // Further cameras cover the second view with their own pictures. The flag then keeps
  // second-camera tracks out of it, as their pixels would no longer match what is shown there.
  if (stereoLayout && !data.furtherImages.empty() && !secondView.empty()) {
    drawFurtherCameras(data, secondView);
    secondViewAvailable = false;
  }

  switch (drawMode) {
    case USED_TRAILS:
      drawPixelTrails(firstView, data, true);
      break;
    case TRACKS:
      drawFeatureLinks(firstView, data);
      for (const VisualTrack &track : data.tracks) {
        // Tracks of other cameras are drawn by drawFurtherCameras, on the picture they belong to.
        if (track.camera != 0) continue;
        drawTrack(firstView, track, false);
        if (track.hasSecondCamera && secondViewAvailable) drawTrack(secondView, track, true);
      }
      break;
    case FLOW_AGAINST_PREDICTION:
      drawFlowAgainstPrediction(firstView, data);
      break;
    case FLOW_BY_STATUS:
      drawFlowByStatus(firstView, data);
      break;
    case ALL_TRAILS:
      drawPixelTrails(firstView, data, false);
      break;
    case PYRAMID:
      visualizeTrackerImage(data, firstView, PYRAMID_VIEW);
      break;
    case DETECTOR:
      visualizeTrackerImage(data, firstView, DETECTOR_VIEW);
      if (queue) queue->processAll();
      break;
    case STEREO_MATCHES:
      drawStereoMatches(target, data);
      break;
    case EPIPOLAR_CHECK:
      drawEpipolarCheck(target, data);
      break;
    case DISPARITY:
    case DEPTH:
      visualizeTrackerImage(data, firstView, drawMode == DISPARITY ? DISPARITY_VIEW : DEPTH_VIEW);
      drawFeatureLinks(firstView, data);
      for (const VisualTrack &track : data.tracks) drawTrack(firstView, track, false);
      if (queue) queue->processAll();
      break;
    // Other modes add no overlay of their own, though the further-camera grid above has already
    // been drawn.
    default:
      break;
  }
}

// Fills the second view with half-size pictures, two per row. Each is built in the scratch
// picture, gets its camera's tracks, and is then shrunk into its cell.
void FrameView::drawFurtherCameras(const FrameVisualizationData &data, cv::Mat &secondView) {
  const cv::Rect secondArea(0, 0, secondView.cols, secondView.rows);
  for (std::size_t k = 0; k < data.furtherImages.size(); ++k) {
    const std::shared_ptr<tracker::TrackerImage> &image = data.furtherImages[k];
    // The index still advances, so a missing picture leaves its cell untouched instead of moving
    // the later ones up.
    if (!image) continue;
    const cv::Mat &grey = image->getOpenCvImage();
    const int w = int(0.5f * float(grey.cols));
    const int h = int(0.5f * float(grey.rows));
    // For 640 x 480 pictures, k = 3 gives the cell at (320, 240) of size 320 x 240. The cell comes
    // from this picture's own size, so the grid is regular only when all pictures are equally
    // large.
    const cv::Rect cell(int(k % 2) * w, int(k / 2) * h, w, h);
    // Only a 2 x 2 grid of half-size pictures fits; further cameras are not shown.
    if (cell.area() <= 0 || (cell & secondArea) != cell) continue;
    // The scratch picture needs the channel count of the second view; see the resize below.
    switch (secondView.channels()) {
      case 4:
        cv::cvtColor(grey, scratch, cv::COLOR_GRAY2BGRA);
        break;
      case 3:
        cv::cvtColor(grey, scratch, cv::COLOR_GRAY2BGR);
        break;
      default:
        grey.copyTo(scratch);
        break;
    }
    // Tracks are drawn before shrinking, so their pixels need no rescaling, and on the copy, so
    // the tracker's grey picture stays unchanged.
    for (const VisualTrack &track : data.tracks) {
      if (track.camera == image->cameraIndex) drawTrack(scratch, track, false);
    }
    cv::Mat destination = secondView(cell);
    // cv::resize writes in place only while the destination already has the requested size and the
    // source's type. Otherwise it allocates a new matrix, and the result would never reach the
    // second view.
    cv::resize(scratch, destination, cell.size(), 0, 0, cv::INTER_LINEAR);
  }
}

}  // namespace views
