/*
 * Implements the renderer interface by joining a picture composer, a frame view and a map view.
 * Prepare calls go to the composer under prepareMutex and return records; draw calls later copy a
 * record's picture into a target and add overlays under drawMutex. No method takes both mutexes,
 * so there is no lock order to keep. The renderer is also its own trajectory settings object, and
 * its switches share drawMutex with the drawings because the map view works from the same settings
 * table.
 */
#include "views/debug_view_renderer.hpp"

#include <mutex>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "api/internal/notifying_queue.hpp"
#include "api/internal/output.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "views/debug_image_composition.hpp"
#include "views/frame_view.hpp"
#include "views/map_view.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace views {

namespace {

class Renderer final : public DebugViewRenderer, public TrajectorySettings {
 public:
  Renderer(int width, int height, api::NotifyingQueue *queue,
           const api::InternalAPI::DebugParameters &parameters)
      : width(width),
        height(height),
        parameters(parameters),
        settings(TrajectorySettingsTable::defaults()),
        frameView(queue) {}

  std::unique_ptr<accelerated::Image> createOutputImage() final {
    // The shape is copied out under the lock and the picture is allocated after releasing it, so
    // that an allocation does not hold up frame preparation. After a side-by-side pair of 640x480
    // pictures the result is 1280x480.
    PictureShape shape;
    {
      std::lock_guard<std::mutex> lock(prepareMutex);
      shape = composer.lastPictureShape();
    }
    return accelerated::cpu::Image::createFactory()->create(shape.width, shape.height,
                                                            shape.channels, shape.dataType);
  }

  void drawFrame(const FrameVisualizationData &data, accelerated::Image &target) final {
    cv::Mat view = accelerated::opencv::ref(target);
    std::lock_guard<std::mutex> lock(drawMutex);
    drawFrameView(data, view);
  }

  std::unique_ptr<FrameVisualizationData> prepareFrame(
      std::shared_ptr<accelerated::Image> image) final {
    std::lock_guard<std::mutex> lock(prepareMutex);
    return composer.prepareFrame(std::move(image));
  }

  std::unique_ptr<FrameVisualizationData> prepareStereoFrame(
      std::shared_ptr<accelerated::Image> first, std::shared_ptr<accelerated::Image> second) final {
    // Checked here because the composer takes references, and dereferencing a null pointer would
    // be undefined.
    if (!first || !second) throw std::invalid_argument("a stereo frame needs both pictures");
    std::lock_guard<std::mutex> lock(prepareMutex);
    return composer.prepareStereoFrame(*first, *second, parameters.odometry.rot);
  }

  std::unique_ptr<FrameVisualizationData> prepareDepthFrame(const std::vector<tracker::Feature> &,
                                                            std::size_t, const cv::Mat &depth,
                                                            double depthScale) final {
    // The features and their count are ignored here. The stereo flag and rotation are read from
    // the parameters on each call, so consecutive records may have different layouts.
    std::lock_guard<std::mutex> lock(prepareMutex);
    return composer.prepareDepthFrame(width, height, depth, depthScale,
                                      parameters.tracker.useStereo, parameters.odometry.rot);
  }

  void draw(accelerated::Image &target, const FrameVisualizationData &data,
            const api::InternalAPI::Output &output, const api::PoseHistories &histories) final {
    cv::Mat view = accelerated::opencv::ref(target);
    std::lock_guard<std::mutex> lock(drawMutex);
    // Calls the helper rather than drawFrame(), which would lock drawMutex a second time;
    // std::mutex is not recursive.
    drawFrameView(data, view);
    if (!parameters.drawAuxiliaryView) return;
    // Over the first camera of the record being drawn; a single picture is all first camera.
    cv::Mat overlay = view;
    // The region shares pixels with the target, so the map is drawn in place. With a first view at
    // x = 640, 640 wide, the map covers the right half of a 1280 wide target. The intersection
    // keeps the region inside the target, as OpenCV throws for one that reaches outside. Records
    // made from a single image or plain depth leave firstView unset and use the whole target.
    if (data.firstView.area() > 0)
      overlay = view(data.firstView & cv::Rect(0, 0, view.cols, view.rows));
    drawMapView(settings, overlay, output, histories, parameters.odometry.noiseScale);
  }

  void drawMap(cv::Mat &canvas, const api::InternalAPI::Output &output,
               const api::PoseHistories &histories) final {
    std::lock_guard<std::mutex> lock(drawMutex);
    drawMapView(settings, canvas, output, histories, parameters.odometry.noiseScale);
  }

  TrajectorySettings &getSettings() final { return *this; }

  void setEnabled(int key, bool enabled) final {
    std::lock_guard<std::mutex> lock(drawMutex);
    setTrajectoryEnabled(settings, key, enabled);
  }

  bool isEnabled(int key) const final {
    std::lock_guard<std::mutex> lock(drawMutex);
    // Uses find() rather than operator[], so that asking about an unknown key returns false
    // without adding an entry to the table.
    const auto found = settings.entries.find(key);
    return found != settings.entries.end() && found->second.enabled;
  }

  bool hasData(int key) const final {
    std::lock_guard<std::mutex> lock(drawMutex);
    const auto found = settings.entries.find(key);
    return found != settings.entries.end() && found->second.hasData;
  }

 private:
  // Under drawMutex.
  void drawFrameView(const FrameVisualizationData &data, cv::Mat &view) {
    // Either branch overwrites the whole view before the overlays, so nothing from an earlier
    // drawing in the same target shows through. A shape mismatch throws in copyToMat() before any
    // pixel is changed.
    if (data.image) {
      copyToMat(*data.image, view);
    } else {
      view.setTo(cv::Scalar::all(0));
    }
    frameView.drawOverlays(data, view, parameters.drawMode);
  }

  // The size of the frames the renderer was made for.
  const int width;
  const int height;
  const api::InternalAPI::DebugParameters &parameters;

  // The frame side: pictures and their pool.
  std::mutex prepareMutex;
  // Guarded by prepareMutex, including its last shape, which createOutputImage() reads.
  DebugImageComposer composer;

  // The drawing side: the map view's settings and the frame view's working picture.
  mutable std::mutex drawMutex;
  // Guarded by drawMutex, which is mutable so that the const queries can lock it too.
  TrajectorySettingsTable settings;
  FrameView frameView;
};

}  // namespace

DebugViewRenderer::~DebugViewRenderer() = default;

std::unique_ptr<DebugViewRenderer> DebugViewRenderer::create(
    int width, int height, api::NotifyingQueue *queue,
    const api::InternalAPI::DebugParameters *parameters) {
  // Zero sizes are accepted; they matter for the blank picture of a frame without depth.
  if (width < 0 || height < 0) {
    throw std::invalid_argument("a debug view renderer for frames of " + std::to_string(width) +
                                "x" + std::to_string(height) + " pixels");
  }
  // Has to come before construction, since the renderer keeps a reference made from this pointer.
  // The queue is handed on to the frame view unchecked, as null is allowed there.
  if (!parameters) throw std::invalid_argument("the debug view renderer needs the parameters");
  return std::make_unique<Renderer>(width, height, queue, *parameters);
}

}  // namespace views
