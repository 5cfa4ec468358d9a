// Where the engine meets the debug views: the renderer, the frame records it prepares, the
// visualisation objects, the trajectory switches and the covariance pictures.
#include <stdexcept>

#include <Eigen/Core>

#include "api/engine.hpp"
#include "api/visualizations.hpp"
#include "views/covariance_image.hpp"
#include "views/debug_view_renderer.hpp"
#include "views/pose_history_trimming.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace api {

namespace {

// The size of a renderer that the host asks for before any frame has shown one.
constexpr int REQUESTED_RENDERER_WIDTH = 320;
constexpr int REQUESTED_RENDERER_HEIGHT = 200;

}  // namespace

views::DebugViewRenderer *InternalAPIImplementation::rendererLocked(int width, int height) {
  // Checked under rendererMutex, which destroyOpenGl takes after setting it: no renderer is
  // made once it has released the views.
  if (frameInputsTornDown) return nullptr;
  if (!renderer) {
    renderer = views::DebugViewRenderer::create(width, height, imageTaskQueue.get(), &parameters);
  }
  return renderer.get();
}

views::DebugViewRenderer &InternalAPIImplementation::viewRenderer(int width, int height) {
  views::DebugViewRenderer *made = rendererLocked(width, height);
  if (!made) throw std::logic_error("the debug views were released by destroyOpenGl");
  return *made;
}

views::DebugViewRenderer &InternalAPIImplementation::getViewRenderer() {
  std::lock_guard<std::mutex> lock(rendererMutex);
  return viewRenderer(REQUESTED_RENDERER_WIDTH, REQUESTED_RENDERER_HEIGHT);
}

bool InternalAPIImplementation::useViewRenderer(
    const std::function<void(views::DebugViewRenderer &)> &use) {
  std::lock_guard<std::mutex> lock(rendererMutex);
  views::DebugViewRenderer *made =
      rendererLocked(REQUESTED_RENDERER_WIDTH, REQUESTED_RENDERER_HEIGHT);
  if (!made) return false;
  use(*made);
  return true;
}

// The frame inputs check for the teardown under frameMutex, so the views are still there.
std::unique_ptr<views::FrameVisualizationData> InternalAPIImplementation::prepareFrameRecord(
    int width, int height, std::shared_ptr<accelerated::Image> picture) {
  std::lock_guard<std::mutex> lock(rendererMutex);
  return viewRenderer(width, height).prepareFrame(std::move(picture));
}

std::unique_ptr<views::FrameVisualizationData> InternalAPIImplementation::prepareStereoFrameRecord(
    int width, int height, std::shared_ptr<accelerated::Image> first,
    std::shared_ptr<accelerated::Image> second) {
  std::lock_guard<std::mutex> lock(rendererMutex);
  return viewRenderer(width, height).prepareStereoFrame(std::move(first), std::move(second));
}

std::unique_ptr<views::FrameVisualizationData> InternalAPIImplementation::prepareDepthFrameRecord(
    int width, int height, const std::vector<tracker::Feature> &features, std::size_t count,
    const cv::Mat &depth, double depthScale) {
  std::lock_guard<std::mutex> lock(rendererMutex);
  return viewRenderer(width, height).prepareDepthFrame(features, count, depth, depthScale);
}

void InternalAPIImplementation::trimPoseHistories() {
  views::trimPoseHistories(poseHistories);
}

std::shared_ptr<quilvane::Visualization> InternalAPIImplementation::createVisualization(
    const std::string &name) {
  return createInternalVisualization(name);
}

std::shared_ptr<Visualization> InternalAPIImplementation::createInternalVisualization(
    const std::string &name) {
  return api::createVisualization(name, *this, [this] { videoVisualizationEnabled = true; });
}

namespace {

// The switches live in the renderer, which only the visualisations or frames make.
views::TrajectorySettings &settingsOf(const std::unique_ptr<views::DebugViewRenderer> &renderer) {
  if (!renderer) {
    throw std::logic_error("no trajectory settings before a debug view renderer exists");
  }
  return renderer->getSettings();
}

}  // namespace

bool InternalAPIImplementation::trajectoryHasData(PoseHistory kind) {
  std::lock_guard<std::mutex> lock(rendererMutex);
  return settingsOf(renderer).hasData(static_cast<int>(kind));
}

void InternalAPIImplementation::setTrajectoryEnabled(PoseHistory kind, bool enabled) {
  std::lock_guard<std::mutex> lock(rendererMutex);
  settingsOf(renderer).setEnabled(static_cast<int>(kind), enabled);
}

bool InternalAPIImplementation::isTrajectoryEnabled(PoseHistory kind) {
  std::lock_guard<std::mutex> lock(rendererMutex);
  return settingsOf(renderer).isEnabled(static_cast<int>(kind));
}

void InternalAPIImplementation::visualizeKfCorrelation(cv::Mat &out) {
  Eigen::MatrixXd covariance;
  int firstLandmark = 0;
  copyCovariance(covariance, firstLandmark);
  views::drawCovarianceImage(out, covariance, firstLandmark, true);
}

void InternalAPIImplementation::visualizeCovarianceMagnitudes(cv::Mat &out) {
  Eigen::MatrixXd covariance;
  int firstLandmark = 0;
  copyCovariance(covariance, firstLandmark);
  views::drawCovarianceImage(out, covariance, firstLandmark, false);
}

}  // namespace api
