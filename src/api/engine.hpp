#ifndef QUILVANE_API_ENGINE_HPP
#define QUILVANE_API_ENGINE_HPP

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "api/frame_cameras.hpp"
#include "api/frame_kind.hpp"
#include "api/internal/debug_parameters.hpp"
#include "api/internal/internal_api.hpp"
#include "api/internal/output.hpp"
#include "api/internal/output_json.hpp"
#include "api/internal/pose_history.hpp"
#include "api/internal/pose_history_log.hpp"
#include "api/output_production.hpp"
#include "image-arrays/image.hpp"
#include "odometry/backend/diagnostics/imu_unit_checks.hpp"
#include "tracker/types/feature.hpp"
#include "util/allocator.hpp"
#include "util/logging.hpp"

namespace accelerated {
namespace cpu {
namespace operations {
class Factory;
}
}  // namespace cpu
}  // namespace accelerated
namespace odometry {
class GnssLocalFrame;
class OdometryDriver;
}  // namespace odometry
namespace recorder {
class Recorder;
}
namespace tracker {
class Camera;
class PretrackedImageFactory;
class RgbdImageFactory;
class TrackerImageFactory;
}  // namespace tracker
namespace util {
class BoundedProcessingQueue;
}
namespace views {
class ColorFrameCopier;
class DebugViewRenderer;
struct FrameVisualizationData;
}  // namespace views

namespace api {

class NotifyingQueue;

// The texts a recording keeps copies of: "calibration.json" always, "vio_config.yaml" and
// "configuration.json" when given.
struct RecordingTexts {
  std::string calibrationJson;
  std::string configurationYaml;
  std::string configurationJson;
};

// The warnings of the IMU input of one kind of sample: once for samples that are not finite,
// once for readings beyond any IMU's range.
struct ImuInputWarnings {
  util::OnceWarning nonFinite;
  util::OnceWarning beyondRange;
};

// The engine behind quilvane::Vio: the odometry driver, the processing queue that runs it, the
// image side that turns frames into tracker images, output production and the recorder.
//
// Threads. Inputs come from any host thread. IMU samples go into the driver's synchroniser and
// every gyroscope sample enqueues one processing job, which runs on the worker "vioProcQueue"
// (or inside addGyro when processingQueueSize is 0) and delivers the outputs to the callback.
// Jobs never overlap, also without a worker (jobMutex). Frame inputs run on the caller's thread
// and are serialised among themselves (the tracker image factories and the recorder's videos
// take one frame at a time). The engine mutex guards the output callback, the output pool, the
// pose histories and output building.
//
// Locks are taken in this order, never the other way round: parameterChangeMutex, jobMutex,
// frameMutex, driverMutex, rendererMutex, the engine mutex. The image-task queue's own lock
// comes after frameMutex and rendererMutex, and its tasks take no lock of the engine.
//
// Caller input that cannot be used (bad formats, sizes, indices, tags, texts) is refused with an
// exception before anything of it is recorded or processed.
class InternalAPIImplementation final : public InternalAPI {
 public:
  // Writes `texts` into the recording folder once the engine exists, so that a failing build
  // leaves the folder untouched. Throws what building the driver or the recorder throws.
  InternalAPIImplementation(const DebugParameters &parameters, const RecordingTexts &texts);
  // Stops the processing queue first (a running job finishes, waiting ones are dropped), then
  // releases the recorder (which writes every queued line), the driver and the rest.
  ~InternalAPIImplementation() override;

  // The engine's own parameters (finalised, scaled and changed by setParameterString).
  const DebugParameters &getParameters() const { return parameters; }

  void setOutputCallback(
      const std::function<void(std::shared_ptr<const quilvane::VioOutput>)> &callback) override;
  void addAcc(double t, const quilvane::Vector3d &acceleration) override;
  void addGyro(double t, const quilvane::Vector3d &angularVelocity) override;
  void addGnss(double t, const quilvane::WgsCoordinates &coordinates,
               const quilvane::Matrix3d &covariance) override;
  void addFrameMonoData(double t, int width, int height, const std::uint8_t *pixels,
                        quilvane::ColorFormat format, int tag) override;
  void addFrameMonoFeatures(double t, int width, int height,
                            const quilvane::MonocularFeature *features, std::size_t count,
                            int tag) override;
  void addFrameStereoData(double t, int width, int height, const std::uint8_t *left,
                          const std::uint8_t *right, quilvane::ColorFormat format,
                          int tag) override;
  void addFrameMonoFeaturesDepth(double t, int width, int height,
                                 const quilvane::MonocularFeature *features, std::size_t count,
                                 const std::uint8_t *depth, double depthScale,
                                 quilvane::ColorFormat depthFormat, int tag) override;
  void addFrameRgbd(double t, int width, int height, const std::uint8_t *color,
                    const std::uint8_t *depth, quilvane::ColorFormat colorFormat,
                    quilvane::ColorFormat depthFormat, double depthScale, int tag) override;
  void addTrigger(double t, int tag) override;
  std::shared_ptr<quilvane::Visualization> createVisualization(const std::string &name) override;
  std::shared_ptr<Visualization> createInternalVisualization(const std::string &name) override;

  void recordFrameImagesWithFocalLength(accelerated::Image *first, accelerated::Image *second,
                                        double t, double, double focalLength0,
                                        double focalLength1) override;
  void recordFrameImages(const quilvane::FrameIntrinsics *firstIntrinsics,
                         const quilvane::FrameIntrinsics *secondIntrinsics,
                         accelerated::Image *first, accelerated::Image *second, double t) override;
  void addGyroInternal(double t, const quilvane::Vector3d &angularVelocity,
                       bool enqueueJob) override;
  bool runProcessingStep() override;
  void addGnssJson(const std::string &json) override;
  void addFrameMonoDataWithIntrinsics(double t, const quilvane::FrameIntrinsics &intrinsics,
                                      int width, int height, const std::uint8_t *pixels,
                                      quilvane::ColorFormat format, int tag) override;
  void addFrameGroupData(double t, int width, int height, const std::uint8_t *const *pixels,
                         const int *cameraIndices, int count, quilvane::ColorFormat format,
                         int tag) override;
  void addUnsupportedFrameA(double t, int width, int height, int imageHandle,
                            quilvane::ColorFormat format, int tag) override;
  void addUnsupportedFrameB(double t, int width, int height, int firstImageHandle,
                            int secondImageHandle, quilvane::ColorFormat format, int tag) override;
  void addUnsupportedFrameC(double t, const quilvane::FrameIntrinsics &intrinsics, int width,
                            int height, int imageHandle, quilvane::ColorFormat format,
                            int tag) override;
  void addFrameGroupUnsupported(double t, int width, int height, const int *imageHandles,
                                const int *cameraIndices, int count, quilvane::ColorFormat format,
                                int tag) override;
  void processQueuedWork() override;
  void destroyOpenGl() override;
  void lockBiases() override;
  void conditionOnLastPose() override;
  void setPoseHistory(PoseHistory kind, const std::vector<quilvane::Pose> &poses) override;
  void setGnssHistory(PoseHistory kind, const std::vector<GnssHistoryEntry> &entries) override;
  bool trajectoryHasData(PoseHistory kind) override;
  void setTrajectoryEnabled(PoseHistory kind, bool enabled) override;
  bool isTrajectoryEnabled(PoseHistory kind) override;
  void connectDebugApi(odometry::DebugAPI &debugApi) override;
  void visualizeKfCorrelation(cv::Mat &out) override;
  void visualizeCovarianceMagnitudes(cv::Mat &out) override;
  std::vector<quilvane::Pose> getPoseHistory(int kind) override;
  void addExternalPose(quilvane::Pose pose) override;
  void addExternalCameraPoseB(quilvane::Pose pose) override;
  void addExternalCameraPoseA(quilvane::Pose pose) override;
  void setParameterString(std::string parameters) override;
  void setDrawMode(int drawMode) override;
  void setDrawAuxiliaryView(bool drawAuxiliaryView) override;
  void recordJsonString(const std::string &json) override;
  void recordJson(const nlohmann::json &json) override;
  // Made on first use; std::logic_error once destroyOpenGl has released the views. The
  // reference is for a thread that neither feeds frames nor draws at the same time.
  views::DebugViewRenderer &getViewRenderer() override;
  bool useViewRenderer(const std::function<void(views::DebugViewRenderer &)> &use) override;

 private:
  // Held by a job for as long as it runs; marks the thread as running a job of this engine.
  class RunningJob {
   public:
    explicit RunningJob(InternalAPIImplementation &engine);
    ~RunningJob();
    RunningJob(const RunningJob &) = delete;
    RunningJob &operator=(const RunningJob &) = delete;

   private:
    std::lock_guard<std::mutex> lock;
    const InternalAPIImplementation *const outer;
  };
  // std::logic_error naming the operation when called from inside a job of this engine (from
  // the output callback): it would wait for that job, or for the lock the job holds, forever.
  void refuseInsideJob(const char *operation) const;

  // Processing (engine_processing.cpp).
  void processingJob();
  void produceOutput();
  // A copy of the filter covariance and its first landmark index, taken between two processing
  // steps; waits for the processing queue. std::logic_error without odometry.
  void copyCovariance(Eigen::MatrixXd &covariance, int &firstLandmarkStateIndex);
  // Runs `job` on the driver between two processing steps without waiting for it; without a
  // driver (recording only, or after destroyOpenGl) the operation only warns.
  void enqueueDriverJob(const char *operation,
                        const std::function<void(odometry::OdometryDriver &)> &job);
  // Runs `use` on the driver under the driver lock and returns true; false (with one warning)
  // when the driver is gone.
  bool withDriver(const std::function<void(odometry::OdometryDriver &)> &use);
  void warnAfterTeardown(const char *input);

  // Frames (engine_frames.cpp); the caller holds frameMutex.
  bool frameInputsClosed(const char *warning) const;
  // Refuses a frame of another kind than the frames accepted before it.
  void checkFrameKind(const FrameKind &kind) const;
  // Hands the frame to the driver; the first frame handed over fixes the engine's frame kind.
  void handOverFrame(const FrameKind &kind,
                     const std::function<void(odometry::OdometryDriver &)> &add);
  void initializeImageFactories(bool makeTrackerImageFactory);
  // A pooled RGBA copy for the debug views, made outside the pool while the pool is all held.
  std::shared_ptr<accelerated::Image> copyAsColorFrame(accelerated::Image &image);
  // The camera model of camera 0 or 1 for its frames of this size, from the camera settings;
  // not kept yet (FrameCameras::keep).
  std::shared_ptr<const tracker::Camera> resolveCamera(int cameraIndex, int width, int height);
  // Checks a frame of camera 0 alone and makes its camera, null when frames are only recorded;
  // keeps nothing (FrameCameras::keep).
  std::shared_ptr<const tracker::Camera> checkFirstCameraFrame(int width, int height);
  // Refuses, before the frame changes anything, pixels the odometry's plain tracker images
  // refuse: another colour format than the first frame's. Frames only recorded pass.
  void checkTrackerFrame(const accelerated::Image &frame);
  bool recordingFrames() const;
  // The frame's intrinsics are only recorded with it.
  void processFrame(accelerated::Image &image, int tag, double t,
                    const quilvane::FrameIntrinsics &intrinsics);
  struct FurtherImage {
    int cameraIndex;
    accelerated::Image *image;
  };
  void processFrameStereo(accelerated::Image &first, accelerated::Image &second,
                          const std::vector<FurtherImage> &further, int tag, double t);
  // The images (either may be null; a second one needs a first one) into the recorder, as RGBA.
  // std::invalid_argument, before anything is recorded, for images that are not 1, 3 or 4
  // channels of 8-bit data.
  void recordFrames(const quilvane::FrameIntrinsics &firstIntrinsics,
                    const quilvane::FrameIntrinsics &secondIntrinsics, accelerated::Image *first,
                    accelerated::Image *second, double t);

  // Debug views (engine_views.cpp): the renderer, made on first use, and the records of what
  // the odometry did with a frame, made only while the "VIDEO" visualisation is on. The caller
  // of viewRenderer holds rendererMutex; a renderer made there serves frames of width x height;
  // std::logic_error after teardown.
  views::DebugViewRenderer &viewRenderer(int width, int height);
  // For a frame of width x height; a null picture gives a record without one.
  std::unique_ptr<views::FrameVisualizationData> prepareFrameRecord(
      int width, int height, std::shared_ptr<accelerated::Image> picture);
  std::unique_ptr<views::FrameVisualizationData> prepareStereoFrameRecord(
      int width, int height, std::shared_ptr<accelerated::Image> first,
      std::shared_ptr<accelerated::Image> second);
  // The first `count` of `features` are the frame's.
  std::unique_ptr<views::FrameVisualizationData> prepareDepthFrameRecord(
      int width, int height, const std::vector<tracker::Feature> &features, std::size_t count,
      const cv::Mat &depth, double depthScale);
  // Bounds the pose histories; the caller holds the engine mutex.
  void trimPoseHistories();
  // The renderer, made at width x height when missing; the caller holds rendererMutex. Null
  // after teardown.
  views::DebugViewRenderer *rendererLocked(int width, int height);

  // GNSS fixes (engine_inputs.cpp): the fix in local east-north-up metres, or nothing for a fix
  // that is dropped (with a warning); then the recording, fusion and history of a fix that was
  // not dropped.
  std::optional<Eigen::Vector3d> localGnssPosition(double t,
                                                   const quilvane::WgsCoordinates &coordinates,
                                                   const quilvane::Matrix3d &covariance);
  void takeGnss(double t, const quilvane::WgsCoordinates &coordinates,
                const quilvane::Matrix3d &covariance, const Eigen::Vector3d &local);

  // Pose histories (engine_inputs.cpp).
  void appendPose(PoseHistory kind, const quilvane::Pose &pose);
  // The caller holds the engine mutex, which keeps setParameterString from changing the
  // calibration meanwhile.
  quilvane::Pose cameraPoseAsImuPose(quilvane::Pose pose) const;

  OutputJsonExtras extras;
  std::atomic<bool> videoVisualizationEnabled{false};
  DebugParameters parameters;
  const OutputPoseConverter toOutputPose;
  PoseHistoryLogs poseHistories;
  TravelledDistance travelledDistance;
  std::unique_ptr<odometry::GnssLocalFrame> gnssLocalFrame;
  std::mutex mutex;
  std::mutex jobMutex;
  // Held by setParameterString from its copy of the parameters until the job applies it.
  std::mutex parameterChangeMutex;
  // Guards our clearing of queuedWorkCallback against the threads that enqueue image work.
  std::mutex queuedWorkMutex;

  // The image side, made by the first frames that need it and kept until the engine goes.
  // frameMutex serialises the frame inputs, the host's pumping of the image-task queue and
  // destroyOpenGl, after which the frame inputs are closed.
  std::mutex frameMutex;
  // Set once, under frameMutex, by destroyOpenGl; also read without it.
  std::atomic<bool> frameInputsTornDown{false};
  FrameCameras frameCameras;
  std::optional<FrameKind> acceptedFrameKind;
  std::unique_ptr<NotifyingQueue> imageTaskQueue;
  std::unique_ptr<accelerated::Image::Factory> imageFactory;
  std::unique_ptr<accelerated::cpu::operations::Factory> operationsFactory;
  std::unique_ptr<views::ColorFrameCopier> colorFrameCopier;
  // The RGBA pixels of the frames being recorded.
  cv::Mat recordedFrames[2];
  std::unique_ptr<tracker::TrackerImageFactory> trackerImageFactory;
  std::unique_ptr<tracker::PretrackedImageFactory> pretrackedImageFactory;
  std::unique_ptr<tracker::RgbdImageFactory> rgbdImageFactory;
  // Made by the frame inputs or by the host's visualisations, whichever comes first. The
  // renderer keeps no lock of its own: every use of it (preparing frames, drawing, its settings,
  // the drawing settings in `parameters`) and its release hold rendererMutex.
  std::mutex rendererMutex;
  std::unique_ptr<views::DebugViewRenderer> renderer;
  std::vector<tracker::Feature> externalFeatures;

  std::unique_ptr<util::ObjectPool<Output>> outputPool;
  // A callback that throws loses nothing: its output is recorded and processing goes on.
  util::OnceWarning callbackFailed;
  // Fed by the IMU inputs and by the driver, which keeps its address.
  odometry::ImuUnitChecks imuUnitChecks;
  // Input threads hand samples to the driver under a shared lock; its release takes it whole.
  std::shared_mutex driverMutex;
  std::unique_ptr<odometry::OdometryDriver> driver;
  util::OnceWarning inputAfterTeardown;
  ImuInputWarnings accelerometerWarnings;
  ImuInputWarnings gyroscopeWarnings;
  util::OnceWarning nonFiniteGnssTime;
  util::OnceWarning nonFiniteTriggerTime;
  std::unique_ptr<util::BoundedProcessingQueue> processingQueue;
  std::unique_ptr<recorder::Recorder> recorder;
  std::function<void(std::shared_ptr<const quilvane::VioOutput>)> outputCallback;
};

}  // namespace api

#endif
