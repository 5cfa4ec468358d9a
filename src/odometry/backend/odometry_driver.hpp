#ifndef QUILVANE_ODOMETRY_BACKEND_ODOMETRY_DRIVER_HPP
#define QUILVANE_ODOMETRY_BACKEND_ODOMETRY_DRIVER_HPP

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "odometry/backend/backend_output.hpp"

struct Parameters;

namespace tracker {
class TrackerImage;
}

namespace views {
struct FrameVisualizationData;
}

namespace odometry {

class OdometryBackend;
struct DebugAPI;
class ImuUnitChecks;

// The odometry of one engine: inputs from any thread go into the sample synchroniser; the
// processing thread steps the driver, one synchronised sample per step, and copies out each
// output it reports. The driver decides from the tracking status which frames yield an output,
// which status it carries, and when the back end is thrown away and re-created; queued inputs
// survive every re-creation.
//
// The input operations may be called from any thread at any time; everything else from the one
// processing thread only, one call at a time.
class OdometryDriver {
 public:
  enum class StepResult : int {
    NOTHING_TO_PROCESS = 0,  // no sample was ready (or the filter has no time yet)
    SAMPLE_PROCESSED = 1,    // a sample was used, no new output
    OUTPUT_READY = 2,        // getOutput holds a new frame or trigger output
  };

  virtual ~OdometryDriver() {}

  virtual void lockBiases() = 0;
  virtual void conditionOnLastPose() = 0;
  // The current back end, owned by the driver; a reset replaces it.
  virtual OdometryBackend *getBackend() = 0;
  virtual void connectDebugApi(DebugAPI &api) = 0;
  // The checks of the IMU samples' units that need the back end's data; keeps the address of
  // `checks` for every back end. Call before the first sample is processed.
  virtual void connectImuUnitChecks(ImuUnitChecks &checks) = 0;
  virtual std::string statusString() = 0;
  // Re-creates the back end, with keepPose starting the new one at the last tracked position
  // and the current heading. Does nothing before the filter has started.
  virtual void reset(bool keepPose) = 0;
  virtual void addGyro(double t, const Eigen::Vector3d &angularVelocity) = 0;
  virtual void addAcc(double t, const Eigen::Vector3d &acceleration) = 0;
  // A fix in local east-north-up metres with its covariance.
  virtual void addGnss(double t, const Eigen::Vector3d &position,
                       const Eigen::Matrix3d &covariance) = 0;
  virtual StepResult processNextSample() = 0;
  // More than one frame waits for its step: the samples before them are a backlog.
  virtual bool framesQueuedUp() = 0;
  // Takes the image and the visualisation record; the caller's holders are empty afterwards.
  virtual void addFrame(double t, int tag, std::unique_ptr<tracker::TrackerImage> &image,
                        std::unique_ptr<views::FrameVisualizationData> &visualization) = 0;
  // Takes the first and second image and the visualisation record (a refused frame's are
  // destroyed); the further images are taken only with an accepted frame and otherwise stay in
  // `further`, for the caller to release.
  virtual void addFrames(double t, int tag, std::unique_ptr<tracker::TrackerImage> &first,
                         std::unique_ptr<tracker::TrackerImage> &second,
                         std::vector<std::unique_ptr<tracker::TrackerImage>> &further,
                         std::unique_ptr<views::FrameVisualizationData> &visualization) = 0;
  // Asks for an output interpolated at t, tagged with `tag`.
  virtual void addTrigger(double t, int tag) = 0;
  // A copy of the last output (sharing its large parts).
  virtual BackendOutput getOutput() = 0;
};

// Keeps the address of the record, which must outlive the driver. Throws what building the back
// end throws (std::invalid_argument for unusable settings).
std::unique_ptr<OdometryDriver> createOdometryDriver(const Parameters &parameters);

}  // namespace odometry

#endif
