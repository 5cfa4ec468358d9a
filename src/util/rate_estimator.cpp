/*
 * Keeps the latest time stamps in a ring buffer and derives an event rate from the oldest and
 * newest.
 */
#include "util/rate_estimator.hpp"

namespace util {

RateEstimator::RateEstimator(std::size_t capacity) : times(capacity, 0.0), capacity(capacity) {}

void RateEstimator::add(double time) {
  if (capacity == 0) return;
  times[next] = time;
  next = (next + 1) % capacity;
  if (count < capacity) ++count;
}

float RateEstimator::rate() const {
  if (count <= 1) return 0;
  const double newest = times[next == 0 ? capacity - 1 : next - 1];
  // Until the ring is full, slot 0 holds the oldest stamp; after that, the slot due to be
  // overwritten does.
  const double oldest = count < capacity ? times[0] : times[next];
  const double span = newest - oldest;
  if (!(span > 0)) return 0;
  // Stamps bound one interval fewer than their count: 11 stamps over 2 s give 5 per second.
  return static_cast<float>((count - 1) / span);
}

}  // namespace util
