#ifndef QUILVANE_ODOMETRY_FILTER_EKF_HPP
#define QUILVANE_ODOMETRY_FILTER_EKF_HPP

#include <memory>
#include <string>

#include <Eigen/Core>

struct Parameters;

namespace odometry {

struct FactoredJacobian;

// The extended Kalman filter of the odometry.
//
// State layout, dim = 20 + 7 T + 3 L entries (T = cameraTrailLength, L = hybridMapSize):
//   0-2 position (world, m)            3-5 velocity (world, m/s)
//   6-9 orientation quaternion (w, x, y, z), Hamilton, rotating world vectors into the IMU frame
//   10-12 additive gyroscope bias      13-15 additive accelerometer bias
//   16-18 per-axis accelerometer scale 19 IMU-to-camera time shift (s)
//   20 + 7i: trail pose i (position, then quaternion), i = 0 the newest
//   20 + 7T + 3j: landmark j (world position)
// The world frame has z up and gravity (0, 0, -gravity). Corrected readings are
// gyro - bias and scale * acc - bias (element-wise).
//
// Every covariance (state, process noise, measurement noise) is stored multiplied
// by noiseScale^2. Matrices are column-major. A trail index of -1 means the current pose.
//
// The filter keeps a reference to the parameter record it was built from; the
// record must outlive it. One thread at a time; no locks.
class EKF {
 public:
  using Vector20d = Eigen::Matrix<double, 20, 1>;
  using Matrix20d = Eigen::Matrix<double, 20, 20>;

  // Outcomes of testUpdate.
  static constexpr int UPDATE_ACCEPTED = 0;
  static constexpr int RMSE_TEST_FAILED = 2;
  static constexpr int CHI_SQUARE_TEST_FAILED = 3;

  // Throws std::invalid_argument for settings the filter cannot work with.
  static std::unique_ptr<EKF> build(const Parameters &parameters);

  // A deep copy that refers to the same parameter record.
  virtual std::unique_ptr<EKF> clone() const = 0;
  virtual ~EKF();

  // Orientation from the direction of gravity seen by a resting accelerometer.
  virtual void initializeOrientation(const Eigen::Vector3d &acc) = 0;
  // Propagates from the previous sample time to t. The first sample only sets the
  // clock; samples older than the previous one and non-finite samples are ignored. A
  // propagation that would make the state or covariance non-finite is refused (the clock
  // stays where it was) with a warning, written once per filter.
  virtual void predict(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc, double t) = 0;
  // As predict, with readings that stand in for ones no motion of the rig gave (a knock, a
  // glitch, a sensor beyond its range): over this step alone each axis of the gyroscope's reading
  // is uncertain by a further variance gyroVariance ((rad/s)^2) and each of the accelerometer's
  // by accVariance ((m/s^2)^2), in the units of the readings, as the filter holds their own noise
  // (noiseProcessGyro and noiseProcessAcc times noiseScale). std::invalid_argument for a variance
  // that is negative or not finite.
  virtual void predictUncertain(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc, double t,
                                double gyroVariance, double accVariance) = 0;

  virtual Eigen::Vector3d getPosition() const = 0;
  virtual Eigen::Vector3d getVelocity() const = 0;
  virtual Eigen::Vector4d getOrientation() const = 0;
  virtual Eigen::Vector3d getGyroBias() const = 0;
  virtual Eigen::Vector3d getAccBias() const = 0;
  virtual Eigen::Vector3d getAccTransform() const = 0;
  virtual int getPoseTrailLength() const = 0;
  // Index -1 .. T-1; std::out_of_range otherwise.
  virtual Eigen::Vector3d getPoseTrailPosition(int i) const = 0;
  virtual Eigen::Vector4d getPoseTrailOrientation(int i) const = 0;
  // Index -1 (the filter time, fatal before the first sample) .. valid trail poses - 1.
  virtual double getPoseTrailTime(int i) const = 0;
  virtual double getSpeed() const = 0;
  virtual double getHorizontalSpeed() const = 0;

  // Pseudo-measurements. Noise r is a variance in unscaled units; a negative r throws
  // std::invalid_argument.
  virtual void updateZupt(double r) = 0;
  virtual void updateDecayingZupt() = 0;
  virtual void updateRotationZupt(const Eigen::Vector3d &gyro, double r) = 0;
  virtual void updatePseudoVelocity(double targetSpeed, double r) = 0;
  virtual void updatePosition(const Eigen::Vector3d &p, double r) = 0;
  virtual void updateZeroAltitude(double r) = 0;
  virtual void updateOrientation(const Eigen::Vector4d &q, double r) = 0;

  virtual void getCoreStateAndCovariance(Vector20d &x, Matrix20d &P) const = 0;
  // Also empties the trail bookkeeping (the trail poses stay in the state).
  virtual void setCoreStateAndCovariance(const Vector20d &x, const Matrix20d &P) = 0;
  virtual double getImuToCameraTimeShift() const = 0;

  // Translates the current and every trail position so that the current one becomes p.
  // A non-finite p, or one that would overflow a position, is refused with a warning and
  // changes nothing.
  virtual void shiftPosition(const Eigen::Vector3d &p) = 0;
  // Moves the whole estimate rigidly so that pose i (-1 = current) becomes (p, q), q taken
  // normalised; std::out_of_range for other indices. A non-finite pose, a zero q, or a pose
  // that would make the state or covariance non-finite is refused with a warning.
  virtual void alignToPose(const Eigen::Vector3d &p, const Eigen::Vector4d &q, int i) = 0;

  // Would the measurement z (predicted h, Jacobian H over the leading H.cols()
  // entries, noise standard deviation r) pass the RMS and chi-square tests? A negative
  // rmseThreshold or r disables that test; a non-finite innovation or statistic fails.
  // Changes nothing but the workspaces.
  virtual int testUpdate(const Eigen::MatrixXd &H, const Eigen::VectorXd &h,
                         const Eigen::VectorXd &z, double r, double rmseThreshold) = 0;
  // Kalman update with innovation z - h, noise standard deviation r. Non-finite input
  // is refused with a warning and changes nothing; shapes that do not fit the state
  // throw std::invalid_argument.
  virtual void update(const Eigen::MatrixXd &H, const Eigen::VectorXd &h, const Eigen::VectorXd &z,
                      double r) = 0;
  // testUpdate with noise testR, and for a measurement that passes, update with noise r: the
  // same numbers as the two calls, with the product H P made once. Returns the test's outcome.
  virtual int testAndUpdate(const Eigen::MatrixXd &H, const Eigen::VectorXd &h,
                            const Eigen::VectorXd &z, double testR, double rmseThreshold,
                            double r) = 0;
  // testUpdate and testAndUpdate of an H also given in factored form (H = D + B C, the form
  // must describe H), from which H P is made at a fraction of the cost: the same outcomes
  // and, to rounding, the same numbers. std::invalid_argument for factors that do not fit H.
  virtual int testUpdate(const FactoredJacobian &factors, const Eigen::MatrixXd &H,
                         const Eigen::VectorXd &h, const Eigen::VectorXd &z, double r,
                         double rmseThreshold) = 0;
  virtual int testAndUpdate(const FactoredJacobian &factors, const Eigen::MatrixXd &H,
                            const Eigen::VectorXd &h, const Eigen::VectorXd &z, double testR,
                            double rmseThreshold, double r) = 0;

  // Makes the current pose trail pose 0 and moves trail poses 0 .. i-1 one slot older,
  // dropping trail pose i (-1 stands for the oldest, T-1); std::out_of_range for other
  // indices, before any change. The new trail pose is tied to the current one by a
  // Kalman update, so it shares its uncertainty and correlations. Fatal before the
  // first sample, which gives the trail pose its time.
  virtual void augmentPoseTrail(int i) = 0;
  // Removes trail pose 0 and moves the older ones one slot newer, emptying the oldest
  // slot. Does nothing while no trail pose is valid.
  virtual void dropNewestTrailPose() = 0;

  // Index 0 .. L-1 (std::out_of_range otherwise).
  virtual Eigen::Vector3d getLandmarkPosition(int j) const = 0;
  // Decouples landmark j and gives it position p with a large variance. A non-finite p is
  // refused with a warning.
  virtual void resetLandmark(int j, const Eigen::Vector3d &p) = 0;
  // -1 for j = -1.
  virtual int getLandmarkStateIndex(int j) const = 0;
  // Conditions every other entry on the oldest trail pose (its covariance block is
  // replaced by 1e6 I and its correlations removed); the state is unchanged. Skipped with
  // a warning when there is no trail or its block cannot be inverted.
  virtual void conditionOnLastPose() = 0;

  // Forgets the variance and every correlation of the biases and the accelerometer scale.
  virtual void lockBiases() = 0;
  virtual void normalizeQuaternions(bool currentOnly) = 0;
  // std::invalid_argument for a non-finite t.
  virtual void setTime(double t) = 0;
  virtual bool isPositiveSemiDefinite() const = 0;
  virtual void symmetrizeCovariance() = 0;
  // std::invalid_argument unless x has getStateDimension() entries.
  virtual void setState(const Eigen::VectorXd &x) = 0;
  // std::invalid_argument unless P is getStateDimension() square.
  virtual void setCovariance(const Eigen::MatrixXd &P) = 0;
  // The IMU process noise over (accelerometer, gyroscope, gyroscope-bias walk,
  // accelerometer-bias walk), scaled; std::invalid_argument unless 12 x 12. The
  // prediction rewrites the walk blocks whose noise setting is positive.
  virtual void setProcessNoise(const Eigen::MatrixXd &Q) = 0;
  // False (and t = -1) before the first sample.
  virtual bool getTime(double &t) const = 0;
  // Valid trail poses plus the current one.
  virtual int getValidPoseCount() const = 0;
  virtual const Eigen::VectorXd &getState() const = 0;
  virtual Eigen::MatrixXd copyCovariance() const = 0;
  virtual const Eigen::MatrixXd &getCovariance() const = 0;

  // Dense copies of the fixed pose-trail matrices and of the last core transition.
  virtual Eigen::MatrixXd getAugmentJacobian() const = 0;
  // The transform that drops the oldest trail pose; std::out_of_range without a trail.
  virtual Eigen::MatrixXd getAugmentTransform() const = 0;
  virtual Eigen::MatrixXd getAugmentNoise() const = 0;
  virtual Eigen::MatrixXd getStateTransition() const = 0;
  // Two lines: the core state with the standard deviation of each block, and the time.
  virtual std::string stateAsString() const = 0;
  virtual int getStateDimension() const = 0;
  // Set from the IMU stationarity detector between predictions.
  virtual void setStationary(bool stationary) = 0;
  virtual bool isStationary() const = 0;
};

}  // namespace odometry

#endif
