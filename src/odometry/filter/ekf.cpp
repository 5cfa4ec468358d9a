/*
 * Sets up a Kalman filter's state vector, covariance and constant matrices from the parameters,
 * and gives checked access to them. The constructor validates the settings, derives the dimension
 * from the trail and landmark counts, fills the start values and prepares sparse matrices that
 * shift, drop or augment trail poses. The getters and setters work on that one state and
 * covariance, laid out as the core state, the trail from newest to oldest, then the landmarks.
 * Covariances are held times the squared noise scale. The clock is an origin plus an elapsed time,
 * and setTime restarts it.
 */
#include "odometry/filter/ekf.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Eigenvalues>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf_implementation.hpp"
#include "odometry/filter/setting_check.hpp"
#include "odometry/filter/state_layout.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

constexpr int CORE = state::CORE_SIZE;
constexpr int POSE = state::TRAIL_POSE_SIZE;

// Settings the filter cannot work with: a negative state size, divisions by zero and a
// stationarity handling that would stop the process at the first stationary sample.
void validate(const OdometryParameters &o) {
  if (o.cameraTrailLength < 0) {
    rejectSetting("cameraTrailLength", "must be >= 0", o.cameraTrailLength);
  }
  if (o.hybridMapSize < 0) {
    rejectSetting("hybridMapSize", "must be >= 0", o.hybridMapSize);
  }
  // The state dimension and every index into the state are ints.
  const long long dimension = static_cast<long long>(CORE) +
                              static_cast<long long>(POSE) * o.cameraTrailLength +
                              static_cast<long long>(state::LANDMARK_SIZE) * o.hybridMapSize;
  // The sum is formed in long long so that the test itself cannot wrap: a trail of 400 million
  // poses of 7 entries needs 2.8 billion, above the int limit of 2147483647.
  if (dimension > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("odometry parameters cameraTrailLength " +
                                std::to_string(o.cameraTrailLength) + " and hybridMapSize " +
                                std::to_string(o.hybridMapSize) + " give too large a state");
  }
  // Every covariance is stored times noiseScale^2, and the chi-square statistic returns to
  // unscaled units by that factor.
  const double scaleSquared = o.noiseScale * o.noiseScale;
  // The square is tested because a non-zero noiseScale can still vanish or overflow there: 1e-200
  // squares to 0 and 1e200 to infinity. The negated form also refuses NaN, since NaN > 0 is false.
  if (!(std::isfinite(scaleSquared) && scaleSquared > 0.0)) {
    rejectSetting("noiseScale", "must have a finite, non-zero square", o.noiseScale);
  }
  // Standard deviations: their scaled variances enter the covariance.
  const std::pair<const char *, double> deviations[] = {
      {"noiseInitialPos", o.noiseInitialPos},   {"noiseInitialOri", o.noiseInitialOri},
      {"noiseInitialVel", o.noiseInitialVel},   {"noiseInitialPosTrail", o.noiseInitialPosTrail},
      {"noiseInitialOriTrail", o.noiseInitialOriTrail}, {"noiseInitialBGA", o.noiseInitialBGA},
      {"noiseInitialBAA", o.noiseInitialBAA},   {"noiseInitialBAT", o.noiseInitialBAT},
      {"noiseInitialSFT", o.noiseInitialSFT},   {"noiseProcessAcc", o.noiseProcessAcc},
      {"noiseProcessGyro", o.noiseProcessGyro}, {"noiseProcessBAA", o.noiseProcessBAA},
      {"noiseProcessBGA", o.noiseProcessBGA},
  };
  // Zero is accepted and stands for a quantity without uncertainty. A finite deviation can still
  // fail: 1e160 fits in a double, but its square does not.
  for (const auto &deviation : deviations) {
    if (!(deviation.second >= 0.0 &&
          std::isfinite(deviation.second * deviation.second * scaleSquared))) {
      rejectSetting(deviation.first, "must be >= 0 with a finite scaled variance",
                    deviation.second);
    }
  }
  // Reversion rates and the variances of the updates the filter applies by itself.
  const std::pair<const char *, double> nonNegative[] = {
      {"noiseProcessBAARev", o.noiseProcessBAARev},
      {"noiseProcessBGARev", o.noiseProcessBGARev},
      {"imuStationaryZuptR", o.imuStationaryZuptR},
      {"imuStationaryRotationZuptR", o.imuStationaryRotationZuptR},
      {"initZuptR", o.initZuptR},
  };
  for (const auto &setting : nonNegative) {
    if (!(std::isfinite(setting.second) && setting.second >= 0.0)) {
      rejectSetting(setting.first, "must be finite and >= 0", setting.second);
    }
  }
  // The world's up direction is the normalised gravity vector.
  if (!std::isfinite(o.gravity) || o.gravity == 0.0) {
    rejectSetting("gravity", "must be finite and non-zero", o.gravity);
  }
  // The release update needs the state to stand still while the readings are averaged. Not
  // only the detector can mark the filter stationary (setStationary is public), so the
  // combination is refused whether the detector runs or not.
  if (o.imuStationaryReleaseUpdate && !o.imuStationaryBiasOnlyPropagation) {
    throw std::invalid_argument(
        "odometry parameter imuStationaryReleaseUpdate requires imuStationaryBiasOnlyPropagation");
  }
}

// A sparse matrix with ones at the given (row, column) positions.
EKFImplementation::SparseMatrix selectionMatrix(int rows, int columns,
                                                const std::vector<Eigen::Triplet<double>> &ones) {
  EKFImplementation::SparseMatrix matrix(rows, columns);
  // Triplets that share a position are summed, so callers must list each position once to get
  // ones. An empty list gives an all-zero matrix.
  matrix.setFromTriplets(ones.begin(), ones.end());
  matrix.makeCompressed();
  return matrix;
}

// `last` is included. Nothing is added when it lies below `first`, as happens for the part after
// the trail when there are no landmarks.
void addDiagonal(std::vector<Eigen::Triplet<double>> &entries, int first, int last) {
  for (int j = first; j <= last; ++j) entries.emplace_back(j, j, 1.0);
}

// A zero quaternion has no direction to keep and stays as it is, which avoids a division by zero.
// One with a NaN fails the comparison and is left alone too.
void normalizeIfPositive(Eigen::Ref<Eigen::VectorXd> q) {
  const double squaredNorm = q.squaredNorm();
  if (squaredNorm > 0.0) q /= std::sqrt(squaredNorm);
}

}  // namespace

EKF::~EKF() = default;

std::unique_ptr<EKF> EKF::build(const Parameters &parameters) {
  return std::make_unique<EKFImplementation>(parameters);
}

EKFImplementation::EKFImplementation(const Parameters &parameters) : parameters(parameters) {
  const OdometryParameters &o = parameters.odometry;
  // This has to precede the sizes below, because the index arithmetic in int holds only for a
  // dimension that has passed the check.
  validate(o);
  const int T = o.cameraTrailLength;
  const int L = o.hybridMapSize;
  noiseScaleSquared = o.noiseScale * o.noiseScale;
  trailLength = T;
  landmarkBlockSize = state::LANDMARK_SIZE * L;
  stateDimension = state::landmark(T, L);
  // A positive setting makes gravity point along -z, so up is +z. A negative one passes validation
  // and turns both round.
  gravityVector = Eigen::Vector3d(0, 0, -o.gravity);
  const int dim = stateDimension;

  state = Eigen::VectorXd::Zero(dim);
  // Quaternions are stored w first, so a one here and zeros after it are the identity rotation.
  // The trail slots get the same, since an all-zero quaternion is no rotation and normalising
  // would not repair it.
  state(state::ORIENTATION) = 1.0;
  for (int i = 0; i < T; ++i) state(state::trailOrientation(i)) = 1.0;
  // The accelerometer scale is neutral at one, not at zero.
  state.segment<3>(state::ACC_TRANSFORM).setOnes();

  Eigen::VectorXd variances = Eigen::VectorXd::Zero(dim);
  variances.segment<3>(state::POSITION).setConstant(o.noiseInitialPos * o.noiseInitialPos);
  variances.segment<3>(state::VELOCITY).setConstant(o.noiseInitialVel * o.noiseInitialVel);
  variances.segment<4>(state::ORIENTATION).setOnes();  // set when the filter starts
  variances.segment<3>(state::GYRO_BIAS).setConstant(o.noiseInitialBGA * o.noiseInitialBGA);
  variances.segment<3>(state::ACC_BIAS).setConstant(o.noiseInitialBAA * o.noiseInitialBAA);
  variances.segment<3>(state::ACC_TRANSFORM).setConstant(o.noiseInitialBAT * o.noiseInitialBAT);
  variances(state::TIME_SHIFT) = o.noiseInitialSFT * o.noiseInitialSFT;
  for (int i = 0; i < T; ++i) {
    variances.segment<3>(state::trailPose(i))
        .setConstant(o.noiseInitialPosTrail * o.noiseInitialPosTrail);
    variances.segment<4>(state::trailOrientation(i))
        .setConstant(o.noiseInitialOriTrail * o.noiseInitialOriTrail);
  }
  // The start is purely diagonal, with no correlation between any two entries. For example,
  // noiseInitialPos 0.1 with noiseScale 10 stores 0.01 * 100 = 1. Landmark variances were not
  // filled in above and remain zero until resetLandmark gives a landmark its own.
  covariance = (noiseScaleSquared * variances).asDiagonal();

  for (Eigen::MatrixXd *workspace : {&measurementJacobian, &jacobianTimesCovariance, &kalmanGain,
                                     &scratch2, &scratch, &innovationCovariance,
                                     &measurementNoise}) {
    workspace->setZero(dim, dim);
  }
  // Factorising a dim x dim matrix sizes the storage and also sets the factorisation's
  // status, which a merely preallocated LDLT leaves uninitialised (clone copies it).
  innovationFactorization.compute(Eigen::MatrixXd::Identity(dim, dim));
  transition.setZero();
  noiseJacobian.setZero();

  // Of the 12 noise channels the first three are accelerometer noise and the next three gyroscope
  // noise. The last six stay zero here. The scale is applied once, after both blocks are filled.
  processNoise.setZero();
  processNoise.block<3, 3>(0, 0).diagonal().setConstant(o.noiseProcessAcc * o.noiseProcessAcc);
  processNoise.block<3, 3>(3, 3).diagonal().setConstant(o.noiseProcessGyro * o.noiseProcessGyro);
  processNoise *= noiseScaleSquared;

  // Shift c moves trail poses 0 .. c-1 one slot older, drops pose c and empties slot 0.
  for (int c = 0; c < T; ++c) {
    std::vector<Eigen::Triplet<double>> ones;
    addDiagonal(ones, 0, CORE - 1);
    // An entry at (row, column) copies that column's value into that row. For c = 2, slot 0 goes
    // to slot 1 and slot 1 to slot 2, the old slot 2 has no entry and is lost, and the rows of
    // slot 0 are empty and give zeros. For c = 0 nothing moves and slot 0 is only cleared.
    for (int j = state::trailPose(0); j < state::trailPose(c); ++j) {
      ones.emplace_back(j + POSE, j, 1.0);
    }
    // Slots older than c and all landmarks keep their places.
    addDiagonal(ones, state::trailPose(c + 1), dim - 1);
    trailShiftTransforms.push_back(selectionMatrix(dim, dim, ones));
  }

  std::vector<Eigen::Triplet<double>> dropOnes;
  addDiagonal(dropOnes, 0, CORE - 1);
  // The reverse move: slot 1 goes to slot 0, slot 2 to slot 1 and so on, which overwrites the
  // newest pose and leaves zeros in the oldest slot. Without a trail the loop is empty and the
  // matrix is the identity.
  for (int k = state::trailPose(0); k < state::trailPose(T - 1); ++k) {
    dropOnes.emplace_back(k, k + POSE, 1.0);
  }
  addDiagonal(dropOnes, state::trailPose(T), dim - 1);
  dropNewestTransform = selectionMatrix(dim, dim, dropOnes);

  // Current pose minus trail slot 0; without a trail there is no slot 0 to subtract
  // (its columns would be outside the state or those of a landmark).
  std::vector<Eigen::Triplet<double>> augmentEntries;
  // Each row compares one pose component, position first and then the quaternion. The product with
  // the state is zero exactly when slot 0 equals the current pose.
  for (int k = 0; k < POSE; ++k) {
    const bool position = k < state::TRAIL_POSE_ORIENTATION;
    augmentEntries.emplace_back(
        k, position ? state::POSITION + k : state::ORIENTATION + k - state::TRAIL_POSE_ORIENTATION,
        1.0);
    if (T > 0) augmentEntries.emplace_back(k, state::trailPose(0) + k, -1.0);
  }
  augmentJacobian = selectionMatrix(POSE, dim, augmentEntries);

  std::vector<Eigen::Triplet<double>> noiseEntries;
  if (T > 0) {
    for (int j = state::trailPose(0); j < state::trailOrientation(0); ++j) {
      noiseEntries.emplace_back(
          j, j, o.noiseInitialPosTrail * o.noiseInitialPosTrail * noiseScaleSquared);
    }
    for (int j = state::trailOrientation(0); j < state::trailPose(1); ++j) {
      noiseEntries.emplace_back(
          j, j, o.noiseInitialOriTrail * o.noiseInitialOriTrail * noiseScaleSquared);
    }
  }
  // The helper takes values other than one as well, so it also builds this diagonal of scaled
  // variances. Only the columns of slot 0 are filled, and without a trail the matrix is all zero.
  augmentNoise = selectionMatrix(dim, dim, noiseEntries);
}

std::unique_ptr<EKF> EKFImplementation::clone() const {
  return std::make_unique<EKFImplementation>(*this);
}

// Index -1 means the current pose, so a trail of 20 accepts -1 to 19. The bound is the trail's
// capacity, not the number of poses that have entered it.
void EKFImplementation::checkTrailIndex(int i) const {
  if (i < -1 || i >= trailLength) {
    throw std::out_of_range("pose trail index " + std::to_string(i) + " outside -1 .. " +
                            std::to_string(trailLength - 1));
  }
}

Eigen::Vector3d EKFImplementation::getPoseTrailPosition(int i) const {
  checkTrailIndex(i);
  return state.segment<3>(i == -1 ? state::POSITION : state::trailPose(i));
}

Eigen::Vector4d EKFImplementation::getPoseTrailOrientation(int i) const {
  checkTrailIndex(i);
  return state.segment<4>(i == -1 ? state::ORIENTATION : state::trailOrientation(i));
}

double EKFImplementation::getPoseTrailTime(int i) const {
  if (i == -1) {
    QUILVANE_CHECK(!noTime, "src/odometry/ekf:612");
    return timeOrigin + relativeTime;
  }
  // Unlike the pose getters, this is bounded by the number of recorded times, which can be smaller
  // than the trail length.
  const int size = static_cast<int>(poseTrailTimes.size());
  if (i < -1 || i >= size) {
    throw std::out_of_range("pose trail time index " + std::to_string(i) + " outside -1 .. " +
                            std::to_string(size - 1));
  }
  // Times are kept oldest first while trail indices count from the newest. With five times, index
  // 0 reads element 4 and index 4 reads element 0.
  return poseTrailTimes[size - 1 - i];
}

double EKFImplementation::getSpeed() const {
  return state.segment<3>(state::VELOCITY).norm();
}

double EKFImplementation::getHorizontalSpeed() const {
  // Only x and y enter, the two axes at right angles to gravity.
  return state.segment<2>(state::VELOCITY).norm();
}

int EKFImplementation::getLandmarkStateIndex(int j) const {
  // -1 is passed through as "no landmark" instead of throwing, so a caller must test for a
  // negative result before indexing the state with it.
  if (j == -1) return -1;
  if (j < 0 || state::LANDMARK_SIZE * j >= landmarkBlockSize) {
    throw std::out_of_range("landmark index " + std::to_string(j) + " outside 0 .. " +
                            std::to_string(landmarkBlockSize / state::LANDMARK_SIZE - 1));
  }
  return state::landmark(trailLength, j);
}

Eigen::Vector3d EKFImplementation::getLandmarkPosition(int j) const {
  const int k = getLandmarkStateIndex(j);
  if (k < 0) throw std::out_of_range("landmark index -1 has no position");
  return state.segment<3>(k);
}

void EKFImplementation::resetLandmark(int j, const Eigen::Vector3d &p) {
  const int k = getLandmarkStateIndex(j);
  if (k < 0) throw std::out_of_range("landmark index -1 cannot be reset");
  // A refused reset returns before anything is written, so the landmark keeps its old position and
  // covariance.
  if (!p.allFinite()) {
    util::logWarn("EKF: non-finite landmark position, reset refused");
    return;
  }
  // Clearing whole rows and columns cuts the landmark's correlations with the rest of the state,
  // which belonged to the point it held before. This must come before the new variance is written,
  // because it also wipes the diagonal block.
  covariance.middleRows<3>(k).setZero();
  covariance.middleCols<3>(k).setZero();
  // Deliberately not scaled by noiseScale^2: "unknown" in any units.
  covariance.block<3, 3>(k, k) = 1e6 * Eigen::Matrix3d::Identity();
  state.segment<3>(k) = p;
}

void EKFImplementation::getCoreStateAndCovariance(Vector20d &x, Matrix20d &P) const {
  x = state.head<CORE>();
  P = covariance.topLeftCorner<CORE, CORE>();
}

void EKFImplementation::setCoreStateAndCovariance(const Vector20d &x, const Matrix20d &P) {
  state.head<CORE>() = x;
  covariance.topLeftCorner<CORE, CORE>() = P;
  // The stored poses are given up along with the core state they were made from. Count and times
  // are reset together, and from here getPoseTrailTime throws for index 0 and above until new
  // times are recorded.
  validPoseCount = 0;
  poseTrailTimes.clear();
}

void EKFImplementation::lockBiases() {
  // Both biases and the accelerometer scale; the time shift keeps its variance.
  constexpr int LOCKED = state::TIME_SHIFT - state::GYRO_BIAS;
  // With zero variance and no correlations the Kalman gain for these entries is zero, so an update
  // leaves their values as they are until something adds variance again. The count is taken from
  // the layout and relies on the three blocks lying next to each other, directly before the time
  // shift.
  covariance.middleRows<LOCKED>(state::GYRO_BIAS).setZero();
  covariance.middleCols<LOCKED>(state::GYRO_BIAS).setZero();
}

// Changes the state only, not the covariance. `currentOnly` spares the pass over the trail when
// only the current orientation has changed.
void EKFImplementation::normalizeQuaternions(bool currentOnly) {
  normalizeIfPositive(state.segment<4>(state::ORIENTATION));
  if (currentOnly) return;
  for (int i = 0; i < trailLength; ++i) {
    normalizeIfPositive(state.segment<4>(state::trailOrientation(i)));
  }
}

void EKFImplementation::setState(const Eigen::VectorXd &x) {
  if (x.size() != stateDimension) {
    throw std::invalid_argument("EKF state of " + std::to_string(x.size()) + " entries, expected " +
                                std::to_string(stateDimension));
  }
  // The values are taken as given: quaternions are not normalised, and the covariance, the pose
  // count and the recorded times stay as they were.
  state = x;
}

void EKFImplementation::setCovariance(const Eigen::MatrixXd &P) {
  // Every operation indexes the covariance by the state layout.
  if (P.rows() != stateDimension || P.cols() != stateDimension) {
    throw std::invalid_argument("EKF covariance of " + std::to_string(P.rows()) + " x " +
                                std::to_string(P.cols()) + ", expected " +
                                std::to_string(stateDimension) + " square");
  }
  // P must already carry the noiseScale^2 factor, which the constructor applies to its own
  // variances but this setter does not.
  covariance = P;
}

void EKFImplementation::setProcessNoise(const Eigen::MatrixXd &Q) {
  if (Q.rows() != 12 || Q.cols() != 12) {
    throw std::invalid_argument("EKF process noise must be 12 x 12");
  }
  // As with the covariance, no scaling is applied here, so Q has to come in scaled units and
  // replaces the constructor's matrix whole.
  processNoise = Q;
}

void EKFImplementation::setTime(double t) {
  // A non-finite origin would make every later time step non-finite.
  if (!std::isfinite(t)) throw std::invalid_argument("EKF time must be finite");
  // All four members change together: the elapsed time restarts at zero, so the current time reads
  // exactly t, and the next step is measured from t. Recorded trail times are not shifted.
  timeOrigin = t;
  previousSampleTime = t;
  relativeTime = 0.0;
  noTime = false;
}

bool EKFImplementation::getTime(double &t) const {
  if (noTime) {
    // Having no time is an ordinary answer here, told by the return value; -1 is only a filler, as
    // a real time may be negative too.
    t = -1.0;
    return false;
  }
  t = timeOrigin + relativeTime;
  return true;
}

bool EKFImplementation::isPositiveSemiDefinite() const {
  // The solver reads only the lower triangle, so an asymmetric covariance is not noticed. Its cost
  // grows with the cube of the dimension.
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(covariance, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success) {
    util::logWarn("isPositiveSemiDefinite(): EigenSolver failed.");
    return false;
  }
  // Written so that a NaN eigenvalue fails too.
  return (solver.eigenvalues().array() >= 0.0).all();
}

}  // namespace odometry
