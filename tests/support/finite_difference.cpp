/*
 * Checks analytic Jacobians numerically: one function estimates a Jacobian by moving each input
 * both ways, the other compares two matrices and describes the first entry that disagrees.
 */
#include "finite_difference.hpp"

#include <cmath>
#include <limits>

namespace testsupport {

Eigen::MatrixXd numericalJacobian(const VectorFunction &f, const Eigen::VectorXd &x,
                                  double fixedStep) {
  // Evaluated only for its length, which sets the row count; f must return that size at every
  // point.
  const Eigen::VectorXd f0 = f(x);
  Eigen::MatrixXd jacobian(f0.size(), x.size());
  const double relativeStep = std::sqrt(std::numeric_limits<double>::epsilon());
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    // The relative step is about 1.5e-8, so x = 1000 moves by 1.5e-5 and x = 0 still moves.
    const double step = fixedStep > 0 ? fixedStep : relativeStep * std::max(1.0, std::abs(x(i)));
    Eigen::VectorXd plus = x, minus = x;
    plus(i) += step;
    minus(i) -= step;
    // Divides by the distance really covered, since adding the step to x rounds.
    jacobian.col(i) = (f(plus) - f(minus)) / (plus(i) - minus(i));
  }
  return jacobian;
}

::testing::AssertionResult jacobiansAgree(const Eigen::MatrixXd &analytic,
                                          const Eigen::MatrixXd &numeric, double tolerance) {
  if (analytic.rows() != numeric.rows() || analytic.cols() != numeric.cols()) {
    return ::testing::AssertionFailure() << "shapes differ: " << analytic.rows() << "x"
                                         << analytic.cols() << " vs " << numeric.rows() << "x"
                                         << numeric.cols();
  }
  // Needed before the loop: a comparison with NaN is false, so such an entry would pass.
  if (!analytic.allFinite() || !numeric.allFinite()) {
    return ::testing::AssertionFailure() << "non-finite entries\nanalytic:\n"
                                         << analytic << "\nnumeric:\n" << numeric;
  }
  for (Eigen::Index r = 0; r < analytic.rows(); ++r) {
    for (Eigen::Index c = 0; c < analytic.cols(); ++c) {
      // With tolerance 1e-6, an entry of 2000 may differ by 2e-3, one of 0.01 by 1e-6.
      const double bound = tolerance * std::max(1.0, std::abs(numeric(r, c)));
      if (std::abs(analytic(r, c) - numeric(r, c)) > bound) {
        return ::testing::AssertionFailure()
               << "entry (" << r << ", " << c << "): analytic " << analytic(r, c) << " vs numeric "
               << numeric(r, c) << "\nanalytic:\n" << analytic << "\nnumeric:\n" << numeric;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
