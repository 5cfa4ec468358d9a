/*
 * Drives depthai purely through Python attribute lookups and calls, so the plug-in needs none of
 * depthai's own C++ headers. Each factory calls a creating method on the pipeline object, looks up
 * the node's ports by name and returns a filled wrapper; setters and links then forward to the
 * Python objects held there. A missing attribute or a failing call surfaces as pybind11's
 * error_already_set.
 */
#include "dai-plugin/pipeline_nodes.hpp"

#include <utility>

namespace py = pybind11;

namespace quilvane {
namespace daiPlugin {
namespace {

// The attribute is fetched here rather than at link time, so a port name the node lacks fails
// while the node is being created.
LinkableNode portOf(const py::object &node, const char *name) {
  LinkableNode port;
  port.port = node.attr(name);
  port.hasValue = true;
  return port;
}

// Calls the pipeline's creating method without arguments and fills the wrapper's node.
template <class Wrapper>
Wrapper created(const py::object &pipeline, const char *method) {
  Wrapper wrapper;
  wrapper.node = pipeline.attr(method)();
  // Reached only once the creating call has returned, so a present wrapper holds a node; its ports
  // stay absent until the caller fills them.
  wrapper.hasValue = true;
  return wrapper;
}

}  // namespace

// Presence is not checked: both ports must come from created wrappers, as a default one holds no
// Python object.
void LinkableNode::link(const LinkableNode &other) const { port.attr("link")(other.port); }

void MonoCameraNode::setBoardSocket(const py::object &socket) const {
  node.attr("setBoardSocket")(socket);
}

void MonoCameraNode::setResolution(const py::object &sensorResolution) const {
  node.attr("setResolution")(sensorResolution);
}

void XLinkOutNode::setStreamName(const std::string &name) const {
  node.attr("setStreamName")(py::str(name));
}

IMUNode IMUNode::create(const py::object &pipeline) {
  auto imu = created<IMUNode>(pipeline, "createIMU");
  imu.out = portOf(imu.node, "out");
  return imu;
}

void IMUNode::enableIMUSensors(const std::vector<py::object> &sensors,
                               std::uint32_t rateHz) const {
  // With sensors {a, b} and rateHz 200 this calls enableIMUSensor(a, 200), then (b, 200); an empty
  // list enables nothing.
  for (const py::object &sensor : sensors) node.attr("enableIMUSensor")(sensor, py::int_(rateHz));
}

StereoDepthNode StereoDepthNode::create(const py::object &pipeline) {
  auto stereo = created<StereoDepthNode>(pipeline, "createStereoDepth");
  stereo.initialConfig = stereo.node.attr("initialConfig");
  // left and right are the node's inputs; the ports after them are outputs, so only those can be
  // the calling side of link().
  stereo.left = portOf(stereo.node, "left");
  stereo.right = portOf(stereo.node, "right");
  stereo.syncedLeft = portOf(stereo.node, "syncedLeft");
  stereo.syncedRight = portOf(stereo.node, "syncedRight");
  stereo.depth = portOf(stereo.node, "depth");
  stereo.rectifiedLeft = portOf(stereo.node, "rectifiedLeft");
  stereo.rectifiedRight = portOf(stereo.node, "rectifiedRight");
  return stereo;
}

FeatureTrackerNode FeatureTrackerNode::create(const py::object &pipeline) {
  auto tracker = created<FeatureTrackerNode>(pipeline, "createFeatureTracker");
  tracker.inputImage = portOf(tracker.node, "inputImage");
  tracker.passthroughInputImage = portOf(tracker.node, "passthroughInputImage");
  tracker.outputFeatures = portOf(tracker.node, "outputFeatures");
  return tracker;
}

MonoCameraNode DaiPipelineAdapter::createMonoCamera() const {
  auto camera = created<MonoCameraNode>(pipeline, "createMonoCamera");
  camera.out = portOf(camera.node, "out");
  return camera;
}

XLinkOutNode DaiPipelineAdapter::createXLinkOut() const {
  auto xout = created<XLinkOutNode>(pipeline, "createXLinkOut");
  xout.input = portOf(xout.node, "input");
  return xout;
}

}  // namespace daiPlugin
}  // namespace quilvane
