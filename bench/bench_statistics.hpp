#ifndef QUILVANE_BENCH_BENCH_STATISTICS_HPP
#define QUILVANE_BENCH_BENCH_STATISTICS_HPP

#include <algorithm>
#include <cstddef>
#include <vector>

namespace benchstatistics {

// The nearest-rank percentile of the values (fraction 0.5: the median); 0 for no values.
inline double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  const std::size_t rank =
      std::min(values.size() - 1, static_cast<std::size_t>(fraction * double(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(rank), values.end());
  return values[rank];
}

}  // namespace benchstatistics

#endif
