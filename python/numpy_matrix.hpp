#ifndef QUILVANE_PYTHON_NUMPY_MATRIX_HPP
#define QUILVANE_PYTHON_NUMPY_MATRIX_HPP

#include <pybind11/numpy.h>

#include "quilvane/types.hpp"

namespace bindings {

// A new float64 array that owns its data, element [r][c] = rows[r][c]. numpy is imported by the
// first call, not when the module loads; without numpy the call raises ImportError.
pybind11::array_t<double> toNumpy(const quilvane::Matrix3d &rows);
pybind11::array_t<double> toNumpy(const quilvane::Matrix4d &rows);

}  // namespace bindings

#endif
