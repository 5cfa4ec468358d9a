#ifndef QUILVANE_DAI_PLUGIN_MESSAGE_PUMP_HPP
#define QUILVANE_DAI_PLUGIN_MESSAGE_PUMP_HPP

#include <vector>

#include "dai-plugin/configuration.hpp"
#include "dai-plugin/device_queues.hpp"
#include "quilvane/types.hpp"

namespace quilvane {

class Vio;

namespace daiPlugin {

// Takes IMU messages and frame groups from the device's queues and hands them to an engine.
// Called with the Python interpreter lock held: IMU samples go to the engine with it held, every
// frame with it released (the group's Python objects, and so the pixels, stay held meanwhile).
// Python errors and plug-in errors propagate after the messages involved were taken.
class MessagePump {
 public:
  MessagePump(const Configuration &configuration, int width, int height, DeviceQueues queues);

  // Hands the samples of one IMU message, if the IMU queue has one; true when it had.
  bool pumpImu(Vio &vio);
  // Hands one frame group to the engine when every opened frame queue has a message; true when
  // it did.
  bool processFrames(Vio &vio);

 private:
  // A plug-in error naming the image when its size is not the input resolution.
  void checkFrameDimensions(const DaiImgFrameAdapter &image, const char *name) const;

  const bool useStereo;
  const bool useFeatureTracker;
  const int width, height;  // of the input resolution
  DeviceQueues queues;
  std::vector<MonocularFeature> features;  // reused from message to message
};

}  // namespace daiPlugin
}  // namespace quilvane

#endif
