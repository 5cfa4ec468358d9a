/*
 * Selects the median by partial ordering, without sorting the whole range.
 */
#include "util/statistics.hpp"

#include <algorithm>

namespace util {

double medianInPlace(double *first, double *last) {
  double *middle = first + (last - first) / 2;
  std::nth_element(first, middle, last);
  return *middle;
}

}  // namespace util
