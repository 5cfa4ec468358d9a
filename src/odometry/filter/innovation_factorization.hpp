#ifndef QUILVANE_ODOMETRY_FILTER_INNOVATION_FACTORIZATION_HPP
#define QUILVANE_ODOMETRY_FILTER_INNOVATION_FACTORIZATION_HPP

#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace odometry {

// S = P^T L D L^T P for a symmetric S, of which only the lower triangle is read: L unit lower
// triangular, D diagonal, P a permutation. A positive definite S, as an innovation covariance
// with noise is, is factorised without pivoting (P = I), which is as stable there and several
// times faster at these sizes than Eigen's pivoted LDLT; any other S takes Eigen's, pivots
// and all.
class InnovationFactorization {
 public:
  void compute(const Eigen::MatrixXd &S);

  const Eigen::VectorXd &vectorD() const { return d; }
  // L below the diagonal of a square column-major matrix; the diagonal holds D.
  const Eigen::MatrixXd &packedL() const { return pivoted ? fallback.matrixLDLT() : factors; }
  // Row i of P X is row rowOrder()[i] of X.
  const std::vector<Eigen::Index> &rowOrder() const { return order; }

  // S^-1 b; with a singular S, as Eigen's LDLT solves it.
  template <typename Rhs>
  Eigen::Matrix<double, Eigen::Dynamic, Rhs::ColsAtCompileTime> solve(
      const Eigen::MatrixBase<Rhs> &b) const {
    if (pivoted) return fallback.solve(b);
    Eigen::Matrix<double, Eigen::Dynamic, Rhs::ColsAtCompileTime> x = b;
    const auto L = factors.triangularView<Eigen::UnitLower>();
    L.solveInPlace(x);
    x = d.cwiseInverse().asDiagonal() * x;
    L.transpose().solveInPlace(x);
    return x;
  }

 private:
  // The unpivoted factorisation into factors and d; false at the first pivot that is not
  // positive and finite.
  bool factorizeWithoutPivoting(const Eigen::MatrixXd &S);

  Eigen::MatrixXd factors;
  Eigen::VectorXd d;
  std::vector<Eigen::Index> order;
  bool pivoted = false;
  Eigen::LDLT<Eigen::MatrixXd> fallback;
};

}  // namespace odometry

#endif
