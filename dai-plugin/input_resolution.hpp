#ifndef QUILVANE_DAI_PLUGIN_INPUT_RESOLUTION_HPP
#define QUILVANE_DAI_PLUGIN_INPUT_RESOLUTION_HPP

#include <string>

#include <pybind11/pybind11.h>

namespace quilvane {
namespace daiPlugin {
namespace internal {

struct InputResolution {
  int width = 0;   // pixels
  int height = 0;  // pixels
  // The depthai value the mono cameras are set to (MonoCameraProperties.SensorResolution).
  pybind11::object sensorResolution;
};

// "400p" (640 x 400) or "800p" (1280 x 800), compared exactly; anything else is a plug-in error.
// Looks the sensor value up in `depthai`, so it needs the interpreter lock.
InputResolution convertInputResolution(const std::string &text);

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane

#endif
