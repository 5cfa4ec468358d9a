#ifndef QUILVANE_VIEWS_DEBUG_VIEW_RENDERER_HPP
#define QUILVANE_VIEWS_DEBUG_VIEW_RENDERER_HPP

#include <cstddef>
#include <memory>
#include <vector>

#include "api/internal/debug_parameters.hpp"
#include "api/internal/internal_api.hpp"
#include "api/internal/pose_history.hpp"
#include "views/trajectory_settings.hpp"

namespace accelerated {
class Image;
}
namespace api {
class NotifyingQueue;
}
namespace cv {
class Mat;
}

namespace tracker {
struct Feature;
}

namespace views {

struct FrameVisualizationData;

// Turns what the odometry did with a camera frame into a picture for a human. It works in two
// phases on different threads: the frame path prepares a record per frame (its picture), the
// odometry fills the record, and later the thread that drives a visualisation draws the record
// of an output, with the map view laid over it when asked.
//
// Preparing and drawing share no working state, so a frame input never waits for a drawing; the
// drawings (and the trajectory switches) are serialised among themselves. The drawing settings
// (drawMode, drawAuxiliaryView, rot, noiseScale) are read from the engine's parameters at every
// call, so a change applies to the next drawing.
class DebugViewRenderer {
 public:
  // For frames of width x height pixels (std::invalid_argument when negative); the size is that
  // of the black picture of a feature frame without depth. `queue` (may be null) runs the work
  // that the tracker image views leave queued; `parameters` must outlive the renderer
  // (std::invalid_argument when null).
  static std::unique_ptr<DebugViewRenderer> create(
      int width, int height, api::NotifyingQueue *queue,
      const api::InternalAPI::DebugParameters *parameters);

  virtual ~DebugViewRenderer();

  // A host-memory picture shaped like the last prepared one (0 x 0, one 8-bit channel before the
  // first), to draw frame views into.
  virtual std::unique_ptr<accelerated::Image> createOutputImage() = 0;

  // The frame view: the record's picture copied into `target` with the overlays of drawMode.
  // std::invalid_argument when the target's size, channel count or element size differs from the
  // picture's; a record without picture (see prepare) shows black.
  virtual void drawFrame(const FrameVisualizationData &data, accelerated::Image &target) = 0;

  // A record whose picture is the given image, shared.
  virtual std::unique_ptr<FrameVisualizationData> prepareFrame(
      std::shared_ptr<accelerated::Image> image) = 0;
  // A record whose picture shows the two camera pictures side by side or stacked, with the view
  // rectangles that tell where each lies; the rectangles are the pictures' own, whatever size
  // the renderer was made for. Pictures are pooled: when all the pool's pictures are held, the
  // record gets one made outside the pool.
  virtual std::unique_ptr<FrameVisualizationData> prepareStereoFrame(
      std::shared_ptr<accelerated::Image> first, std::shared_ptr<accelerated::Image> second) = 0;
  // A record for a frame given as tracked features (the first `count` of `features`; the back
  // end draws them, not this call): its depth (one channel, may be empty; distance = value x
  // depthScale) as grey levels of the depth's size, or without depth the renderer's black
  // picture. With useStereo set, the depth picture sits beside a black one of its size.
  virtual std::unique_ptr<FrameVisualizationData> prepareDepthFrame(
      const std::vector<tracker::Feature> &features, std::size_t count, const cv::Mat &depth,
      double depthScale) = 0;

  // drawFrame, then, with drawAuxiliaryView set, the map view over the record's first camera view
  // (the whole target for a single picture).
  virtual void draw(accelerated::Image &target, const FrameVisualizationData &data,
                    const api::InternalAPI::Output &output,
                    const api::PoseHistories &histories) = 0;

  // The map and trajectory view into `canvas` (made when empty).
  virtual void drawMap(cv::Mat &canvas, const api::InternalAPI::Output &output,
                       const api::PoseHistories &histories) = 0;

  // The renderer's trajectory switches; they live as long as the renderer.
  virtual TrajectorySettings &getSettings() = 0;
};

}  // namespace views

#endif
