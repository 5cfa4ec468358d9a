#include "odometry/filter/innovation_factorization.hpp"

#include <cmath>
#include <numeric>
#include <utility>

#include "odometry/filter/wide_products.hpp"

namespace odometry {

void InnovationFactorization::compute(const Eigen::MatrixXd &S) {
  const Eigen::Index m = S.rows();
  order.resize(size_t(m));
  std::iota(order.begin(), order.end(), Eigen::Index(0));
  pivoted = !factorizeWithoutPivoting(S);
  if (!pivoted) return;
  fallback.compute(S);
  d = fallback.vectorD();
  // P swaps row k with row t_k, k ascending.
  const auto &transpositions = fallback.transpositionsP();
  for (Eigen::Index k = 0; k < m; ++k) {
    std::swap(order[size_t(k)], order[size_t(transpositions.coeff(k))]);
  }
}

// Right-looking: column k's pivot and multipliers, then the trailing lower triangle minus
// their outer product, column by column so that every step runs down a contiguous column.
bool InnovationFactorization::factorizeWithoutPivoting(const Eigen::MatrixXd &S) {
  const Eigen::Index m = S.rows();
  factors = S;
  d.resize(m);
  if (wide_products::inUse()) return wide_products::factorizeLdlt(m, factors.data(), m, d.data());
  for (Eigen::Index k = 0; k < m; ++k) {
    const double pivot = factors(k, k);
    if (!(pivot > 0.0 && std::isfinite(pivot))) return false;
    d(k) = pivot;
    for (Eigen::Index j = k + 1; j < m; ++j) {
      const double multiplier = factors(j, k) / pivot;
      factors.col(j).segment(j, m - j) -= multiplier * factors.col(k).segment(j, m - j);
    }
    factors.col(k).tail(m - k - 1) /= pivot;
  }
  return true;
}

}  // namespace odometry
