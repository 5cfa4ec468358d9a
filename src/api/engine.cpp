#include "api/engine.hpp"

#include <sstream>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/engine_parameter_checks.hpp"
#include "api/engine_parameters.hpp"
#include "api/internal/bounded_processing_queue.hpp"
#include "api/internal/notifying_queue.hpp"
#include "api/internal/shared_pose_list.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "odometry/backend/gnss_local_frame.hpp"
#include "odometry/backend/odometry_backend.hpp"
#include "odometry/backend/odometry_driver.hpp"
#include "recorder/recorder.hpp"
#include "tracker/frames/image_plain.hpp"
#include "tracker/frames/image_pretracked.hpp"
#include "tracker/frames/image_rgbd.hpp"
#include "util/logging.hpp"
#include "views/color_frame_copier.hpp"
#include "views/debug_view_renderer.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace api {
namespace {

// The engine whose job runs on this thread, if any.
thread_local const InternalAPIImplementation *jobOfThisThread = nullptr;

}  // namespace

InternalAPIImplementation::RunningJob::RunningJob(InternalAPIImplementation &engine)
    : lock(engine.jobMutex), outer(jobOfThisThread) {
  jobOfThisThread = &engine;
}

InternalAPIImplementation::RunningJob::~RunningJob() { jobOfThisThread = outer; }

void InternalAPIImplementation::refuseInsideJob(const char *operation) const {
  if (jobOfThisThread != this) return;
  throw std::logic_error(std::string(operation) +
                         " called from the output callback: it would wait for the processing "
                         "that runs the callback");
}

InternalAPIImplementation::InternalAPIImplementation(const DebugParameters &given,
                                                     const RecordingTexts &texts)
    : parameters(finalizeEngineParameters(given)),
      toOutputPose(parameters.calibration.imuToOutput),
      gnssLocalFrame(odometry::createGnssLocalFrame()),
      frameCameras(parameters) {
  imageTaskQueue = std::make_unique<NotifyingQueue>([this] {
    // A copy, called without the lock: it may pump, and pumping may queue more work.
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> lock(queuedWorkMutex);
      callback = queuedWorkCallback;
    }
    if (callback) callback();
  });
  outputPool = std::make_unique<util::ObjectPool<Output>>(
      util::POOL_GROW_BY, util::POOL_MAX_SIZE, [] { return std::make_unique<Output>(); });
  if (!parameters.recordingOnly) {
    driver = odometry::createOdometryDriver(parameters);
    driver->connectImuUnitChecks(imuUnitChecks);
  }
  processingQueue =
      std::make_unique<util::BoundedProcessingQueue>(parameters.odometry.processingQueueSize);
  if (!parameters.recordingFolder.empty()) {
    recorder = recorder::Recorder::build(parameters.recordingFolder);
    recorder->writeCalibration(texts.calibrationJson);
    if (!texts.configurationYaml.empty()) {
      recorder->writeConfigurationYaml(texts.configurationYaml);
    }
    if (!texts.configurationJson.empty()) {
      recorder->writeConfigurationJson(texts.configurationJson);
    }
  }
}

InternalAPIImplementation::~InternalAPIImplementation() {
  // No job may run while the members it uses go.
  processingQueue.reset();
}

void InternalAPIImplementation::setParameterString(std::string text) {
  refuseInsideJob("setParameterString");
  // One change at a time, from the copy it starts from until it is applied: two calls could
  // otherwise each apply their own copy, dropping the other's change, or combine into settings
  // nobody checked. Only this call changes the algorithm settings, so its copy stays current.
  std::lock_guard<std::mutex> changing(parameterChangeMutex);
  // Every writer of the parameters holds rendererMutex (the drawing settings have no other lock).
  DebugParameters changed;
  {
    std::lock_guard<std::mutex> views(rendererMutex);
    changed = parameters;
  }
  // Applied to a copy and checked as engine building checks its parameters, on this thread so
  // that the trial odometry of the checks does not hold up processing: a bad text changes
  // nothing and its error reaches this caller.
  std::istringstream stream(text);
  changed.readFromStream(stream);
  checkAndDeriveSettings(changed);
  // The settings the running engine is made for change only here, under parameterChangeMutex:
  // they are compared without waiting for the processing.
  checkRunningSettingsKept(parameters, changed);
  processingQueue->enqueue(
      [this, &changed] {
        RunningJob job(*this);
        // Every reader of the parameters outside the jobs: the frame inputs, the driver's input
        // side, the renderer, the GNSS and pose inputs. The frames given so far may change until
        // the text is applied, so the checks against them run here, with the frame inputs held.
        std::lock_guard<std::mutex> frames(frameMutex);
        std::unique_lock<std::shared_mutex> inputs(driverMutex);
        std::lock_guard<std::mutex> views(rendererMutex);
        std::lock_guard<std::mutex> engine(mutex);
        frameCameras.checkFrameSizes(changed.tracker);
        if (acceptedFrameKind) checkFrameKindSettings(*acceptedFrameKind, changed.tracker);
        static_cast<Parameters &>(parameters) = changed;
      },
      true);
}

void InternalAPIImplementation::enqueueDriverJob(
    const char *operation, const std::function<void(odometry::OdometryDriver &)> &job) {
  refuseInsideJob(operation);
  processingQueue->enqueue(
      [this, operation, job] {
        RunningJob running(*this);
        if (driver) {
          job(*driver);
        } else {
          util::logWarn("%s ignored: the engine has no odometry", operation);
        }
      },
      false);
}

void InternalAPIImplementation::lockBiases() {
  enqueueDriverJob("lockBiases", [](odometry::OdometryDriver &d) { d.lockBiases(); });
}

void InternalAPIImplementation::conditionOnLastPose() {
  enqueueDriverJob("conditionOnLastPose",
                   [](odometry::OdometryDriver &d) { d.conditionOnLastPose(); });
}

void InternalAPIImplementation::connectDebugApi(odometry::DebugAPI &debugApi) {
  enqueueDriverJob("connectDebugApi",
                   [&debugApi](odometry::OdometryDriver &d) { d.connectDebugApi(debugApi); });
}

void InternalAPIImplementation::copyCovariance(Eigen::MatrixXd &covariance,
                                               int &firstLandmarkStateIndex) {
  refuseInsideJob("a covariance visualisation");
  processingQueue->enqueue(
      [this, &covariance, &firstLandmarkStateIndex] {
        RunningJob job(*this);
        if (!driver) throw std::logic_error("the engine has no odometry to show the state of");
        const odometry::OdometryBackend &backend = *driver->getBackend();
        covariance = backend.copyCovariance();
        firstLandmarkStateIndex = backend.getFirstLandmarkStateIndex();
      },
      true);
}

void InternalAPIImplementation::destroyOpenGl() {
  refuseInsideJob("destroyOpenGl");
  {
    std::lock_guard<std::mutex> lock(frameMutex);
    if (frameInputsTornDown) return;
    frameInputsTornDown = true;
  }
  {
    std::lock_guard<std::mutex> lock(queuedWorkMutex);
    queuedWorkCallback = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    outputPool.reset();
  }
  processingQueue->enqueue(
      [this] {
        RunningJob job(*this);
        std::unique_lock<std::shared_mutex> lock(driverMutex);
        driver.reset();
      },
      true);

  std::lock_guard<std::mutex> lock(frameMutex);
  {
    // Waits for a drawing in progress; later ones find no renderer.
    std::lock_guard<std::mutex> rendererLock(rendererMutex);
    renderer.reset();
  }
  // The image factories and their queue stay until the engine goes: the frame records of
  // outputs that the host still holds refer to the tracker images they made.
  imageTaskQueue->processAll();
}

void InternalAPIImplementation::processQueuedWork() {
  // No engine lock: the host may pump from queuedWorkCallback while a frame input that queued
  // the work holds frameMutex. The queue lives as long as the engine.
  if (!frameInputsTornDown) imageTaskQueue->processAll();
}

void InternalAPIImplementation::setDrawMode(int drawMode) {
  std::lock_guard<std::mutex> lock(rendererMutex);
  parameters.drawMode = drawMode;
}

void InternalAPIImplementation::setDrawAuxiliaryView(bool drawAuxiliaryView) {
  std::lock_guard<std::mutex> lock(rendererMutex);
  parameters.drawAuxiliaryView = drawAuxiliaryView;
}

void InternalAPIImplementation::recordJsonString(const std::string &json) {
  if (recorder) recorder->addJsonString(json);
}

void InternalAPIImplementation::recordJson(const nlohmann::json &json) {
  if (recorder) recorder->addJson(json);
}

std::vector<quilvane::Pose> InternalAPIImplementation::getPoseHistory(int kind) {
  refuseInsideJob("getPoseHistory");
  std::lock_guard<std::mutex> lock(mutex);
  const auto found = poseHistories.find(static_cast<PoseHistory>(kind));
  if (found == poseHistories.end()) return {};
  const SharedPoseList &poses = found->second.poses();
  return {poses.begin(), poses.end()};
}

}  // namespace api
