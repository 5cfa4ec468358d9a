#ifndef QUILVANE_TESTS_FINITE_DIFFERENCE_HPP
#define QUILVANE_TESTS_FINITE_DIFFERENCE_HPP

#include <Eigen/Dense>
#include <functional>
#include <gtest/gtest.h>

// The one finite-difference helper of the test suite: every analytic Jacobian is
// checked against these central differences.
namespace testsupport {

using VectorFunction = std::function<Eigen::VectorXd(const Eigen::VectorXd &)>;

// Central differences of f at x; the step of coordinate i is sqrt(epsilon) * max(1, |x_i|)
// unless a fixed step is given.
Eigen::MatrixXd numericalJacobian(const VectorFunction &f, const Eigen::VectorXd &x,
                                  double fixedStep = 0.0);

// Passes when both matrices are finite, of one shape, and every entry agrees within
// tolerance * max(1, |numeric entry|).
::testing::AssertionResult jacobiansAgree(const Eigen::MatrixXd &analytic,
                                          const Eigen::MatrixXd &numeric, double tolerance);

}  // namespace testsupport

#endif
