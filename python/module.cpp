// Entry point of the Python module `quilvane`.
#include <exception>
#include <string>

#include <pybind11/pybind11.h>

#include "python/depthai_bindings.hpp"
#include "python/interpreter_version.hpp"
#include "python/output_bindings.hpp"
#include "python/value_type_bindings.hpp"

namespace py = pybind11;

namespace {

PyModuleDef moduleDefinition;

// The order of registration is the order of the module's attributes, and a class appears under
// its Python name in the signatures of functions registered after it.
void registerModuleContents(py::module_ &module) {
  bindings::registerValueTypes(module);
  bindings::registerCameraAndOutputTypes(module);
  // Submodules come last: their classes take and return the classes above.
  bindings::registerDepthaiSubmodule(module);
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject *PyInit_quilvane() {
  // A module built for another interpreter version must not touch the interpreter at all.
  const std::string mismatch =
      bindings::interpreterVersionMismatch(bindings::builtForPythonVersion(), Py_GetVersion());
  if (!mismatch.empty()) {
    PyErr_SetString(PyExc_ImportError, mismatch.c_str());
    return nullptr;
  }
  PYBIND11_ENSURE_INTERNALS_READY
  // No C++ exception may leave this C function: a failed creation returns null with its
  // Python error set.
  py::module_ module;
  try {
    module = py::module_::create_extension_module("quilvane", nullptr, &moduleDefinition);
  } catch (py::error_already_set &error) {
    error.restore();
    return nullptr;
  } catch (const std::exception &error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return nullptr;
  }
  try {
    registerModuleContents(module);
    return module.release().ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}
