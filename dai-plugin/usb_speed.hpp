#ifndef QUILVANE_DAI_PLUGIN_USB_SPEED_HPP
#define QUILVANE_DAI_PLUGIN_USB_SPEED_HPP

#include <pybind11/pybind11.h>

namespace quilvane {
namespace daiPlugin {

struct Configuration;

namespace internal {

// A device linked slower than USB 3 SUPER cannot stream the images in time: a plug-in error with
// ensureSufficientUsbSpeed, else a warning unless silenced. Needs the interpreter lock.
void checkUsbSpeed(const pybind11::object &device, const Configuration &configuration);

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane

#endif
