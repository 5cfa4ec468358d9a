#ifndef QUILVANE_DAI_PLUGIN_DEVICE_QUEUES_HPP
#define QUILVANE_DAI_PLUGIN_DEVICE_QUEUES_HPP

#include "dai-plugin/adapters.hpp"

namespace quilvane {
namespace daiPlugin {

struct Configuration;
class Pipeline;

// The device's output queues of one session; a queue whose stream the pipeline does not have is
// empty. The IMU queue is always open.
struct DeviceQueues {
  DaiDataOutputQueueAdapter primary;
  DaiDataOutputQueueAdapter secondary;
  DaiDataOutputQueueAdapter trackedFeatures;
  DaiDataOutputQueueAdapter depth;
  DaiDataOutputQueueAdapter imu;
};

// Opens, non-blocking and in this order, the queues of the streams the pipeline made. Needs the
// interpreter lock.
DeviceQueues openDeviceQueues(const Pipeline &pipeline, const Configuration &configuration,
                              const DaiDeviceAdapter &device);

}  // namespace daiPlugin
}  // namespace quilvane

#endif
