#ifndef QUILVANE_DAI_PLUGIN_DAI_MODULE_HPP
#define QUILVANE_DAI_PLUGIN_DAI_MODULE_HPP

#include <pybind11/pybind11.h>

namespace quilvane {
namespace daiPlugin {
namespace internal {

// A value of an enumeration of the Python module `depthai`, looked up afresh on every call:
// depthai.<type>.<value> and depthai.<type>.<nestedType>.<value>. Needs the interpreter lock.
pybind11::object daiEnumValue(const char *type, const char *value);
pybind11::object daiEnumValue(const char *type, const char *nestedType, const char *value);

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane

#endif
