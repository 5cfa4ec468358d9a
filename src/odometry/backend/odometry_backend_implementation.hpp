#ifndef QUILVANE_ODOMETRY_BACKEND_ODOMETRY_BACKEND_IMPLEMENTATION_HPP
#define QUILVANE_ODOMETRY_BACKEND_ODOMETRY_BACKEND_IMPLEMENTATION_HPP

// The back end's fields, shared by its source files; other code uses the OdometryBackend
// interface only.

#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "commandline/parameters.hpp"
#include "odometry/backend/backend_context.hpp"
#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/debug_point_cloud.hpp"
#include "odometry/backend/diagnostics/camera_motion_check.hpp"
#include "odometry/backend/diagnostics/init_runaway_check.hpp"
#include "odometry/backend/odometry_backend.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/backend/tracking_status_monitor.hpp"
#include "odometry/backend/visual_inertial_stretch.hpp"
#include "odometry/filter/camera_poses.hpp"
#include "odometry/filter/debug_api.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "odometry/filter/factored_jacobian.hpp"
#include "odometry/filter/imu_reading_screen.hpp"
#include "odometry/filter/imu_stationarity_detector.hpp"
#include "odometry/filter/jump_filter.hpp"
#include "odometry/filter/track_triangulation.hpp"
#include "tracker/tracker.hpp"
#include "util/logging.hpp"

namespace odometry {

class GnssFusion;
class TrackingStatusMonitor;

class OdometryBackendImplementation final : public OdometryBackend {
 public:
  explicit OdometryBackendImplementation(std::unique_ptr<BackendContext> context);
  ~OdometryBackendImplementation() override;

  void lockBiases() override;
  void conditionOnLastPose() override;
  OdometryBackend *getBackend() override { return this; }
  void connectDebugApi(DebugAPI &api) override;
  void connectImuUnitChecks(ImuUnitChecks &checks) override;
  std::string statusString() const override;
  int processSample(const SyncedSample &sample, BackendOutput &output) override;
  void buildOutput(double t, BackendOutput &output, bool interpolate) override;
  void setInitialPose(const Eigen::Vector3d &position, const Eigen::Vector4d &orientation) override;
  bool getTime(double &t) const override;
  double getImuToCameraTimeShift() const override;
  Eigen::Vector3d getLastTrackedPosition() const override { return lastTrackedPosition; }
  Eigen::Vector4d getOrientation() const override;
  Eigen::MatrixXd copyCovariance() const override;
  int getFirstLandmarkStateIndex() const override;
  bool estimateRanAwayInInit() const override { return initRunaway.ranAway(); }
  const BackendContext &getContext() const override { return *context; }

  // Gives the context away to the back end that replaces this one.
  std::unique_ptr<BackendContext> takeContext() { return std::move(context); }

 private:
  // Per-sample processing.
  // False (with one warning) while the sample cannot start the filter.
  bool startFilter(const SyncedSample &sample);
  // Starts the filter from the velocity and tilt of the last second's tracks and IMU readings,
  // where they fix them; returns whether it did.
  bool seedFromStretch(const VisualInertialStretch::Solution &stretch);
  // What the filter's velocity and tilt started from.
  enum class StartSeed { ACCELEROMETER, REST, TRUSTED_MOTION, STRETCH };
  // Seeds a filter being started, a mono one from the first that holds of a recent rest, the
  // state trusted before a loss and the stretch record; else its tilt from the accelerometer.
  StartSeed startSeedOf(const VisualInertialStretch::Solution &stretch, const SyncedSample &sample);
  // The readings of the sample that the filter takes: those given, less the ones set aside.
  void screenReadings(const SyncedSample &sample);
  void applyImuUpdates();
  void reportImuSample(double t) const;
  void processFrame(const SyncedSample &sample, BackendOutput &output);
  // Runs the tracker of one camera on the frame and collects its features.
  void runTracker(int cameraIndex, tracker::Tracker &tracker, const SyncedSample &sample);
  // Where the tracker of a camera leaves its output.
  tracker::TrackerOutput &trackerOutputOf(int cameraIndex);
  // Visual stationarity of a camera-0 frame, and its zero-velocity updates.
  bool applyVisualStationarity();
  void copyTrackerOutputToVisualization(SyncedFrame &frame);
  void storeVisualizationExtras(SyncedFrame &frame, BackendOutput &output);
  void rebuildFeaturePoints(const SyncedFrame &frame);
  void fillPointCloud(BackendOutput &output) const;
  void applyJumpFilter(BackendOutput &output, bool movingAndDue);

  // The visual update of one frame and its parts.
  // One line for each loss, in the words of its cause.
  void warnOfLoss(double t, LossCause cause, double velocityDeviation);
  // An estimate that ran away, with what the session saw before it.
  void warnOfRunaway(double t, LossCause cause, double velocityDeviation);
  // The failed visual updates of the fail window, and among them a camera that saw too little.
  void warnOfVisualLoss(double t, double velocityDeviation);
  void warnOfTooFewTracks(double t, double velocityDeviation);
  void warnOfBlindPause(double t, double velocityDeviation);
  void warnOfWrongSetup(double t);
  // One line where the estimate is found to have run away in INIT.
  void warnOfRunawayInInit(double t, double velocityDeviation);
  // The filter's velocity in the IMU's frame now (m/s).
  Eigen::Vector3d velocityInRig() const;
  // The rays of the newest frame's tracks in the first camera, by track id.
  std::vector<std::pair<int, Eigen::Vector3d>> newestRays() const;
  // Whether the filter's velocity is further from the one `stretch` fixes than both
  // uncertainties allow; none where it fixes none.
  enum class StretchVerdict { NONE, NEAR, FAR };
  StretchVerdict judgeVelocityByStretch(const VisualInertialStretch::Solution &stretch,
                                        double velocityDeviation) const;
  void fitGravity(double t);
  // The filter's up, in the rig's frame.
  Eigen::Vector3d upInRig() const;
  void visualUpdate(const SyncedSample &sample, const std::vector<tracker::Feature> &features,
                    const std::vector<int> &featureCameras, BackendOutput &output, bool updateDue,
                    bool visuallyStationary);
  void recordObservations(const SyncedFrame &frame, const std::vector<tracker::Feature> &features,
                          const std::vector<int> &featureCameras);
  void orderCandidates(const std::vector<tracker::Feature> &features,
                       const std::vector<int> &featureCameras);
  float trackScore(int trackId, int camera) const;

  // Output building.
  void interpolatePose(double t, BackendOutput &output) const;

  void reportPointCloud(const SyncedFrame &frame, bool fromFeaturePoints);
  DebugAPI::Receiver *receiver() const;
  // The image of a camera among a frame's images: its further image for cameras from 2 on,
  // otherwise (and when it has none) the first image.
  static const std::shared_ptr<tracker::TrackerImage> &cameraImage(const SyncedFrame &frame,
                                                                   int cameraIndex);
  // Stereo processing needs the setting, camera 0 and the second image.
  bool isStereoFrame(const SyncedFrame &frame) const;

  std::unique_ptr<BackendContext> context;
  const Parameters *parameters;
  std::unique_ptr<EKF> filter;
  // Shared by all trackers, which keep its address.
  int nextFeatureId = 1;
  // Side-camera trackers keep references to their own parameter copies.
  std::vector<std::unique_ptr<Parameters>> sideCameraParameters;
  std::map<int, std::unique_ptr<tracker::Tracker>> trackers;
  // Only with useGnss.
  std::unique_ptr<GnssFusion> gnssFusion;
  std::unique_ptr<TrackingStatusMonitor> trackingStatus;
  InitRunawayCheck initRunaway;
  StartSeed startSeed = StartSeed::ACCELEROMETER;
  // Whether a mono filter started again at zero velocity, from the accelerometer alone.
  bool restartedUnseeded = false;
  // The last stretch that judged the filter's velocity, and whether it put it far off.
  VisualInertialStretch::Solution judgingStretch;
  bool farByLastStretch = false;
  CameraMotionCheck cameraMotion;
  ImuStationarityDetector imuStationarity;
  ImuReadingScreen readingScreen;
  // The readings of the sample being processed that the filter takes.
  ImuReadingScreen::Screened taken;
  JumpFilter jumpFilter;
  Triangulator triangulator;
  std::vector<int> previousUpdateTracks;
  EkfStateIndex stateIndex;
  // The output filter's settings: a trail of one pose.
  Parameters outputParameters;
  // Without a mapping module the outputs need no map correction, but while one is asked for
  // (useSlam) its correction never becomes ready: output trails are then blank and point
  // clouds empty.
  const bool slamCorrectionReady;
  std::unique_ptr<EKF> outputFilter;
  EKF::Vector20d coreState;
  EKF::Matrix20d coreCovariance;
  util::ObjectPool<std::vector<double>> trailTimesPool;
  util::ObjectPool<Eigen::VectorXd> fullStatePool;
  // Camera-1 coordinates to camera-0 coordinates.
  Eigen::Matrix4d secondToFirstCamera;
  int visualStationaryFrames = 0;
  bool filterStarted = false;
  double filterStartTime = 0.0;
  // When the stretch of the mono camera's frames is next fitted for gravity's size.
  double nextGravityFitTime = -std::numeric_limits<double>::infinity();
  util::OnceWarning notStartedWarning;
  bool initialPosePending = false;
  Eigen::Vector3d lastTrackedPosition = Eigen::Vector3d::Zero();
  Eigen::Vector4d initialOrientation = Eigen::Vector4d(1.0, 0.0, 0.0, 0.0);
  std::vector<FeaturePoint> featurePoints;
  // The median distance of the last visual update's points from the rig (m); 0 without any.
  double sceneDepth = 0.0;
  std::mt19937 *rng;

  tracker::TrackerOutput sideTrackerOutput;
  tracker::TrackerOutput primaryTrackerOutput;

  // Working storage of one processSample call, kept for its capacity.
  std::vector<tracker::Feature> frameFeatures;
  std::vector<int> frameFeatureCameras;
  std::vector<int> trailFrames;
  PoseObservations poseObservations;
  // Visual update.
  std::vector<int> currentUpdateTracks;
  std::vector<int> candidates;
  std::map<int, int> landmarkMap;
  std::vector<int> scores;
  // The median track score of the frame's candidates; -1 without candidates or scoring.
  float orderScoreThreshold = -1.0f;
  std::vector<Eigen::Vector2d> observationCoordinates;
  std::vector<Eigen::Vector2d> observationVelocities;
  std::map<int, EkfStateIndex::TrackHistory> trackHistories;
  TriangulationOutput triangulation;
  // Single mode: the track's measurement; batch mode: the accumulated batch.
  Eigen::VectorXd singleZ;
  Eigen::MatrixXd singleH;
  Eigen::VectorXd singleHx;
  // Batch mode: the current track's measurement.
  Eigen::VectorXd trackZ;
  Eigen::MatrixXd trackH;
  Eigen::VectorXd trackHx;
  // The current track's H in factored form, from which the filter makes H P at less cost.
  FactoredJacobian trackFactors;
  // The leading rows of the batch, as the filter takes them.
  Eigen::VectorXd batchZ;
  Eigen::MatrixXd batchH;
  Eigen::VectorXd batchHx;

  DebugPointCloud debugPointCloud;
};

}  // namespace odometry

#endif
