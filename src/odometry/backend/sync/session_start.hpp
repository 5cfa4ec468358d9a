#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_SESSION_START_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_SESSION_START_HPP

#include <cstddef>
#include <limits>
#include <vector>

#include "odometry/backend/sync/samples.hpp"
#include "util/logging.hpp"

struct OdometryParameters;

namespace odometry {

class FrameHold;
class FrameQueue;
class GnssQueue;
class ImuSampleOrder;

// A session starts with the later of the IMU and the frames; what the earlier stream gave before
// (its lead) is dropped, with one warning for each stream where it spans half a second or more.
// The IMU's lead goes to the first step, for the checks of the units and of a rig at rest.
class SessionStart {
 public:
  SessionStart(const OdometryParameters &parameters, ImuSampleOrder &imu, FrameQueue &frames,
               GnssQueue &gnss, const FrameHold &hold);

  // With visual updates nothing is processed before a frame has come; the first step starts the
  // session. Without them nothing waits for frames.
  bool awaited() const;
  bool started() const { return hasStarted; }
  // A frame came, with its corrected time.
  void frameGiven(double correctedTime);

  // Once sampleSyncLag gyroscope samples wait (so the IMU's first samples are in order), drops the
  // frames that no held sample can place. Once the gyroscope reaches the oldest frame left, drops
  // the IMU's lead; until then, only the samples beyond the longest hold.
  void startWithTheLaterStream();
  // Whether the oldest queued frame is older than every held IMU sample, so that none can place
  // it.
  bool oldestFrameBeforeTheImu() const;
  void dropOldestFrame();

  // A step is released: the session has started, and the IMU's lead rides on its first step.
  void passLeadTo(SyncedSample &step);

 private:
  // Inputs of one kind that the start dropped: how many, and the earliest time.
  struct Drops {
    void add(double t);
    std::size_t count = 0;
    double earliest = 0.0;
  };

  double earliestPlaceableFrameTime();
  void dropTheImuLead();
  void dropSamplesBeyondTheHold();
  void dropWhatTheGyroscopeLeftBehind();

  const OdometryParameters &parameters;
  ImuSampleOrder &imu;
  FrameQueue &frames;
  GnssQueue &gnss;
  const FrameHold &hold;
  bool hasStarted = false;
  // The earliest frame ever given (its corrected time).
  double earliestFrameTime = std::numeric_limits<double>::infinity();
  Drops droppedImu, droppedFrames;
  std::size_t droppedFixes = 0;
  // The IMU readings the start dropped, for the first step.
  std::vector<ImuReading> lead;
  util::OnceWarning imuBeforeTheFrames, framesBeforeTheImu;
};

}  // namespace odometry

#endif
