#ifndef QUILVANE_DAI_PLUGIN_PIPELINE_NODES_HPP
#define QUILVANE_DAI_PLUGIN_PIPELINE_NODES_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

// Wrappers of the depthai nodes that a Pipeline adds to the host's depthai pipeline. Each holds
// the Python node and the ports that the plug-in links; copies share the same Python objects.
// A wrapper that was never made is absent (hasValue false). All use needs the interpreter lock.
namespace quilvane {
namespace daiPlugin {

// One port of a node.
struct LinkableNode {
  // Links this output port to the input port `other`.
  void link(const LinkableNode &other) const;

  bool hasValue = false;
  pybind11::object port;
};

// What every node slot holds: the Python node object.
struct NodeWrapper {
  bool hasValue = false;
  pybind11::object node;
};

struct MonoCameraNode : NodeWrapper {
  void setBoardSocket(const pybind11::object &socket) const;
  void setResolution(const pybind11::object &sensorResolution) const;

  LinkableNode out;
};

struct XLinkOutNode : NodeWrapper {
  void setStreamName(const std::string &name) const;

  LinkableNode input;
};

struct IMUNode : NodeWrapper {
  static IMUNode create(const pybind11::object &pipeline);

  // One enableIMUSensor call per sensor, in list order.
  void enableIMUSensors(const std::vector<pybind11::object> &sensors,
                        std::uint32_t rateHz) const;

  LinkableNode out;
};

struct StereoDepthNode : NodeWrapper {
  static StereoDepthNode create(const pybind11::object &pipeline);

  pybind11::object initialConfig;
  LinkableNode left, right, syncedLeft, syncedRight, depth, rectifiedLeft, rectifiedRight;
};

struct FeatureTrackerNode : NodeWrapper {
  static FeatureTrackerNode create(const pybind11::object &pipeline);

  LinkableNode inputImage, passthroughInputImage, outputFeatures;
};

// The host's depthai pipeline, as a maker of mono cameras and XLinkOut nodes.
struct DaiPipelineAdapter {
  MonoCameraNode createMonoCamera() const;
  XLinkOutNode createXLinkOut() const;

  pybind11::object pipeline;
};

}  // namespace daiPlugin
}  // namespace quilvane

#endif
