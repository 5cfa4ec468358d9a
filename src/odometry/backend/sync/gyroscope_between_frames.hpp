#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_GYROSCOPE_BETWEEN_FRAMES_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_GYROSCOPE_BETWEEN_FRAMES_HPP

#include <cstddef>
#include <cstdint>

namespace odometry {

// How the gyroscope samples came between the frames: how many frames came since the last sample,
// and which of the last 64 frames came without a sample since the frame before although one was
// due (the gyroscope gives its samples more often than the two frames' interval). From a host
// that gives the IMU samples late, in bursts, most frames come so; from a steady IMU, none.
class GyroscopeBetweenFrames {
 public:
  void gyroscopeCame() { framesSinceSample = 0; }
  // A frame came `sincePreviousFrame` s after the one before; the gyroscope gives its samples
  // every `gyroscopeInterval` s on average.
  void frameCame(double sincePreviousFrame, double gyroscopeInterval);

  std::size_t framesSinceLastSample() const { return framesSinceSample; }
  // Of the last `frames` frames (64 at most), those that came without a sample that was due.
  int withoutADueSampleAmong(std::size_t frames) const;

 private:
  // One bit per frame, the newest lowest.
  std::uint64_t withoutADueSample = 0;
  std::size_t framesSinceSample = 0;
};

}  // namespace odometry

#endif
