#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_SESSION_START_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_SESSION_START_HPP

#include <cstddef>
#include <limits>
#include <vector>

#include "odometry/backend/sync/samples.hpp"
#include "util/logging.hpp"

struct OdometryParameters;

namespace odometry {

// A session starts with the later of the IMU and the frames; what the earlier stream gave before
// (its lead) is dropped, with one warning for each stream where it spans half a second or more.
// The IMU's lead goes to the first step, for the checks of the units and of a rig at rest. This
// keeps the account of the start; the synchroniser drops the inputs and tells it what went.
class SessionStart {
 public:
  explicit SessionStart(const OdometryParameters &parameters);

  // With visual updates nothing is processed before a frame has come; the first step starts the
  // session. Without them nothing waits for frames.
  bool awaited() const;
  bool started() const { return hasStarted; }
  // A frame came, with its corrected time.
  void frameGiven(double correctedTime);
  // That of the earliest frame ever given; infinite before the first.
  double earliestGivenFrameTime() const { return earliestFrameTime; }

  // Frames before this time cannot be placed: those before the oldest IMU sample held, but where
  // that is the IMU's first sample, within one sample interval (to the next one held) of it.
  static double earliestPlaceableFrameTime(double oldestImuTime, double firstImuTime,
                                           double intervalAfterTheOldest);

  // A frame at t (its estimated time) was dropped as no IMU sample could place it. Only frames
  // older than the IMU's first sample (NaN before it) count as the camera's lead.
  void frameDropped(double t, double firstImuTime);
  // Once the frames that no sample can place went: tells a lead of the camera.
  void warnOfTheCameraLead(double firstImuTime);

  // The IMU's first frame: the earliest frame ever given, or the oldest one queued (at its
  // estimated time) where that is earlier.
  double firstFrameTime(double oldestQueuedFrameTime) const;
  // A gyroscope sample at t was dropped: it counts as the IMU's lead where it is older than
  // `firstFrameTime`.
  void imuSampleDropped(double t, double firstFrameTime);
  // A reading of the IMU's lead, which rides on the first step.
  void leadTaken(const ImuReading &reading) { lead.push_back(reading); }
  // GNSS fixes that could only pair with dropped IMU samples.
  void fixesDropped(std::size_t count) { droppedFixes += count; }
  // Once the IMU's lead went: tells it, with the first frame's time.
  void warnOfTheImuLead(double firstFrameTime);

  // A step is released: the session has started, and the IMU's lead rides on its first step.
  void passLeadTo(SyncedSample &step);

 private:
  // Inputs of one kind that the start dropped: how many, and the earliest time.
  struct Drops {
    void add(double t);
    std::size_t count = 0;
    double earliest = 0.0;
  };

  const OdometryParameters &parameters;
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
