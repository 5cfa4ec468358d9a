#ifndef QUILVANE_UTIL_STATISTICS_HPP
#define QUILVANE_UTIL_STATISTICS_HPP

namespace util {

// The median of the values in [first, last), reordering them: of an even count, the upper of
// the two middle values, so that the result is always one of the values. The range must not be
// empty.
double medianInPlace(double *first, double *last);

}  // namespace util

#endif
