#ifndef QUILVANE_PYTHON_OUTPUT_BINDINGS_HPP
#define QUILVANE_PYTHON_OUTPUT_BINDINGS_HPP

#include <pybind11/pybind11.h>

namespace bindings {

// Registers, in this order, Camera, CameraPose and VioOutput (after the value types). Cameras
// and outputs are shared with the engine: a Python object holds a share of the native one.
void registerCameraAndOutputTypes(pybind11::module_ &module);

}  // namespace bindings

#endif
