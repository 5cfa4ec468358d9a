#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_LONG_QUEUE_WARNING_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_LONG_QUEUE_WARNING_HPP

#include <cstddef>

#include "odometry/backend/sync/doubling_warning.hpp"

struct OdometryParameters;

namespace odometry {

// A consumer that has fallen behind makes its queues grow by one at every input: warned when a
// queue first passes the bound and again each time it doubles, not at every input.
class LongQueueWarning {
 public:
  // Whether a queue of `size` inputs is to be told now. One back within the bound is told
  // afresh when it passes it again.
  bool due(std::size_t size, std::size_t bound);

 private:
  DoublingWarning doubling;
};

// 2 sampleSyncLag + 500, unsigned 32-bit as the setting is. A longer queue marks a consumer that
// has fallen far behind; the gyroscope samples held for a frame that may still come wait up to
// this many at least.
std::size_t longQueueBound(const OdometryParameters &parameters);

}  // namespace odometry

#endif
