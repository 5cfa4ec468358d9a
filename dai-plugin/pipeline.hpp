#ifndef QUILVANE_DAI_PLUGIN_PIPELINE_HPP
#define QUILVANE_DAI_PLUGIN_PIPELINE_HPP

#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "dai-plugin/configuration.hpp"
#include "dai-plugin/pipeline_nodes.hpp"
#include "quilvane/types.hpp"

namespace quilvane {
namespace daiPlugin {

class Session;

// Prefix of every stream name the plug-in gives its XLinkOut nodes.
extern const char *const STREAM_TAG;

// The nodes the engine needs, added to and linked in the host's depthai pipeline by the
// constructor. The host may add nodes of its own, starts the device with its depthai pipeline
// and then starts a session on it. Python errors of the depthai calls propagate; nodes added
// before a failure stay in the host's pipeline.
class Pipeline {
 public:
  explicit Pipeline(pybind11::object daiPipeline,
                    const Configuration &configuration = Configuration());

  // An odometry session on `device`, a depthai device that runs the host's pipeline already.
  // Its engine is built from the device's calibration and this pipeline's presets.
  std::unique_ptr<Session> startSession(pybind11::object device) const;

  Configuration configuration;
  IMUNode imu;
  MonoCameraNode monoLeft;       // absent without the stereo node
  MonoCameraNode monoRight;      // always present
  MonoCameraNode monoPrimary;    // monoLeft with useStereo, else monoRight
  MonoCameraNode monoSecondary;  // the other camera, if any
  StereoDepthNode stereo;        // with useStereo or forceRectified
  FeatureTrackerNode featureTracker;
  XLinkOutNode xoutImu;
  XLinkOutNode xoutLeft;       // the stream of the left camera's images, if any
  XLinkOutNode xoutRight;      // the stream of the right camera's images, if any
  XLinkOutNode xoutPrimary;    // absent in depth mode (useStereo and useFeatureTracker)
  XLinkOutNode xoutSecondary;  // present with useStereo
  XLinkOutNode xoutFeatures;
  XLinkOutNode xoutDepth;  // present in depth mode
  Matrix4d imuToCameraDefault;
  std::string configurationYAML;  // the engine's parameter presets
};

}  // namespace daiPlugin
}  // namespace quilvane

#endif
