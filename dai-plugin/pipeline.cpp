/*
 * Builds the device-side graph of camera, stereo, feature tracking and IMU nodes and names the
 * streams sent to the host. The configuration decides which nodes exist; link targets are then
 * chosen from them, so output nodes must be created before the links that use them. Nodes a mode
 * does not need stay without a value, and openDeviceQueues tests the same members to choose its
 * queues. Changing when a stream is created therefore also changes which messages MessagePump
 * waits for.
 */
#include "dai-plugin/pipeline.hpp"

#include <utility>

#include "dai-plugin/dai_module.hpp"
#include "dai-plugin/input_resolution.hpp"
#include "dai-plugin/presets.hpp"

namespace py = pybind11;

namespace quilvane {
namespace daiPlugin {

const char *const STREAM_TAG = "quilvane_";

namespace {

// The IMU of the OAK board to its right camera; the translation is stored in single precision.
Matrix4d defaultImuToCamera() {
  // Rows of a rigid transform applied to column vectors: the IMU point (1, 0, 0) lands at
  // (-0.0231, 1.01672, 0.0025) in camera coordinates.
  return {{{0.0, -1.0, 0.0, static_cast<double>(-0.0231f)},
           {1.0, 0.0, 0.0, static_cast<double>(0.01672f)},
           {0.0, 0.0, 1.0, static_cast<double>(0.0025f)},
           {0.0, 0.0, 0.0, 1.0}}};
}

// The input port of an XLinkOut node, or no target when the node is absent.
LinkableNode inputOf(const XLinkOutNode &xout) { return xout.hasValue ? xout.input : LinkableNode(); }

}  // namespace

Pipeline::Pipeline(py::object daiPipeline, const Configuration &configuration)
    : configuration(configuration),
      imuToCameraDefault(defaultImuToCamera()),
      configurationYAML(internal::getYAMLConfiguration(configuration)) {
  using internal::daiEnumValue;
  const std::string streamTag = STREAM_TAG;
  const bool stereoWanted = configuration.useStereo || configuration.forceRectified;
  const bool depthMode = configuration.useStereo && configuration.useFeatureTracker;
  const DaiPipelineAdapter adapter{daiPipeline};
  const auto streamOut = [&](const char *suffix) {
    XLinkOutNode xout = adapter.createXLinkOut();
    xout.setStreamName(streamTag + suffix);
    return xout;
  };

  if (stereoWanted) {
    stereo = StereoDepthNode::create(daiPipeline);
    stereo.node.attr("setRectifyMirrorFrame")(false);
    // Only depth mode links the depth output. Otherwise the node serves for its rectified images,
    // and the extra disparity steps are switched off.
    if (depthMode) {
      stereo.node.attr("setLeftRightCheck")(true);
    } else {
      stereo.initialConfig.attr("setConfidenceThreshold")(200);
      stereo.initialConfig.attr("setMedianFilter")(
          daiEnumValue("StereoDepthProperties", "MedianFilter", "MEDIAN_OFF"));
      stereo.node.attr("setRectifyEdgeFillColor")(0);
      stereo.node.attr("setLeftRightCheck")(false);
      stereo.node.attr("setExtendedDisparity")(false);
      stereo.node.attr("setSubpixel")(false);
    }
    monoLeft = adapter.createMonoCamera();
  }
  monoRight = adapter.createMonoCamera();
  // The primary camera is the left one with useStereo and the right one without. In the latter
  // case a secondary camera exists only if forceRectified made the left one.
  monoPrimary = configuration.useStereo ? monoLeft : monoRight;
  monoSecondary = configuration.useStereo ? monoRight : monoLeft;

  const internal::InputResolution resolution =
      internal::convertInputResolution(configuration.inputResolution);
  monoPrimary.setResolution(resolution.sensorResolution);
  if (monoSecondary.hasValue) monoSecondary.setResolution(resolution.sensorResolution);

  // Depth mode has no primary stream: processFrames then takes the frame's time and size from the
  // depth message.
  if (!depthMode) xoutPrimary = streamOut("primary");
  if (monoSecondary.hasValue && configuration.useStereo) xoutSecondary = streamOut("secondary");
  xoutLeft = configuration.useStereo ? xoutPrimary : xoutSecondary;
  xoutRight = configuration.useStereo ? xoutSecondary : xoutPrimary;

  if (monoLeft.hasValue) monoLeft.setBoardSocket(daiEnumValue("CameraBoardSocket", "LEFT"));
  if (monoRight.hasValue) monoRight.setBoardSocket(daiEnumValue("CameraBoardSocket", "RIGHT"));

  LinkableNode leftTarget = inputOf(xoutLeft);
  LinkableNode rightTarget = inputOf(xoutRight);
  LinkableNode imageTarget = xoutPrimary.input;
  if (configuration.useFeatureTracker) {
    featureTracker = FeatureTrackerNode::create(daiPipeline);
    featureTracker.node.attr("setHardwareResources")(2, 2);
    xoutFeatures = streamOut("trackedFeatures");
    // The tracker takes over the right image. In depth mode the secondary stream then carries the
    // rectified left image; without useStereo the left target is empty.
    rightTarget = featureTracker.inputImage;
    leftTarget = inputOf(xoutSecondary);
    imageTarget = featureTracker.inputImage;
    // True only without useStereo; processFrames still needs this message for the frame's time and
    // size.
    if (xoutPrimary.hasValue) {
      // The features come from the device: the primary stream carries frame metadata only.
      featureTracker.passthroughInputImage.link(xoutPrimary.input);
      xoutPrimary.node.attr("setMetadataOnly")(true);
    }
    featureTracker.outputFeatures.link(xoutFeatures.input);
  }

  if (stereo.hasValue) {
    monoLeft.out.link(stereo.left);
    monoRight.out.link(stereo.right);
    if (leftTarget.hasValue) stereo.rectifiedLeft.link(leftTarget);
    if (rightTarget.hasValue) stereo.rectifiedRight.link(rightTarget);
    if (depthMode) {
      xoutDepth = streamOut("depth");
      stereo.depth.link(xoutDepth.input);
    }
  } else {
    // With neither useStereo nor forceRectified, the right camera's image goes unrectified to the
    // tracker or, without one, to the primary stream.
    monoPrimary.out.link(imageTarget);
  }

  imu = IMUNode::create(daiPipeline);
  xoutImu = streamOut("imu");
  py::object accelerometer = daiEnumValue("IMUSensor", "ACCELEROMETER");
  py::object gyroscope = daiEnumValue("IMUSensor", "GYROSCOPE_UNCALIBRATED");
  imu.enableIMUSensors({accelerometer, gyroscope}, configuration.imuFrequencyHz);
  // Batching adds delay: at the default 500 Hz, eight reports span 16 ms.
  const int batchReportThreshold = configuration.fastImu ? 0 : 8;
  const int maxBatchReports = configuration.fastImu ? 0 : 15;
  imu.node.attr("setBatchReportThreshold")(batchReportThreshold);
  imu.node.attr("setMaxBatchReports")(maxBatchReports);
  imu.out.link(xoutImu.input);
}

}  // namespace daiPlugin
}  // namespace quilvane
