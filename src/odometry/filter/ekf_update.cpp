#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf_implementation.hpp"
#include "odometry/filter/factored_jacobian.hpp"
#include "odometry/filter/state_layout.hpp"
#include "odometry/filter/wide_products.hpp"
#include "util/constant_tables.hpp"
#include "util/geometry.hpp"
#include "util/helpers.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

void checkMeasurementShape(const Eigen::MatrixXd &H, const Eigen::VectorXd &h,
                           const Eigen::VectorXd &z, int stateDimension) {
  if (H.cols() > stateDimension || h.size() != H.rows() || z.size() != H.rows()) {
    throw std::invalid_argument("EKF measurement shapes do not fit: H " + std::to_string(H.rows()) +
                                " x " + std::to_string(H.cols()) + ", h " +
                                std::to_string(h.size()) + ", z " + std::to_string(z.size()) +
                                ", state " + std::to_string(stateDimension));
  }
}

// A negative variance would take the covariance out of the positive semi-definite ones.
// NaN passes here and is refused, with a warning, as a non-finite measurement.
void requireVariance(double r) {
  if (r < 0.0) {
    throw std::invalid_argument("EKF pseudo-measurement variance must be >= 0, got " +
                                util::formatNumber(r));
  }
}

// Factors that cannot describe H: wrong sizes, or columns outside H.
void checkFactors(const FactoredJacobian &f, const Eigen::MatrixXd &H, int stateDimension) {
  const Eigen::Index rows = H.rows(), cols = H.cols();
  const size_t records = size_t(rows / 2);
  bool fits =
      rows % 2 == 0 && f.direct.rows() == rows && f.direct.cols() == 7 &&
      f.positionColumns.size() == records && f.quaternionColumns.size() == records &&
      f.byPoint.rows() == rows && f.byPoint.cols() == 3 &&
      (f.timeShift.size() == 0 || (f.timeShift.size() == rows && cols > state::TIME_SHIFT)) &&
      f.pointByState.rows() == 3 && (f.pointByState.cols() == 0 || f.pointByState.cols() == cols) &&
      cols <= stateDimension;
  for (size_t i = 0; fits && i < records; ++i) {
    fits = f.positionColumns[i] >= 0 && f.positionColumns[i] + 3 <= cols &&
           f.quaternionColumns[i] >= 0 && f.quaternionColumns[i] + 4 <= cols;
  }
  if (!fits) {
    throw std::invalid_argument("EKF factored Jacobian does not fit H " + std::to_string(rows) +
                                " x " + std::to_string(cols));
  }
}

// The largest magnitude in the lower triangle, diagonal included; NaN when one is NaN.
double largestLowerMagnitude(const Eigen::MatrixXd &m) {
  double largest = 0.0;
  for (Eigen::Index j = 0; j < m.cols(); ++j) {
    const double column = m.col(j).tail(m.rows() - j).cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
    if (std::isnan(column)) return column;
    largest = std::max(largest, column);
  }
  return largest;
}

// Non-finite factors are left to the plain H, which the test refuses when it is not finite.
const FactoredJacobian *usableFactors(const FactoredJacobian &f) {
  const bool finite = f.direct.allFinite() && f.timeShift.allFinite() && f.byPoint.allFinite() &&
                      f.pointByState.allFinite();
  return finite ? &f : nullptr;
}

}  // namespace

// Over the column blocks H touches only: H P from those rows of P, H P H^T from those columns
// of H P. With factors, both from H's factored form instead.
void EKFImplementation::factorizeInnovationCovariance(const Eigen::Ref<const Eigen::MatrixXd> &H,
                                                      const FactoredJacobian *factors) {
  if (factors) {
    multiplyFactoredByCovariance(*factors);
    projectFactoredCovariance(*factors);
  } else {
    touchedColumns.find(H);
    touchedColumns.timesRows(H, covariance, jacobianTimesCovariance);
    touchedColumns.timesTransposed(jacobianTimesCovariance, H, projectedCovariance);
  }
  factorizeWithNoise();
}

// H P = D P + B (C P): each observation's two rows of D take its pose's seven rows of P.
void EKFImplementation::multiplyFactoredByCovariance(const FactoredJacobian &f) {
  Eigen::MatrixXd &HP = jacobianTimesCovariance;
  const bool wide = wide_products::inUse();
  // The wide form writes every row pair whole.
  if (wide) {
    HP.resize(f.direct.rows(), stateDimension);
  } else {
    HP.setZero(f.direct.rows(), stateDimension);
  }
  for (Eigen::Index i = 0; i < f.direct.rows() / 2; ++i) {
    const int position = f.positionColumns[size_t(i)], quaternion = f.quaternionColumns[size_t(i)];
    if (wide) {
      wide_products::multiplyPoseRows(f.direct.data() + 2 * i, f.direct.rows(), covariance.data(),
                                      covariance.rows(), stateDimension, position, quaternion,
                                      HP.data() + 2 * i, HP.rows());
      continue;
    }
    auto rows = HP.middleRows<2>(2 * i);
    rows.noalias() +=
        f.direct.block<2, 3>(2 * i, 0).lazyProduct(covariance.middleRows<3>(position));
    rows.noalias() +=
        f.direct.block<2, 4>(2 * i, 3).lazyProduct(covariance.middleRows<4>(quaternion));
  }
  if (f.timeShift.size() > 0) HP.noalias() += f.timeShift * covariance.row(state::TIME_SHIFT);
  if (f.pointByState.cols() > 0) {
    pointColumns.find(f.pointByState);
    pointColumns.timesRows(f.pointByState, covariance, pointTimesCovariance);
    const Eigen::MatrixXd &CP = pointTimesCovariance;
    if (wide) {
      wide_products::multiplyAdd({HP.rows(), HP.cols(), 3, 1.0, f.byPoint.data(), f.byPoint.rows(),
                                  CP.data(), 1, 3, HP.data(), HP.rows(), false});
    } else {
      HP.noalias() += f.byPoint * CP;
    }
  }
}

// H P H^T = (H P) D^T + (H P C^T) B^T with H P in place: column r of (H P) D^T takes the seven
// columns of H P at row r's pose, which costs a few of H P's columns where the dense H^T costs
// every column the track touches.
void EKFImplementation::projectFactoredCovariance(const FactoredJacobian &f) {
  const Eigen::MatrixXd &HP = jacobianTimesCovariance;
  const Eigen::Index m = HP.rows();
  Eigen::MatrixXd &projected = projectedCovariance;
  projected.resize(m, m);
  if (wide_products::inUse()) {
    projectFactoredCovarianceWide(f);
    return;
  }
  for (Eigen::Index r = 0; r < m; ++r) {
    const size_t i = size_t(r / 2);
    auto column = projected.col(r);
    column.noalias() =
        HP.middleCols<3>(f.positionColumns[i]) * f.direct.block<1, 3>(r, 0).transpose();
    column.noalias() +=
        HP.middleCols<4>(f.quaternionColumns[i]) * f.direct.block<1, 4>(r, 3).transpose();
  }
  if (f.timeShift.size() > 0) {
    projected.noalias() += HP.col(state::TIME_SHIFT) * f.timeShift.transpose();
  }
  if (f.pointByState.cols() > 0) {
    pointColumns.timesTransposed(HP, f.pointByState, pointProjection);
    projected.noalias() += pointProjection.lazyProduct(f.byPoint.transpose());
  }
}

// The same sums in the AVX2 form, in the same order.
void EKFImplementation::projectFactoredCovarianceWide(const FactoredJacobian &f) {
  const Eigen::MatrixXd &HP = jacobianTimesCovariance;
  const long m = HP.rows();
  Eigen::MatrixXd &projected = projectedCovariance;
  projected.setZero();
  const auto addProduct = [&](long cols, long depth, const double *a, const double *b,
                              long bDepthStride, double *c) {
    wide_products::multiplyAddInOrder({m, cols, depth, 1.0, a, m, b, bDepthStride, 1, c, m, false});
  };
  for (long r = 0; r < m; r += 2) {
    const size_t i = size_t(r / 2);
    const double *direct = f.direct.data() + r;
    double *columns = projected.col(r).data();
    addProduct(2, 3, HP.col(f.positionColumns[i]).data(), direct, m, columns);
    addProduct(2, 4, HP.col(f.quaternionColumns[i]).data(), direct + 3 * m, m, columns);
  }
  if (f.timeShift.size() > 0) {
    addProduct(m, 1, HP.col(state::TIME_SHIFT).data(), f.timeShift.data(), 1, projected.data());
  }
  if (f.pointByState.cols() > 0) {
    pointColumns.timesTransposed(HP, f.pointByState, pointProjection);
    addProduct(m, 3, pointProjection.data(), f.byPoint.data(), m, projected.data());
  }
}

// S = H P H^T + R from the H P H^T in projectedCovariance and R in measurementNoise.
void EKFImplementation::factorizeWithNoise() {
  innovationCovariance = projectedCovariance + measurementNoise;
  innovationFactorization.compute(innovationCovariance);
}

// Plain-form Kalman correction over the leading n = H.cols() state entries, with R
// (m x m) in measurementNoise. The covariance is not symmetrised here.
bool EKFImplementation::correct(const Eigen::Ref<const Eigen::MatrixXd> &H,
                                const Eigen::VectorXd &y) {
  if (!H.allFinite() || !y.allFinite() || !measurementNoise.allFinite()) {
    util::logWarn("EKF: non-finite measurement refused");
    return false;
  }
  factorizeInnovationCovariance(H);
  return applyGain(y);
}

// The correction with the innovation covariance factorised and H P in jacobianTimesCovariance.
// With S = P^T L D L^T P (the LDLT factorisation), K H P = (H P)^T S^-1 H P = W^T W for
// W = D^-1/2 L^-1 P H P: the covariance update is then a symmetric rank update, half the work
// of the product K (H P), and exactly symmetric. An S that is not positive definite takes the
// product with the gain instead.
bool EKFImplementation::applyGain(const Eigen::VectorXd &y) {
  // A finite gain can still overflow the state or the covariance with huge values: the new
  // ones are formed aside and taken only when finite.
  stateScratch = state;
  if (innovationFactorization.vectorD().minCoeff() > 0.0) {
    formUpdateFactorTransposed();
    if (!transposedScratch.allFinite()) {
      util::logWarn("EKF: non-finite Kalman gain, update refused");
      return false;
    }
    // K y = (H P)^T S^-1 y.
    stateScratch.noalias() +=
        jacobianTimesCovariance.transpose() * innovationFactorization.solve(y);
    if (!stateScratch.allFinite()) return refuseNonFiniteUpdate();
    if (rankUpdateStaysFinite()) {
      // No entry can overflow: the covariance is updated where it lies, without a copy.
      subtractRankUpdate(covariance);
    } else {
      scratch2 = covariance;
      subtractRankUpdate(scratch2);
      if (!scratch2.allFinite()) return refuseNonFiniteUpdate();
      covariance.swap(scratch2);
    }
  } else {
    // K = P H^T S^-1, from S X = H P.
    scratch = innovationFactorization.solve(jacobianTimesCovariance);
    kalmanGain = scratch.transpose();
    if (!kalmanGain.allFinite()) {
      util::logWarn("EKF: non-finite Kalman gain, update refused");
      return false;
    }
    stateScratch.noalias() += kalmanGain * y;
    scratch2 = covariance;
    scratch2.noalias() -= kalmanGain * jacobianTimesCovariance;
    if (!stateScratch.allFinite() || !scratch2.allFinite()) return refuseNonFiniteUpdate();
    covariance.swap(scratch2);
  }
  state.swap(stateScratch);
  return true;
}

// W^T into transposedScratch, for W = D^-1/2 L^-1 P H P with H P in jacobianTimesCovariance:
// column i of W^T starts as row rowOrder()[i] of H P, then W^T := W^T L^-T D^-1/2.
void EKFImplementation::formUpdateFactorTransposed() {
  const Eigen::MatrixXd &HP = jacobianTimesCovariance;
  const Eigen::Index m = HP.rows(), n = HP.cols();
  const std::vector<Eigen::Index> &order = innovationFactorization.rowOrder();
  transposedScratch.resize(n, m);
  for (Eigen::Index i = 0; i < m; ++i) {
    transposedScratch.col(i) = HP.row(order[size_t(i)]).transpose();
  }
  const Eigen::MatrixXd &L = innovationFactorization.packedL();
  if (wide_products::inUse()) {
    wide_products::solveUnitLowerTransposed(n, m, L.data(), m, transposedScratch.data(), n);
  } else {
    L.triangularView<Eigen::UnitLower>().transpose().solveInPlace<Eigen::OnTheRight>(
        transposedScratch);
  }
  // D^-1/2 evaluated once, not once per entry of the product.
  const Eigen::VectorXd inverseRootD = innovationFactorization.vectorD().cwiseSqrt().cwiseInverse();
  transposedScratch *= inverseRootD.asDiagonal();
}

bool EKFImplementation::refuseNonFiniteUpdate() {
  util::logWarn("EKF: update would make the state or covariance non-finite, refused");
  return false;
}

// |P - W^T W| is at most max |P| + m max |W|^2 entry by entry, m the rows of W (W^T is in
// transposedScratch): below half the largest double, no sum on the way can overflow either. The
// update writes the lower triangle and copies it over the upper one, so only the lower
// triangle's entries count.
bool EKFImplementation::rankUpdateStaysFinite() const {
  constexpr double LIMIT = 0.5 * std::numeric_limits<double>::max();
  const Eigen::MatrixXd &Wt = transposedScratch;
  double largestCovariance, largestFactor;
  if (wide_products::inUse()) {
    const long n = covariance.rows();
    largestCovariance = wide_products::largestMagnitude(n, n, covariance.data(), n, true);
    largestFactor =
        wide_products::largestMagnitude(Wt.rows(), Wt.cols(), Wt.data(), Wt.rows(), false);
  } else {
    largestCovariance = largestLowerMagnitude(covariance);
    largestFactor = Wt.cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
  }
  const double rows = static_cast<double>(Wt.cols());
  // Written so that NaN fails; the factor's square is tested apart so that it cannot overflow.
  return largestCovariance < LIMIT && largestFactor < std::sqrt(LIMIT / (2.0 * rows)) &&
         largestCovariance + rows * largestFactor * largestFactor < LIMIT;
}

// target := target - W^T W for W^T in transposedScratch, then made exactly symmetric from its
// lower half.
void EKFImplementation::subtractRankUpdate(Eigen::MatrixXd &target) {
  const Eigen::MatrixXd &Wt = transposedScratch;
  if (wide_products::inUse()) {
    const long n = target.rows();
    wide_products::multiplyAdd(
        {n, n, Wt.cols(), -1.0, Wt.data(), n, Wt.data(), n, 1, target.data(), n, true});
  } else {
    target.selfadjointView<Eigen::Lower>().rankUpdate(Wt, -1.0);
  }
  target.triangularView<Eigen::StrictlyUpper>() = target.transpose();
}

void EKFImplementation::update(const Eigen::MatrixXd &H, const Eigen::VectorXd &h,
                               const Eigen::VectorXd &z, double r) {
  checkMeasurementShape(H, h, z, stateDimension);
  const int m = static_cast<int>(H.rows());
  measurementNoise.setIdentity(m, m);
  measurementNoise *= r * r * noiseScaleSquared;
  if (correct(H, z - h)) normalizeQuaternions(false);
}

int EKFImplementation::testUpdate(const Eigen::MatrixXd &H, const Eigen::VectorXd &h,
                                  const Eigen::VectorXd &z, double r, double rmseThreshold) {
  return testUpdateWith(nullptr, H, h, z, r, rmseThreshold);
}

int EKFImplementation::testUpdate(const FactoredJacobian &factors, const Eigen::MatrixXd &H,
                                  const Eigen::VectorXd &h, const Eigen::VectorXd &z, double r,
                                  double rmseThreshold) {
  checkFactors(factors, H, stateDimension);
  return testUpdateWith(usableFactors(factors), H, h, z, r, rmseThreshold);
}

int EKFImplementation::testAndUpdate(const FactoredJacobian &factors, const Eigen::MatrixXd &H,
                                     const Eigen::VectorXd &h, const Eigen::VectorXd &z,
                                     double testR, double rmseThreshold, double r) {
  checkFactors(factors, H, stateDimension);
  return testAndUpdateWith(usableFactors(factors), H, h, z, testR, rmseThreshold, r);
}

int EKFImplementation::testUpdateWith(const FactoredJacobian *factors, const Eigen::MatrixXd &H,
                                      const Eigen::VectorXd &h, const Eigen::VectorXd &z, double r,
                                      double rmseThreshold) {
  checkMeasurementShape(H, h, z, stateDimension);
  const int m = static_cast<int>(H.rows());
  const Eigen::VectorXd y = z - h;
  const bool rmseTest = rmseThreshold >= 0.0;
  // A non-finite measurement never passes, even with both tests disabled.
  if (!y.allFinite()) return rmseTest ? RMSE_TEST_FAILED : CHI_SQUARE_TEST_FAILED;
  if (rmseTest && std::sqrt(y.squaredNorm() / m) > rmseThreshold) return RMSE_TEST_FAILED;
  if (!H.allFinite()) return CHI_SQUARE_TEST_FAILED;
  if (r < 0.0) return UPDATE_ACCEPTED;

  measurementNoise.setIdentity(m, m);
  measurementNoise *= r * r * noiseScaleSquared;
  factorizeInnovationCovariance(H, factors);
  // Covariances are stored scaled by noiseScale^2; the gate is in unscaled units.
  const double statistic = noiseScaleSquared * innovationFactorization.solve(y).dot(y);
  // Written so that a NaN statistic fails.
  if (!(statistic <= util::chiSquare95(m))) return CHI_SQUARE_TEST_FAILED;
  return UPDATE_ACCEPTED;
}

int EKFImplementation::testAndUpdate(const Eigen::MatrixXd &H, const Eigen::VectorXd &h,
                                     const Eigen::VectorXd &z, double testR, double rmseThreshold,
                                     double r) {
  return testAndUpdateWith(nullptr, H, h, z, testR, rmseThreshold, r);
}

int EKFImplementation::testAndUpdateWith(const FactoredJacobian *factors, const Eigen::MatrixXd &H,
                                         const Eigen::VectorXd &h, const Eigen::VectorXd &z,
                                         double testR, double rmseThreshold, double r) {
  const int result = testUpdateWith(factors, H, h, z, testR, rmseThreshold);
  if (result != UPDATE_ACCEPTED) return result;
  // The chi-square test left H P in place; without it the update computes it.
  if (!(testR >= 0.0)) {
    update(H, h, z, r);
    return result;
  }
  const int m = static_cast<int>(H.rows());
  measurementNoise.setIdentity(m, m);
  measurementNoise *= r * r * noiseScaleSquared;
  if (!measurementNoise.allFinite()) {
    util::logWarn("EKF: non-finite measurement refused");
    return result;
  }
  // H P and H P H^T are those of the test; only R changes.
  factorizeWithNoise();
  if (applyGain(z - h)) normalizeQuaternions(false);
  return result;
}

bool EKFImplementation::linearUpdate(const Eigen::VectorXd &z) {
  const int n = static_cast<int>(measurementJacobian.cols());
  if (!correct(measurementJacobian, z - measurementJacobian * state.head(n))) return false;
  normalizeQuaternions(true);
  return true;
}

bool EKFImplementation::selectionUpdate(int first, const Eigen::VectorXd &z, double r) {
  const int m = static_cast<int>(z.size());
  measurementJacobian.setZero(m, first + m);
  measurementJacobian.rightCols(m).setIdentity();
  measurementNoise.setIdentity(m, m);
  measurementNoise *= r * noiseScaleSquared;
  return linearUpdate(z);
}

void EKFImplementation::updateZupt(double r) {
  requireVariance(r);
  zuptDone = true;
  selectionUpdate(state::VELOCITY, Eigen::Vector3d::Zero(), r);
}

void EKFImplementation::updateDecayingZupt() {
  if (zuptDone) return;
  const double t = relativeTime;
  if (t > 60.0 || t - lastDecayingZuptTime < 0.1) return;
  lastDecayingZuptTime = t;
  // The assumed velocity noise grows by a factor e every 2 s.
  selectionUpdate(state::VELOCITY, Eigen::Vector3d::Zero(),
                  parameters.odometry.initZuptR * std::exp(0.5 * t));
}

void EKFImplementation::updateRotationZupt(const Eigen::Vector3d &gyro, double r) {
  requireVariance(r);
  // A resting gyroscope reads only its bias.
  selectionUpdate(state::GYRO_BIAS, gyro, r);
}

void EKFImplementation::updatePseudoVelocity(double targetSpeed, double r) {
  requireVariance(r);
  constexpr int VX = state::VELOCITY;
  constexpr int VY = state::VELOCITY + 1;
  const double vx = state(VX);
  const double vy = state(VY);
  const double speed = std::sqrt(vx * vx + vy * vy);
  // The direction of the horizontal velocity is undefined at rest.
  if (speed <= 1e-7) return;
  measurementJacobian.setZero(1, VY + 1);
  measurementJacobian(0, VX) = vx / speed;
  measurementJacobian(0, VY) = vy / speed;
  measurementNoise.setConstant(1, 1, r * noiseScaleSquared);
  if (correct(measurementJacobian, Eigen::VectorXd::Constant(1, targetSpeed - speed))) {
    normalizeQuaternions(true);
  }
}

void EKFImplementation::updatePosition(const Eigen::Vector3d &p, double r) {
  requireVariance(r);
  if (selectionUpdate(state::POSITION, p, r)) symmetrizeCovariance();
}

void EKFImplementation::updateZeroAltitude(double r) {
  requireVariance(r);
  constexpr int Z = state::POSITION + 2;
  measurementJacobian.setZero(1, Z + 1);
  measurementJacobian(0, Z) = 1.0;
  measurementNoise.setConstant(1, 1, r * noiseScaleSquared);
  if (linearUpdate(Eigen::VectorXd::Zero(1))) symmetrizeCovariance();
}

void EKFImplementation::updateOrientation(const Eigen::Vector4d &q, double r) {
  requireVariance(r);
  // Component by component, without aligning the sign of q.
  if (!selectionUpdate(state::ORIENTATION, q, r)) return;
  normalizeQuaternions(false);
  symmetrizeCovariance();
}

// e(x) = b - k * a - R(q) g is zero for a resting IMU whose mean reading is a.
void EKFImplementation::updateStationaryRelease(const Eigen::Vector3d &meanAcc, double r) {
  std::array<Eigen::Matrix3d, 4> dR;
  const Eigen::Matrix3d R =
      util::rotationMatrixWithDerivative(state.segment<4>(state::ORIENTATION), dR);
  const Eigen::Vector3d bias = state.segment<3>(state::ACC_BIAS);
  const Eigen::Vector3d scale = state.segment<3>(state::ACC_TRANSFORM);
  const Eigen::Vector3d residual = bias - scale.cwiseProduct(meanAcc) - R * gravityVector;

  // Over the entries before the time shift, which the residual does not involve.
  measurementJacobian.setZero(3, state::TIME_SHIFT);
  for (int j = 0; j < 4; ++j) {
    measurementJacobian.col(state::ORIENTATION + j) = -dR[j] * gravityVector;
  }
  measurementJacobian.block<3, 3>(0, state::ACC_BIAS).setIdentity();
  measurementJacobian.block<3, 3>(0, state::ACC_TRANSFORM) = -Eigen::Matrix3d(meanAcc.asDiagonal());
  measurementNoise.setIdentity(3, 3);
  measurementNoise *= r * noiseScaleSquared;
  correct(measurementJacobian, -residual);
}

}  // namespace odometry
