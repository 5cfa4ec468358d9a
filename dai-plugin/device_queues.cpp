/*
 * Opens the host end of the streams that a Pipeline created. Which queues exist follows from the
 * pipeline's nodes, not from the configuration, which gives only the queue sizes; MessagePump
 * later reads the result.
 */
#include "dai-plugin/device_queues.hpp"

#include <string>

#include "dai-plugin/configuration.hpp"
#include "dai-plugin/pipeline.hpp"

namespace quilvane {
namespace daiPlugin {

DeviceQueues openDeviceQueues(const Pipeline &pipeline, const Configuration &configuration,
                              const DaiDeviceAdapter &device) {
  const std::string streamTag = STREAM_TAG;
  const auto open = [&](const char *suffix, std::uint32_t maxSize) {
    // The name must equal the one Pipeline gave its output node, such as "quilvane_depth", so a
    // suffix changed here has to change there too.
    return device.getOutputQueue(streamTag + suffix, maxSize, false);
  };
  DeviceQueues queues;
  if (pipeline.xoutPrimary.hasValue) {
    queues.primary = open("primary", configuration.monoQueueSize);
  }
  if (pipeline.xoutSecondary.hasValue) {
    queues.secondary = open("secondary", configuration.monoQueueSize);
  }
  // Tracked features come at the frame rate of the depth images, not of the mono images.
  if (pipeline.featureTracker.hasValue) {
    queues.trackedFeatures = open("trackedFeatures", configuration.depthQueueSize);
  }
  if (pipeline.xoutDepth.hasValue) queues.depth = open("depth", configuration.depthQueueSize);
  queues.imu = open("imu", configuration.imuQueueSize);
  return queues;
}

}  // namespace daiPlugin
}  // namespace quilvane
