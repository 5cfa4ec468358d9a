#ifndef QUILVANE_VIEWS_FRAME_VIEW_HPP
#define QUILVANE_VIEWS_FRAME_VIEW_HPP

#include <vector>

#include <opencv2/core/mat.hpp>

namespace accelerated {
class Queue;
}

// The frame view: what the odometry did with one frame, drawn over the frame's picture. Pixels
// are rounded to the nearest integer; line widths and radii scale with the size factor s of the
// view drawn into (its longer side over 1280), rounding half away from zero.
namespace views {

struct FrameVisualizationData;
struct VisualTrack;

// Overlays are sized for pictures whose longer side is this long.
constexpr double FRAME_VIEW_REFERENCE_SIDE = 1280.0;

// The size factor s of a view.
double viewScale(const cv::Mat &view);

// A flat x, y list of track pixels as a polyline with a small circle on every point and a large
// one on the first.
void drawTrail(cv::Mat &view, const std::vector<double> &pixels, const cv::Scalar &colour);

// One filter track, its first- or second-camera part, coloured by how the update treated it.
void drawTrack(cv::Mat &view, const VisualTrack &track, bool secondCamera);

// Dots at the back end's projected 3-D points and circles at the tracked features, each feature
// with a 3-D point joined to its projection.
void drawFeatureLinks(cv::Mat &view, const FrameVisualizationData &data);

// Draws the overlays that `drawMode` selects onto `target`, which already holds the record's
// picture. The record's view rectangles give the layout: with none, the whole target is the
// first camera's view and there is no second one. A record that breaks its list invariants
// throws std::out_of_range, keeping what was drawn before.
class FrameView {
 public:
  // `queue` (may be null) runs the work the tracker image views leave queued.
  explicit FrameView(accelerated::Queue *queue);

  void drawOverlays(const FrameVisualizationData &data, cv::Mat &target, int drawMode);

 private:
  void drawFurtherCameras(const FrameVisualizationData &data, cv::Mat &secondView);

  accelerated::Queue *const queue;
  // The further-camera grid's working picture, reused from frame to frame.
  cv::Mat scratch;
};

}  // namespace views

#endif
