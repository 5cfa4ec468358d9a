#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_CULL_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_FRAME_CULL_HPP

#include <cstddef>
#include <optional>
#include <string>

#include "odometry/backend/sync/doubling_warning.hpp"
#include "odometry/backend/sync/frame_queue.hpp"
#include "odometry/backend/sync/gyroscope_between_frames.hpp"

struct OdometryParameters;

namespace odometry {

class ImuSampleOrder;
class ProcessingPoint;

// Once sampleSyncFrameBufferSize frames wait, every second one is dropped, and a line says why
// they piled up: no gyroscope sample since some frames (a gap in the IMU samples, or samples held
// up), gyroscope samples that reach the engine late (behind the accelerometer's, or in bursts),
// IMU samples behind the frames (unsteadily, or steadily as from another clock), or a processing
// that falls behind. How the gyroscope samples came between the frames, and how far the
// accelerometer's came, tell these apart.
class FrameCull {
 public:
  FrameCull(const OdometryParameters &parameters, const ImuSampleOrder &imu, FrameQueue &frames,
            const ProcessingPoint &processing);

  // A gyroscope sample of time `t` came.
  void gyroscopeCame(double t);
  // A frame was admitted. Called after the cull that the frame may have caused, which does not
  // count it.
  void frameAdmitted();
  // Keeps every second frame waiting, the earliest first, where at least two wait.
  void cull();
  // The queue emptied: its next cull is told afresh.
  void queueEmptied();

 private:
  // A pause of the gyroscope, as the cull that tells it saw it.
  struct Pause {
    std::size_t waiting;
    double oldestFrame, newestFrame;
    std::size_t framesSinceGyroscope;
    double lastGyroscope;
    std::size_t dropped;
  };

  // IMU samples behind the frames, as the cull that tells it saw them.
  struct Lag {
    std::size_t waiting;
    double oldestFrame;
    std::string newestGyroscope;
    std::size_t dropped;
    double lastGyroscope;
  };

  void warn(const FrameQueue::Waiting &waiting);
  void tellLag(const Lag &lag, double t);
  void logLag(const Lag &lag, const char *cause);
  void tellPause(const Pause &pause, double t);
  void logPause(const Pause &pause, const char *wait, const char *cause, const char *come,
                const char *advice);
  bool dueAfterDropping(std::size_t dropped);
  std::string newestGyroscopeSample(double newestFrame) const;

  const OdometryParameters &parameters;
  const ImuSampleOrder &imu;
  FrameQueue &frames;
  const ProcessingPoint &processing;
  GyroscopeBetweenFrames gyroscopeBetweenFrames;
  // Whether the pause of the gyroscope that the frames since its last sample wait in has been
  // told.
  bool gapTold = false;
  // A pause of the gyroscope that is told once its samples come again and show its cause.
  std::optional<Pause> untoldPause;
  // A lag that is told once the gyroscope's next sample shows whether frames come between its
  // samples.
  std::optional<Lag> untoldLag;
  // The frames dropped since the queue was last empty: their lines come as they double.
  std::size_t droppedSinceEmpty = 0;
  DoublingWarning culledFrames;
};

}  // namespace odometry

#endif
