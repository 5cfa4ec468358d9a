/*
 * Copies fixed-size native matrices into new numpy arrays; both public overloads share one
 * template over the size.
 */
#include "python/numpy_matrix.hpp"

#include <array>
#include <cstddef>

namespace py = pybind11;

namespace bindings {
namespace {

template <std::size_t N>
py::array_t<double> squareToNumpy(const std::array<std::array<double, N>, N> &rows) {
  py::array_t<double> array({N, N});
  // Unchecked access does no bounds checking, so both loops must stay below N.
  auto elements = array.template mutable_unchecked<2>();
  for (std::size_t r = 0; r < N; ++r) {
    for (std::size_t c = 0; c < N; ++c) elements(r, c) = rows[r][c];
  }
  return array;
}

}  // namespace

py::array_t<double> toNumpy(const quilvane::Matrix3d &rows) {
  return squareToNumpy(rows);
}

py::array_t<double> toNumpy(const quilvane::Matrix4d &rows) {
  return squareToNumpy(rows);
}

}  // namespace bindings
