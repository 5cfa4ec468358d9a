#ifndef QUILVANE_PYTHON_VALUE_TYPE_BINDINGS_HPP
#define QUILVANE_PYTHON_VALUE_TYPE_BINDINGS_HPP

#include <pybind11/pybind11.h>

namespace bindings {

// Registers, in this order, TrackingStatus, Vector3d, Quaternion and Pose. None of the classes
// has a constructor: their objects reach Python only as parts or results of outputs.
void registerValueTypes(pybind11::module_ &module);

}  // namespace bindings

#endif
