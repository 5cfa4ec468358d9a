/*
 * Compares the speed a connected device reports with depthai's SUPER and, when it is lower, builds
 * one message that is either thrown or printed.
 */
#include "dai-plugin/usb_speed.hpp"

#include <string>

#include "dai-plugin/configuration.hpp"
#include "dai-plugin/dai_module.hpp"
#include "dai-plugin/plugin_errors.hpp"

namespace py = pybind11;

namespace quilvane {
namespace daiPlugin {
namespace internal {

void checkUsbSpeed(const py::object &device, const Configuration &configuration) {
  const py::object speed = device.attr("getUsbSpeed")();
  const int value = speed.attr("value").cast<int>();
  // Python enum members are compared through their integer values, which depthai orders by speed:
  // HIGH (3) is below SUPER (4) and goes on to the message, while SUPER_PLUS (5) returns early.
  const int superValue = daiEnumValue("UsbSpeed", "SUPER").attr("value").cast<int>();
  if (value >= superValue) return;

  const std::string rule(76, '#');
  const std::string text = "LOW USB SPEED!\n\n" + rule + "\nYour USB connection speed '" +
                           py::str(speed.attr("name")).cast<std::string>() +
                           "' is lower than required.\n"
                           "Please check that you have connected the device to an USB 3 port "
                           "with an\n"
                           "undamaged USB 3 cable (blue interior). Speed SUPER or better is "
                           "recommended.\n" +
                           rule + "\n";
  // The error takes precedence: silenceUsbWarnings mutes only the warning, never this throw.
  if (configuration.ensureSufficientUsbSpeed) throw pluginError(text);
  if (!configuration.silenceUsbWarnings) pluginWarn(text);
}

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane
