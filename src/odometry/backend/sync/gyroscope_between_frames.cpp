/*
 * Keeps a shifting 64-bit history of the frames that lacked a due gyroscope sample, and counts its
 * set bits on request.
 */
#include "odometry/backend/sync/gyroscope_between_frames.hpp"

#include <bitset>

namespace odometry {

void GyroscopeBetweenFrames::frameCame(double sincePreviousFrame, double gyroscopeInterval) {
  const bool withoutDueSample = framesSinceSample > 0 && gyroscopeInterval < sincePreviousFrame;
  withoutADueSample = (withoutADueSample << 1) | std::uint64_t(withoutDueSample);
  ++framesSinceSample;
}

int GyroscopeBetweenFrames::withoutADueSampleAmong(std::size_t frames) const {
  // Shifting a 64-bit value by 64 is undefined, hence the separate full mask; 3 frames give binary
  // 111.
  const std::uint64_t lastFrames =
      frames >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << frames) - 1;
  return static_cast<int>(std::bitset<64>(withoutADueSample & lastFrames).count());
}

}  // namespace odometry
