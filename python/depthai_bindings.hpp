#ifndef QUILVANE_PYTHON_DEPTHAI_BINDINGS_HPP
#define QUILVANE_PYTHON_DEPTHAI_BINDINGS_HPP

#include <pybind11/pybind11.h>

namespace bindings {

// Creates the submodule <module>.depthai (entered in the interpreter's table of modules, so that
// it can be imported by its full name) and registers Configuration, Pipeline and Session in it.
void registerDepthaiSubmodule(pybind11::module_ &module);

}  // namespace bindings

#endif
