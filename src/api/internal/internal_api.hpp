#ifndef QUILVANE_API_INTERNAL_INTERNAL_API_HPP
#define QUILVANE_API_INTERNAL_INTERNAL_API_HPP

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/internal/pose_history.hpp"
#include "quilvane/types.hpp"
#include "quilvane/vio.hpp"

namespace accelerated {
class Image;
}
namespace cv {
class Mat;
}
namespace odometry {
struct DebugAPI;
}
namespace views {
class DebugViewRenderer;
}

namespace api {

class Visualization;

// The engine seen by the bindings and the debug views.
class VioApi : public quilvane::Vio {
 public:
  // The same object as createVisualization, with its drawing operations.
  virtual std::shared_ptr<Visualization> createInternalVisualization(const std::string &name) = 0;
};

// One fix of a GNSS history given by the host.
struct GnssHistoryEntry {
  quilvane::WgsCoordinates coordinates;
  double time = 0.0;  // seconds
  // Position covariance in local east-north-up metres (m^2).
  quilvane::Matrix3d covariance{};
};

// The engine's internal interface; the engine's own types nest in it.
class InternalAPI : public VioApi {
 public:
  // The public camera over one of the engine's camera models (api/camera_impl.hpp).
  class CameraImpl;
  // The parameter record with the settings only the API layer uses
  // (api/internal/debug_parameters.hpp).
  struct DebugParameters;
  // The implementation of quilvane::VioOutput (api/internal/output.hpp).
  class Output;
  // The implementation of quilvane::GnssVioOutput (api/internal/gnss_output.hpp).
  class GnssOutput;

  // Record only: colour copies of the images present (either may be null), recorded with the
  // intrinsics {f, f, -1, -1} of their focal length. The fourth argument is not read.
  virtual void recordFrameImagesWithFocalLength(accelerated::Image *first,
                                                accelerated::Image *second, double t, double,
                                                double focalLength0, double focalLength1) = 0;
  // Record only, with the frames' own intrinsics.
  virtual void recordFrameImages(const quilvane::FrameIntrinsics *firstIntrinsics,
                                 const quilvane::FrameIntrinsics *secondIntrinsics,
                                 accelerated::Image *first, accelerated::Image *second,
                                 double t) = 0;
  // addGyro, where enqueueJob false only queues the sample (see runProcessingStep).
  virtual void addGyroInternal(double t, const quilvane::Vector3d &angularVelocity,
                               bool enqueueJob) = 0;
  // One processing step on the caller's thread; only without a processing worker. False only
  // when there is no odometry driver.
  virtual bool runProcessingStep() = 0;
  // One GNSS line: {"time": t, "gps" or "rtkgps": {"latitude", "longitude", "altitude",
  // "accuracy", optional "verticalAccuracy"}}.
  virtual void addGnssJson(const std::string &json) = 0;
  // addFrameMonoData that records the frame with these intrinsics; the odometry's camera keeps
  // those of the settings.
  virtual void addFrameMonoDataWithIntrinsics(double t, const quilvane::FrameIntrinsics &intrinsics,
                                              int width, int height, const std::uint8_t *pixels,
                                              quilvane::ColorFormat format, int tag) = 0;
  // count images of one size and format; cameraIndices[0] and [1] must be 0 and 1.
  virtual void addFrameGroupData(double t, int width, int height, const std::uint8_t *const *pixels,
                                 const int *cameraIndices, int count, quilvane::ColorFormat format,
                                 int tag) = 0;
  // Frames given as image handles of a kind this build cannot read: a mono frame, a stereo pair
  // and a mono frame with its intrinsics. Each throws std::invalid_argument
  // "Unsupported ColorFormat!" whatever its arguments.
  virtual void addUnsupportedFrameA(double t, int width, int height, int imageHandle,
                                    quilvane::ColorFormat format, int tag) = 0;
  virtual void addUnsupportedFrameB(double t, int width, int height, int firstImageHandle,
                                    int secondImageHandle, quilvane::ColorFormat format,
                                    int tag) = 0;
  virtual void addUnsupportedFrameC(double t, const quilvane::FrameIntrinsics &intrinsics,
                                    int width, int height, int imageHandle,
                                    quilvane::ColorFormat format, int tag) = 0;
  // A frame group of image handles this build cannot read.
  virtual void addFrameGroupUnsupported(double t, int width, int height,
                                        const int *imageHandles, const int *cameraIndices,
                                        int count, quilvane::ColorFormat format, int tag) = 0;
  // Runs the image work waiting in the engine's image-task queue, on this thread; any thread,
  // also from queuedWorkCallback. Does nothing after destroyOpenGl.
  virtual void processQueuedWork() = 0;
  // Early teardown of the image and processing side: afterwards IMU inputs are refused and
  // frames dropped, and visualisations draw nothing. Waits for a drawing in progress and for
  // the jobs queued before it. A second call does nothing.
  virtual void destroyOpenGl() = 0;
  virtual void lockBiases() = 0;
  virtual void conditionOnLastPose() = 0;
  // Replaces a history; camera poses of the EXTERNAL_CAMERA kinds are converted to IMU poses.
  virtual void setPoseHistory(PoseHistory kind, const std::vector<quilvane::Pose> &poses) = 0;
  // Replaces the GPS or RTK_GPS history; other kinds are left alone.
  virtual void setGnssHistory(PoseHistory kind, const std::vector<GnssHistoryEntry> &entries) = 0;
  virtual bool trajectoryHasData(PoseHistory kind) = 0;
  virtual void setTrajectoryEnabled(PoseHistory kind, bool enabled) = 0;
  virtual bool isTrajectoryEnabled(PoseHistory kind) = 0;
  // The debug API must outlive the engine's use of it.
  virtual void connectDebugApi(odometry::DebugAPI &debugApi) = 0;
  // Pictures of the filter covariance; they wait for the processing queue, so never call them
  // from the output callback.
  virtual void visualizeKfCorrelation(cv::Mat &out) = 0;
  virtual void visualizeCovarianceMagnitudes(cv::Mat &out) = 0;
  // A copy; empty for a kind that has none.
  virtual std::vector<quilvane::Pose> getPoseHistory(int kind) = 0;
  virtual void addExternalPose(quilvane::Pose pose) = 0;
  virtual void addExternalCameraPoseB(quilvane::Pose pose) = 0;
  virtual void addExternalCameraPoseA(quilvane::Pose pose) = 0;
  // "key value;key value", applied between two processing steps; returns once applied. A text
  // that does not parse, names an unknown key or gives a value engine building would refuse
  // throws that error (std::invalid_argument, std::runtime_error) and changes nothing; so does
  // a change of a setting the running engine is made for (useStereo, the filter's trail and map
  // sizes) and settings the frames given so far cannot be tracked with. All but the last are
  // checked on the caller's thread, without waiting for the processing; the checks against the
  // frames given so far (their sizes, their kind) run inside the job, after the jobs queued
  // before it, and their error reaches the caller in the same way, also from a worker thread.
  // Calls from several threads are applied one at a time.
  virtual void setParameterString(std::string parameters) = 0;
  virtual void setDrawMode(int drawMode) = 0;
  virtual void setDrawAuxiliaryView(bool drawAuxiliaryView) = 0;
  // Into the recording, when there is one.
  virtual void recordJsonString(const std::string &json) = 0;
  virtual void recordJson(const nlohmann::json &json) = 0;
  // Made on the first call when no frame has made it yet.
  virtual views::DebugViewRenderer &getViewRenderer() = 0;
  // Calls `use` with the renderer (made when missing) while no other thread uses or releases it,
  // and returns true; returns false without calling it once the views were released. The
  // visualisations draw through it from the host's threads.
  virtual bool useViewRenderer(const std::function<void(views::DebugViewRenderer &)> &use) {
    use(getViewRenderer());
    return true;
  }

  // Called whenever image work is queued for processQueuedWork, on the thread that queued it
  // (a frame input, a drawing visualisation or the processing thread); may be empty. Set it
  // before the first input and leave it; destroyOpenGl clears it. It may call
  // processQueuedWork, which then runs the work at once, or note that work is waiting.
  std::function<void()> queuedWorkCallback;
};

}  // namespace api

#endif
