// Where the engine meets the debug views: the renderer, the frame records it prepares, the
// visualisation objects, the trajectory switches and the covariance pictures. This build has no
// debug views yet: no visualisation can be made, so the frame inputs never ask for a record, and
// the pose histories are kept whole.
#include <stdexcept>

#include "api/engine.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace api {
namespace {

[[noreturn]] void noDebugViews() {
  throw std::logic_error("this build of the engine has no debug views");
}

}  // namespace

std::unique_ptr<views::FrameVisualizationData> InternalAPIImplementation::prepareFrameRecord(
    std::shared_ptr<accelerated::Image>, int, int) {
  return nullptr;
}

std::unique_ptr<views::FrameVisualizationData>
InternalAPIImplementation::prepareStereoFrameRecord(std::shared_ptr<accelerated::Image>,
                                                    std::shared_ptr<accelerated::Image>, int,
                                                    int) {
  return nullptr;
}

std::unique_ptr<views::FrameVisualizationData> InternalAPIImplementation::prepareDepthFrameRecord(
    int, int, const cv::Mat &, double) {
  return nullptr;
}

void InternalAPIImplementation::trimPoseHistories() {}

std::shared_ptr<quilvane::Visualization> InternalAPIImplementation::createVisualization(
    const std::string &) {
  noDebugViews();
}

std::shared_ptr<Visualization> InternalAPIImplementation::createInternalVisualization(
    const std::string &) {
  noDebugViews();
}

views::DebugViewRenderer &InternalAPIImplementation::getViewRenderer() {
  noDebugViews();
}

bool InternalAPIImplementation::trajectoryHasData(PoseHistory) {
  noDebugViews();
}

void InternalAPIImplementation::setTrajectoryEnabled(PoseHistory, bool) {
  noDebugViews();
}

bool InternalAPIImplementation::isTrajectoryEnabled(PoseHistory) {
  noDebugViews();
}

void InternalAPIImplementation::visualizeKfCorrelation(cv::Mat &) {
  noDebugViews();
}

void InternalAPIImplementation::visualizeCovarianceMagnitudes(cv::Mat &) {
  noDebugViews();
}

}  // namespace api
