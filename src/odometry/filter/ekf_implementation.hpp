#ifndef QUILVANE_ODOMETRY_FILTER_EKF_IMPLEMENTATION_HPP
#define QUILVANE_ODOMETRY_FILTER_EKF_IMPLEMENTATION_HPP

// The filter's fields, shared by the source files of the filter (and its tests);
// other code uses the EKF interface only.

#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "odometry/filter/ekf.hpp"
#include "odometry/filter/innovation_factorization.hpp"
#include "odometry/filter/state_layout.hpp"
#include "odometry/filter/touched_columns.hpp"
#include "util/logging.hpp"

namespace odometry {

class EKFImplementation : public EKF {
 public:
  using Matrix12d = Eigen::Matrix<double, 12, 12>;
  using Matrix20x12d = Eigen::Matrix<double, 20, 12>;
  using SparseMatrix = Eigen::SparseMatrix<double>;

  // Throws std::invalid_argument for settings the filter cannot work with.
  explicit EKFImplementation(const Parameters &parameters);

  std::unique_ptr<EKF> clone() const final;

  void initializeOrientation(const Eigen::Vector3d &acc) final;
  void predict(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc, double t) final;
  void predictUncertain(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc, double t,
                        double gyroVariance, double accVariance) final;

  Eigen::Vector3d getPosition() const final { return state.segment<3>(state::POSITION); }
  Eigen::Vector3d getVelocity() const final { return state.segment<3>(state::VELOCITY); }
  Eigen::Vector4d getOrientation() const final { return state.segment<4>(state::ORIENTATION); }
  Eigen::Vector3d getGyroBias() const final { return state.segment<3>(state::GYRO_BIAS); }
  Eigen::Vector3d getAccBias() const final { return state.segment<3>(state::ACC_BIAS); }
  Eigen::Vector3d getAccTransform() const final { return state.segment<3>(state::ACC_TRANSFORM); }
  int getPoseTrailLength() const final { return trailLength; }
  Eigen::Vector3d getPoseTrailPosition(int i) const final;
  Eigen::Vector4d getPoseTrailOrientation(int i) const final;
  double getPoseTrailTime(int i) const final;
  double getSpeed() const final;
  double getHorizontalSpeed() const final;

  void updateZupt(double r) final;
  void updateDecayingZupt() final;
  void updateRotationZupt(const Eigen::Vector3d &gyro, double r) final;
  void updatePseudoVelocity(double targetSpeed, double r) final;
  void updatePosition(const Eigen::Vector3d &p, double r) final;
  void updateZeroAltitude(double r) final;
  void updateOrientation(const Eigen::Vector4d &q, double r) final;
  // At the end of a stationary period: the mean accelerometer reading was gravity
  // seen in the IMU frame. Does not renormalise the quaternions.
  void updateStationaryRelease(const Eigen::Vector3d &meanAcc, double r);

  void getCoreStateAndCovariance(Vector20d &x, Matrix20d &P) const final;
  void setCoreStateAndCovariance(const Vector20d &x, const Matrix20d &P) final;
  double getImuToCameraTimeShift() const final { return state(state::TIME_SHIFT); }

  void shiftPosition(const Eigen::Vector3d &p) final;
  void alignToPose(const Eigen::Vector3d &p, const Eigen::Vector4d &q, int i) final;

  int testUpdate(const Eigen::MatrixXd &H, const Eigen::VectorXd &h, const Eigen::VectorXd &z,
                 double r, double rmseThreshold) final;
  void update(const Eigen::MatrixXd &H, const Eigen::VectorXd &h, const Eigen::VectorXd &z,
              double r) final;
  int testAndUpdate(const Eigen::MatrixXd &H, const Eigen::VectorXd &h, const Eigen::VectorXd &z,
                    double testR, double rmseThreshold, double r) final;
  int testUpdate(const FactoredJacobian &factors, const Eigen::MatrixXd &H,
                 const Eigen::VectorXd &h, const Eigen::VectorXd &z, double r,
                 double rmseThreshold) final;
  int testAndUpdate(const FactoredJacobian &factors, const Eigen::MatrixXd &H,
                    const Eigen::VectorXd &h, const Eigen::VectorXd &z, double testR,
                    double rmseThreshold, double r) final;
  // Update with the linear model H x[0 .. n-1], H (m x n) in measurementJacobian and R in
  // measurementNoise. Renormalises only the current quaternion. False when refused.
  bool linearUpdate(const Eigen::VectorXd &z);

  void augmentPoseTrail(int i) final;
  void dropNewestTrailPose() final;
  // The trail moves of augmentPoseTrail and dropNewestTrailPose: x := S x and
  // P := S P S^T (+ the insertion noise N for a shift) with S a trail shift transform or
  // the drop transform, applied as block moves (the same numbers as the sparse products).
  void applyTrailShift(int c);
  void applyDropNewest();

  Eigen::Vector3d getLandmarkPosition(int j) const final;
  void resetLandmark(int j, const Eigen::Vector3d &p) final;
  int getLandmarkStateIndex(int j) const final;
  void conditionOnLastPose() final;

  void lockBiases() final;
  void normalizeQuaternions(bool currentOnly) final;
  void setTime(double t) final;
  bool isPositiveSemiDefinite() const final;
  void symmetrizeCovariance() final;
  void setState(const Eigen::VectorXd &x) final;
  void setCovariance(const Eigen::MatrixXd &P) final;
  void setProcessNoise(const Eigen::MatrixXd &Q) final;
  bool getTime(double &t) const final;
  int getValidPoseCount() const final { return validPoseCount + 1; }
  const Eigen::VectorXd &getState() const final { return state; }
  Eigen::MatrixXd copyCovariance() const final { return covariance; }
  const Eigen::MatrixXd &getCovariance() const final { return covariance; }

  Eigen::MatrixXd getAugmentJacobian() const final;
  Eigen::MatrixXd getAugmentTransform() const final;
  Eigen::MatrixXd getAugmentNoise() const final;
  Eigen::MatrixXd getStateTransition() const final;
  std::string stateAsString() const final;
  int getStateDimension() const final { return stateDimension; }
  void setStationary(bool b) final { stationary = b; }
  bool isStationary() const final { return stationary; }

 private:
  // The Kalman correction shared by every update: gain from H (m x n over the leading
  // n entries), R in measurementNoise and the innovation y. Refuses, with a warning,
  // anything that would put a non-finite number into the state or covariance (then false).
  bool correct(const Eigen::Ref<const Eigen::MatrixXd> &H, const Eigen::VectorXd &y);
  // HP = H P (over the column blocks H touches) and the LDLT factorisation of
  // S = HP H^T + R, with R in measurementNoise; shared by correct and testUpdate so that both
  // gate the same S.
  // With factors, H P is made from H's factored form.
  void factorizeInnovationCovariance(const Eigen::Ref<const Eigen::MatrixXd> &H,
                                     const FactoredJacobian *factors = nullptr);
  // jacobianTimesCovariance := H P from H = D + B C.
  void multiplyFactoredByCovariance(const FactoredJacobian &factors);
  // projectedCovariance := H P H^T from H = D + B C, with H P in place.
  void projectFactoredCovariance(const FactoredJacobian &factors);
  void projectFactoredCovarianceWide(const FactoredJacobian &factors);
  int testUpdateWith(const FactoredJacobian *factors, const Eigen::MatrixXd &H,
                     const Eigen::VectorXd &h, const Eigen::VectorXd &z, double r,
                     double rmseThreshold);
  int testAndUpdateWith(const FactoredJacobian *factors, const Eigen::MatrixXd &H,
                        const Eigen::VectorXd &h, const Eigen::VectorXd &z, double testR,
                        double rmseThreshold, double r);
  void factorizeWithNoise();
  // The gain and the correction with innovation y, once S is factorised and H P is in place;
  // false (and no change) for a non-finite gain.
  bool applyGain(const Eigen::VectorXd &y);
  // Warns and returns false.
  bool refuseNonFiniteUpdate();
  // W^T into transposedScratch for the covariance update's factor W, once S is factorised
  // and H P is in place.
  void formUpdateFactorTransposed();
  // Whether covariance - W^T W, W^T in transposedScratch, is sure to stay finite.
  bool rankUpdateStaysFinite() const;
  void subtractRankUpdate(Eigen::MatrixXd &target);
  // H selects z.size() consecutive state entries from `first`, R = r I (scaled); then
  // linearUpdate with z.
  bool selectionUpdate(int first, const Eigen::VectorXd &z, double r);
  // The state and covariance propagation over dt; false, with nothing changed, when it would
  // make a state or covariance entry non-finite.
  // The further variances of the readings (unscaled) widen the process noise of this step only.
  bool propagate(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc, double dt,
                 double gyroVariance, double accVariance);
  void propagateState(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc, double dt);
  void setBiasWalkNoise(double dt);
  // Writes nothing and returns false when a new entry would not be finite.
  bool propagateCovariance();
  void handleStationarity(const Eigen::Vector3d &gyro, const Eigen::Vector3d &acc, double dt);
  void checkTrailIndex(int i) const;
  // Moves the entries [from, from + count) of the state, and the same rows and columns of
  // the covariance, to [to, to + count), then zeroes the trail slot at `vacated`.
  void moveTrailEntries(int from, int to, int count, int vacated);
  // The Kalman update with a zero measurement of the current pose minus trail pose 0.
  void tieNewestTrailPose();

 public:
  // The fields are open to the filter's own source files and tests; everything else
  // sees only the EKF interface.
  double noiseScaleSquared;
  Eigen::Vector3d gravityVector;
  Eigen::Vector3d stationaryAccSum = Eigen::Vector3d::Zero();
  Eigen::Vector3d stationaryGyroSum = Eigen::Vector3d::Zero();
  Eigen::VectorXd state;
  Eigen::MatrixXd covariance;
  Matrix12d processNoise;
  Matrix20d transition;
  Matrix20x12d noiseJacobian;
  Eigen::MatrixXd measurementJacobian;
  // The non-zero column blocks of the last measurement's H.
  TouchedColumns touchedColumns;
  // The non-zero column blocks of a factored Jacobian's C, and C P.
  TouchedColumns pointColumns;
  Eigen::MatrixXd pointTimesCovariance;
  // H P C^T.
  Eigen::MatrixXd pointProjection;
  Eigen::MatrixXd jacobianTimesCovariance;
  Eigen::MatrixXd kalmanGain;
  Eigen::MatrixXd scratch2;
  Eigen::MatrixXd scratch;
  Eigen::MatrixXd transposedScratch;
  Eigen::MatrixXd crossScratch;
  Eigen::VectorXd stateScratch;
  Eigen::MatrixXd innovationCovariance;
  // H P H^T of the last measurement, without its noise.
  Eigen::MatrixXd projectedCovariance;
  InnovationFactorization innovationFactorization;
  Eigen::MatrixXd measurementNoise;
  SparseMatrix augmentJacobian;
  std::vector<SparseMatrix> trailShiftTransforms;
  SparseMatrix augmentNoise;
  SparseMatrix dropNewestTransform;
  Eigen::MatrixXd alignTransform;
  Eigen::MatrixXd alignedCovariance;
  const Parameters &parameters;
  int trailLength;
  int landmarkBlockSize;
  int stateDimension;
  int validPoseCount = 0;
  std::vector<double> poseTrailTimes;
  double relativeTime = 0.0;
  double lastDecayingZuptTime = -1.0;
  bool stationary = false;
  bool wasStationary = false;
  bool zuptDone = false;
  util::OnceWarning refusedPredictionWarning;
  double stationaryWeight = 0.0;
  double previousSampleTime = -1.0;
  double timeOrigin = -1.0;
  bool noTime = true;
};

}  // namespace odometry

#endif
