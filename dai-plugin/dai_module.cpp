/*
 * Finds enumeration values of `depthai` by chained attribute lookup on the imported module; a name
 * it lacks surfaces as a Python error, not a plug-in error.
 */
#include "dai-plugin/dai_module.hpp"

namespace py = pybind11;

namespace quilvane {
namespace daiPlugin {
namespace internal {

py::object daiEnumValue(const char *type, const char *value) {
  return py::module_::import("depthai").attr(type).attr(value);
}

py::object daiEnumValue(const char *type, const char *nestedType, const char *value) {
  return py::module_::import("depthai").attr(type).attr(nestedType).attr(value);
}

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane
