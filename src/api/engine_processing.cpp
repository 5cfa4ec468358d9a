// The IMU inputs, the processing job that steps the odometry, and output production.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Core>

#include "api/engine.hpp"
#include "api/internal/bounded_processing_queue.hpp"
#include "api/internal/conversions.hpp"
#include "api/internal/pose_history_log.hpp"
#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "recorder/recorder.hpp"
#include "util/logging.hpp"

namespace api {
namespace {

Eigen::Vector3d toEigen(const quilvane::Vector3d &v) {
  return {v.x, v.y, v.z};
}

bool finiteSample(double t, const quilvane::Vector3d &v) {
  return std::isfinite(t) && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// A kind of IMU sample and the largest reading on an axis that any sensor of the kind gives,
// with a wide margin; a larger one is no measurement (a unit or scaling mistake, memory read as
// a number) and would drive the filter to positions and covariances whose arithmetic overflows.
struct ImuSampleKind {
  const char *name;
  const char *unit;
  double largestReading;
};

// Accelerometers: consumer and industrial MEMS parts measure up to 16 g, high-g MEMS parts a few
// hundred to a few thousand g, and shock sensors up to some 10^5 g (10^6 m/s^2). 10^7 m/s^2
// (about 10^6 g) is ten times the highest; its square and the filter's products of it stay far
// from where doubles overflow, which the squares of readings near 10^154 reach.
constexpr ImuSampleKind ACCELEROMETER{"accelerometer", "m/s^2", 1e7};
// Gyroscopes: 2000 deg/s (35 rad/s) is the usual full scale, some parts reach 4000-6000 deg/s, a
// few 20000 deg/s, and spin sensors of projectiles some 2000 rad/s. 10^5 rad/s is fifty times
// that, and far above the 35 rad/s where the engine warns of readings in degrees per second: a
// fast turn given in degrees per second is still taken, and warned about.
constexpr ImuSampleKind GYROSCOPE{"gyroscope", "rad/s", 1e5};

double largestComponent(const quilvane::Vector3d &v) {
  return std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
}

// A sample that is not finite or lies beyond any IMU's range would start or steer the filter
// with nonsense: it is dropped before it is recorded or queued, with one warning per kind of
// sample and of fault.
bool dropUnusable(double t, const quilvane::Vector3d &v, const ImuSampleKind &kind,
                  const ImuInputWarnings &warnings) {
  if (!finiteSample(t, v)) {
    warnings.nonFinite.warn(
        "dropping %s samples with a non-finite time or reading (the first at t = %f s: %f, %f, "
        "%f)",
        kind.name, t, v.x, v.y, v.z);
    return true;
  }
  if (largestComponent(v) <= kind.largestReading) return false;
  warnings.beyondRange.warn(
      "dropping %s samples with a reading beyond any IMU's range, above %g %s on an axis (the "
      "first at t = %f s: %.9g, %.9g, %.9g)",
      kind.name, kind.largestReading, kind.unit, t, v.x, v.y, v.z);
  return true;
}

}  // namespace

void InternalAPIImplementation::warnAfterTeardown(const char *input) {
  inputAfterTeardown.warn(
      "%s after the odometry was released (destroyOpenGl): ignoring such inputs", input);
}

bool InternalAPIImplementation::withDriver(
    const std::function<void(odometry::OdometryDriver &)> &use) {
  std::shared_lock<std::shared_mutex> lock(driverMutex);
  if (!driver) return false;
  use(*driver);
  return true;
}

void InternalAPIImplementation::setOutputCallback(
    const std::function<void(std::shared_ptr<const quilvane::VioOutput>)> &callback) {
  refuseInsideJob("setOutputCallback");
  std::function<void(std::shared_ptr<const quilvane::VioOutput>)> replacement = callback;
  std::lock_guard<std::mutex> lock(mutex);
  outputCallback.swap(replacement);
}

void InternalAPIImplementation::addAcc(double t, const quilvane::Vector3d &acceleration) {
  if (dropUnusable(t, acceleration, ACCELEROMETER, accelerometerWarnings)) return;
  imuUnitChecks.checkAccelerometer(t);
  if (recorder && parameters.recordInputs) recorder->addAcc(acceleration, t);
  if (parameters.recordingOnly) return;
  const Eigen::Vector3d value = toEigen(acceleration);
  if (!withDriver([&](odometry::OdometryDriver &d) { d.addAcc(t, value); })) {
    warnAfterTeardown("input after GL cleanup: accelerometer sample");
  }
}

void InternalAPIImplementation::addGyro(double t, const quilvane::Vector3d &angularVelocity) {
  addGyroInternal(t, angularVelocity, true);
}

void InternalAPIImplementation::addGyroInternal(double t, const quilvane::Vector3d &angularVelocity,
                                                bool enqueueJob) {
  if (enqueueJob) refuseInsideJob("addGyro");
  if (dropUnusable(t, angularVelocity, GYROSCOPE, gyroscopeWarnings)) return;
  const Eigen::Vector3d value = toEigen(angularVelocity);
  imuUnitChecks.checkGyroscope(t, value);
  if (recorder && parameters.recordInputs) recorder->addGyro(angularVelocity, t);
  if (parameters.recordingOnly) return;
  if (!withDriver([&](odometry::OdometryDriver &d) { d.addGyro(t, value); })) {
    warnAfterTeardown("input after GL cleanup: gyroscope sample");
    return;
  }
  if (enqueueJob) processingQueue->enqueue([this] { processingJob(); }, false);
}

void InternalAPIImplementation::processingJob() {
  RunningJob job(*this);
  // Shared with the input threads, which only queue samples in the driver.
  std::shared_lock<std::shared_mutex> lock(driverMutex);
  for (int step = 1; driver; ++step) {
    const odometry::OdometryDriver::StepResult result = driver->processNextSample();
    if (result == odometry::OdometryDriver::StepResult::OUTPUT_READY) {
      produceOutput();
    } else if (result == odometry::OdometryDriver::StepResult::NOTHING_TO_PROCESS ||
               (step > 1 && !driver->framesQueuedUp())) {
      // A step that used a sample without output is followed by one more only when it was the
      // first, or while frames queue up behind a backlog: in a steady stream at most one frame
      // waits, and the samples before it drain over the following jobs; after a pause of the
      // frames or of the IMU the job works the backlog off before more frames pile up. No job
      // spins on an empty queue.
      return;
    }
  }
}

bool InternalAPIImplementation::runProcessingStep() {
  if (processingQueue->hasWorker()) {
    throw std::logic_error(
        "runProcessingStep drives the processing itself: it needs processingQueueSize 0");
  }
  refuseInsideJob("runProcessingStep");
  RunningJob job(*this);
  std::shared_lock<std::shared_mutex> lock(driverMutex);
  if (!driver) return false;
  if (driver->processNextSample() == odometry::OdometryDriver::StepResult::OUTPUT_READY) {
    produceOutput();
  }
  return true;
}

void InternalAPIImplementation::produceOutput() {
  std::shared_ptr<Output> output;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!outputPool) return;
    // The host may hold every pooled output; then it gets ones of its own.
    output = outputPool->acquireOrMakeUnpooled("outputs", "the host keeps them");
  }
  const odometry::BackendOutput record = driver->getOutput();
  frameCameras.snapshot(output->cameraToOutput, output->cameras);
  quilvane::Pose enuPose;
  const bool hasEnuPose = fillOutput(*output, record, toOutputPose, *gnssLocalFrame, enuPose);

  std::lock_guard<std::mutex> lock(mutex);
  if (hasEnuPose) poseHistories[PoseHistory::OUR_ENU].append(enuPose);
  output->travelledDistance = travelledDistance.total;
  output->travelledDistanceXY = travelledDistance.horizontal;
  travelledDistance.update(record.time, record.position());
  poseHistories[PoseHistory::OUR].append(output->pose);
  trimPoseHistories();
  // Shared, not copied: an output costs the same however long the histories are.
  sharePoseHistories(poseHistories, output->poseHistories);
  if (parameters.odometry.outputJsonExtras) {
    output->extraJson =
        extras.update(*output, toRows(record.velocityCovariance()), travelledDistance.total,
                      travelledDistance.horizontal, parameters.odometry.outputJsonPoseTrail);
  } else {
    output->extraJson.clear();
  }
  // What the host's callback throws stays here, so that the recording keeps every output and
  // the job's remaining steps still run.
  if (outputCallback) {
    try {
      outputCallback(output);
    } catch (const std::exception &e) {
      callbackFailed.warn("the output callback threw (reported once): %s", e.what());
    } catch (...) {
      callbackFailed.warn("the output callback threw a non-standard exception (reported once)");
    }
  }
  if (recorder) recorder->addOutput(output);
}

}  // namespace api
