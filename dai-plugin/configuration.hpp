#ifndef QUILVANE_DAI_PLUGIN_CONFIGURATION_HPP
#define QUILVANE_DAI_PLUGIN_CONFIGURATION_HPP

#include <cstdint>
#include <string>

namespace quilvane {
namespace daiPlugin {

// The values of Configuration::inputResolution: the gray modes of the mono cameras.
constexpr const char *INPUT_RESOLUTIONS[] = {"400p", "800p"};

// The plug-in's settings, copied by value into a Pipeline and into each session it starts.
struct Configuration {
  bool useStereo = true;          // both cameras, rectified; the engine runs in stereo mode
  bool useFeatureTracker = true;  // features tracked on the device
  bool fastVio = false;           // lighter engine presets
  bool forceRectified = false;    // rectified images also without useStereo
  bool fastImu = false;           // no IMU batching on the device
  bool useReaderThread = true;    // the session polls the device on a thread of its own
  std::uint32_t imuFrequencyHz = 500;
  bool ensureSufficientUsbSpeed = true;  // a link slower than USB 3 SUPER is an error
  bool silenceUsbWarnings = false;
  std::uint32_t monoQueueSize = 8;    // device queues of the primary and secondary images
  std::uint32_t depthQueueSize = 20;  // device queues of the tracked features and the depth
  std::uint32_t imuQueueSize = 50;
  std::string inputResolution = "400p";  // of the mono cameras: "400p" or "800p"
  std::string recordingFolder;           // empty: no recording
};

}  // namespace daiPlugin
}  // namespace quilvane

#endif
