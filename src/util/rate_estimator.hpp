#ifndef QUILVANE_UTIL_RATE_ESTIMATOR_HPP
#define QUILVANE_UTIL_RATE_ESTIMATOR_HPP

#include <cstddef>
#include <vector>

namespace util {

// Events per second over the last `capacity` time stamps. No lock: the owner
// serialises calls.
class RateEstimator {
 public:
  explicit RateEstimator(std::size_t capacity);

  // Stores a time stamp in seconds; nothing checks that stamps increase.
  void add(double time);
  // (count - 1) / (newest - oldest); 0 with fewer than two stamps or a span that is not positive.
  float rate() const;

 private:
  std::vector<double> times;  // ring buffer
  std::size_t next = 0;       // slot the next stamp overwrites
  std::size_t count = 0;
  std::size_t capacity;
};

}  // namespace util

#endif
