#include "odometry/backend/sync/long_queue_warning.hpp"

#include <cstdint>

#include "commandline/parameters.hpp"

namespace odometry {

bool LongQueueWarning::due(std::size_t size, std::size_t bound) {
  if (size <= bound) {
    reported = 0;
    return false;
  }
  if (reported != 0 && size < 2 * reported) return false;
  reported = size;
  return true;
}

std::size_t longQueueBound(const OdometryParameters &parameters) {
  return static_cast<std::uint32_t>(2u * parameters.sampleSyncLag + 500u);
}

}  // namespace odometry
