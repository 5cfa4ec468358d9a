#include "python/interpreter_version.hpp"

#include <Python.h>

namespace bindings {

std::string builtForPythonVersion() {
  return std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION);
}

std::string interpreterVersionMismatch(const std::string &builtFor, const std::string &running) {
  const bool samePrefix = running.compare(0, builtFor.size(), builtFor) == 0;
  // The version must end where builtFor ends: "3.1" is no prefix of "3.11" in this sense.
  const bool versionContinues = running.size() > builtFor.size() &&
                                running[builtFor.size()] >= '0' && running[builtFor.size()] <= '9';
  if (samePrefix && !versionContinues) return "";
  return "Python version mismatch: module was compiled for Python " + builtFor +
         ", but the interpreter version is incompatible: " + running + ".";
}

}  // namespace bindings
