/*
 * Tells when a queue's length deserves a warning, and derives the bound from the sync lag.
 */
#include "odometry/backend/sync/long_queue_warning.hpp"

#include <cstdint>

#include "commandline/parameters.hpp"

namespace odometry {

bool LongQueueWarning::due(std::size_t size, std::size_t bound) {
  if (size <= bound) {
    doubling.reset();
    return false;
  }
  return doubling.due(size);
}

std::size_t longQueueBound(const OdometryParameters &parameters) {
  // A lag of 100 gives 700.
  return static_cast<std::uint32_t>(2u * parameters.sampleSyncLag + 500u);
}

}  // namespace odometry
