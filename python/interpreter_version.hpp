#ifndef QUILVANE_PYTHON_INTERPRETER_VERSION_HPP
#define QUILVANE_PYTHON_INTERPRETER_VERSION_HPP

#include <string>

namespace bindings {

// The "major.minor" version of the interpreter whose headers the module is compiled against.
std::string builtForPythonVersion();

// Empty when an interpreter whose version text (Py_GetVersion) is `running` can load a module
// built for the version `builtFor` ("3.11" accepts "3.11.2 (main, ...)" but not "3.110" or
// "3.12.0"); otherwise the ImportError message.
std::string interpreterVersionMismatch(const std::string &builtFor, const std::string &running);

}  // namespace bindings

#endif
