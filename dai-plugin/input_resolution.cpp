/*
 * Maps the name of a gray camera mode to its pixel size and the matching `depthai` sensor value,
 * and rejects other names before Python is asked.
 */
#include "dai-plugin/input_resolution.hpp"

#include "dai-plugin/dai_module.hpp"
#include "dai-plugin/plugin_errors.hpp"

namespace quilvane {
namespace daiPlugin {
namespace internal {

InputResolution convertInputResolution(const std::string &text) {
  const char *sensorValue = nullptr;
  InputResolution resolution;
  if (text == "400p") {
    resolution.width = 640;
    resolution.height = 400;
    sensorValue = "THE_400_P";
  } else if (text == "720p") {
    // The mono sensors have no gray 720p mode.
    throw pluginError("unsupported gray inputResolution: THE_720_P");
  } else if (text == "800p") {
    resolution.width = 1280;
    resolution.height = 800;
    sensorValue = "THE_800_P";
  } else {
    throw pluginError("invalid inputResolution " + text);
  }
  // The branches that get here have set sensorValue and the others throw; a new mode must set it
  // too, or the lookup receives a null name.
  resolution.sensorResolution =
      daiEnumValue("MonoCameraProperties", "SensorResolution", sensorValue);
  return resolution;
}

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane
