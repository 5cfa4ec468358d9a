#ifndef QUILVANE_ODOMETRY_BACKEND_SAMPLE_SYNC_HPP
#define QUILVANE_ODOMETRY_BACKEND_SAMPLE_SYNC_HPP

#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "views/records/frame_visualization_data.hpp"

struct Parameters;

namespace tracker {
class TrackerImage;
}

namespace odometry {

class ImuUnitChecks;

// Times are seconds on the clock of the input timestamps.

// One gyroscope or accelerometer reading, copied unchanged from the caller.
struct ImuSample {
  double t = 0.0;
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
};

// One GNSS fix in the local east-north-up frame, in metres.
struct GnssSample {
  double t = 0.0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
};

struct TriggerSample {
  double t = 0.0;
  // The caller's tag, handed back with the trigger output.
  int tag = 0;
};

// One camera frame, shared by the frame queue and then by the step that carries it.
struct SyncedFrame {
  // While queued, corrected for imuToCameraShiftSeconds, and the queue is ordered by it; once
  // released, also for the estimated shift.
  double t = 0.0;
  int tag = 0;
  // Position among all frames the synchroniser accepted, from 1.
  std::uint64_t number = 0;
  std::shared_ptr<tracker::TrackerImage> firstImage;
  // Empty for a mono frame.
  std::shared_ptr<tracker::TrackerImage> secondImage;
  // Further cameras, in the caller's order.
  std::vector<std::shared_ptr<tracker::TrackerImage>> furtherImages;
  // May be empty; shares the images above.
  std::unique_ptr<views::FrameVisualizationData> visualization;
};

// A gyroscope sample with its nearest accelerometer sample.
struct ImuReading {
  double t = 0.0;
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  Eigen::Vector3d acc = Eigen::Vector3d::Zero();
};

// One released step: a gyroscope sample with the nearest accelerometer sample, and at most one
// frame and one GNSS fix. A fresh record has neither.
struct SyncedSample {
  double t = 0.0;
  double accTime = 0.0;
  Eigen::Vector3d gyro = Eigen::Vector3d::Zero();
  Eigen::Vector3d acc = Eigen::Vector3d::Zero();
  std::shared_ptr<SyncedFrame> frame;
  std::unique_ptr<GnssSample> gnss;
  // Only on the first step: the IMU's lead that the session's start dropped, paired as steps
  // are, in time order (the samples still held when the first frame came).
  std::vector<ImuReading> lead;
};

// Puts the inputs of the callers' threads back into time order and releases them one gyroscope
// sample at a time. The gyroscope is the leader: each step is one gyroscope sample, released only
// once sampleSyncLag of them are queued, so that inputs up to that far out of order are still
// sorted. The accelerometer follows (the sample nearest in time rides along), a frame rides on the
// gyroscope sample nearest to its corrected time, a GNSS fix on the first gyroscope sample in the
// 0.1 s after it; triggers wait until the processing asks for them, at most 100000 of them (the
// earliest is dropped, with one warning).
//
// With visualUpdateEnabled, gyroscope samples wait while no queued frame is reached, for a frame
// that may still come: up to 2 sampleSyncLag + 500 of them and at least 1 s, or, where frames of
// the last 5 s (of frame times) came later than half a second after the IMU samples of their
// time, 1 s more than the largest such latency, at most 10 s (less above 10 kHz, where 100000
// samples bound the memory); beyond that the oldest is released without a frame. Nothing is
// released before the first frame: the session starts with the later of the two streams, and
// until then the IMU samples of the last 10 s wait for it. Frames older than the first gyroscope
// sample by more than its interval are dropped, and so are the IMU samples before the first frame
// but the one at or before it; one warning tells each where the other stream led by half a second
// or more.
//
// The input operations may be called from any thread at any time; next, popTrigger and
// setTimeShift only from the one processing thread. One mutex guards everything. Inputs with a
// non-finite time are refused with a warning; other anomalies are warnings too (the input is
// dropped only where the message says so).
class SampleSync {
 public:
  virtual ~SampleSync();

  // The engine's checks of the IMU's units, which outlive the object: where the IMU times are in
  // another unit than seconds, every frame seems far late, and the lines of late frames wait for
  // the checks' verdict and leave their advice to it. Call before the first input.
  virtual void connectImuUnitChecks(const ImuUnitChecks &checks) = 0;

  // Queues a frame taken at t (uncorrected). An accepted frame takes the contents of every
  // holder and leaves them empty; a refused frame (non-finite time, or the same time as the
  // frame offered before it) leaves them untouched. The visualisation record, if any, gets
  // shares of the frame's images. Frames beyond sampleSyncFrameBufferSize thin the queue (before
  // the first step, frames older than every gyroscope sample go first).
  virtual void addFrame(double t, int tag, std::unique_ptr<tracker::TrackerImage> &firstImage,
                        std::unique_ptr<tracker::TrackerImage> &secondImage,
                        std::vector<std::unique_ptr<tracker::TrackerImage>> &furtherImages,
                        std::unique_ptr<views::FrameVisualizationData> &visualization) = 0;
  // Accelerometer sample.
  virtual void addFollower(double t, const Eigen::Vector3d &acceleration) = 0;
  // Gyroscope sample.
  virtual void addLeader(double t, const Eigen::Vector3d &angularVelocity) = 0;
  virtual void addGnss(double t, const Eigen::Vector3d &position,
                       const Eigen::Matrix3d &covariance) = 0;
  virtual void addTrigger(double t, int tag) = 0;

  // Writes the next step into `sample` and returns true, or returns false and changes nothing
  // when no step is ready. `sample` must come fresh (no frame, no fix).
  virtual bool next(SyncedSample &sample) = 0;
  // More than one frame waits: the samples before them are a backlog (after a pause of the
  // frames or of the IMU), not the steady wait for the next frame.
  virtual bool framesQueuedUp() = 0;
  // Takes the earliest queued trigger if its time is not after t.
  virtual bool popTrigger(double t, TriggerSample &trigger) = 0;
  // The estimated IMU-to-camera time shift; applies to every frame not yet released. A non-finite
  // shift is refused with a warning.
  virtual void setTimeShift(double seconds) = 0;
};

// Keeps the address of parameters.odometry, whose settings it reads at every call.
std::unique_ptr<SampleSync> createSampleSync(const Parameters &parameters);

}  // namespace odometry

#endif
