#ifndef QUILVANE_ODOMETRY_BACKEND_ODOMETRY_BACKEND_HPP
#define QUILVANE_ODOMETRY_BACKEND_ODOMETRY_BACKEND_HPP

#include <memory>
#include <string>

#include <Eigen/Core>

struct Parameters;

namespace odometry {

struct BackendContext;
struct BackendOutput;
struct DebugAPI;
class ImuUnitChecks;
struct SyncedSample;

// The filter side of the odometry of one engine: the main filter and a second one for outputs,
// one feature tracker per camera, the pose trail's state index, the triangulator, the tracking
// status, stationarity detection, the jump filter and (with useGnss) the GNSS fusion. It turns
// synchronised samples into filter updates and, for each frame, into one output record.
//
// The driver owns one and replaces it (never repairs it) when its reset policy fires; the
// replacement keeps the BackendContext. Processing thread only; nothing here locks.
class OdometryBackend {
 public:
  virtual ~OdometryBackend();

  virtual void lockBiases() = 0;
  virtual void conditionOnLastPose() = 0;
  virtual OdometryBackend *getBackend() = 0;
  // Keeps the address of `api`, also for every back end later made from the same context.
  virtual void connectDebugApi(DebugAPI &api) = 0;
  // Keeps the address of `checks`, also for every back end later made from the same context.
  // Without it the back end checks no units.
  virtual void connectImuUnitChecks(ImuUnitChecks &checks) = 0;
  // The filter state, the time span of the pose trail and the tracking state, on one line.
  virtual std::string statusString() const = 0;
  // Propagates the filter with one sample and applies the IMU-driven updates; a sample with a
  // frame also runs the trackers and the visual update and fills `output`. Returns 1 when it
  // filled `output` (the sample carried a frame), else 0; a frame is dropped while the filter
  // has no time (every IMU sample so far refused as non-finite).
  virtual int processSample(const SyncedSample &sample, BackendOutput &output) = 0;
  // Fills `output` from the filter at time t; with `interpolate`, the pose is interpolated along
  // the pose trail at t. Changes nothing in the main filter.
  virtual void buildOutput(double t, BackendOutput &output, bool interpolate) = 0;
  // A pose to impose when the filter starts: the position, and the heading of the orientation
  // (w, x, y, z). The position is imposed once more at the first tracking frame.
  virtual void setInitialPose(const Eigen::Vector3d &position,
                              const Eigen::Vector4d &orientation) = 0;
  // False until the filter has processed a sample.
  virtual bool getTime(double &t) const = 0;
  virtual double getImuToCameraTimeShift() const = 0;
  // The imposed initial position until the filter starts, afterwards the filter position of the
  // last frame processed while tracking.
  virtual Eigen::Vector3d getLastTrackedPosition() const = 0;
  virtual Eigen::Vector4d getOrientation() const = 0;
  virtual Eigen::MatrixXd copyCovariance() const = 0;
  // The first state entry behind the pose trail.
  virtual int getFirstLandmarkStateIndex() const = 0;
  // Whether the estimate ran away before the status ever left INIT (InitRunawayCheck): no window
  // of the status judges it there, so only a new start mends it.
  virtual bool estimateRanAwayInInit() const = 0;
  // What the back ends of one session share, the visual-update outcome counts among it.
  virtual const BackendContext &getContext() const = 0;
};

// A back end with a fresh context (random generator seeded with rngSeed). Keeps the address of
// the record, which must outlive it. Throws std::invalid_argument for settings it cannot work
// with, std::out_of_range for a side camera without calibration.
std::unique_ptr<OdometryBackend> createOdometryBackend(const Parameters &parameters);

// A new back end that takes over the context of `old`; `old` stays allocated (without context)
// for the caller to destroy once it has installed the new one.
std::unique_ptr<OdometryBackend> recreateOdometryBackend(std::unique_ptr<OdometryBackend> &old);

}  // namespace odometry

#endif
