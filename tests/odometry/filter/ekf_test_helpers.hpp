#ifndef QUILVANE_TESTS_ODOMETRY_EKF_TEST_HELPERS_HPP
#define QUILVANE_TESTS_ODOMETRY_EKF_TEST_HELPERS_HPP

#include <random>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "commandline/parameters.hpp"
#include "odometry/filter/wide_products.hpp"

// Small helpers shared by the filter's tests.
namespace ekftest {

// A short trail keeps the tests fast; the remaining settings are the defaults.
inline Parameters parametersWithTrail(int trailLength) {
  Parameters parameters;
  parameters.odometry.cameraTrailLength = trailLength;
  return parameters;
}

// A random covariance with eigenvalues between scale and about 2 scale.
inline Eigen::MatrixXd randomCovariance(int dim, double scale, std::mt19937 &rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const Eigen::MatrixXd B = Eigen::MatrixXd::NullaryExpr(dim, dim, [&]() { return uniform(rng); });
  const Eigen::MatrixXd P =
      scale * (Eigen::MatrixXd::Identity(dim, dim) + B * B.transpose() / (3.0 * dim));
  return 0.5 * (P + P.transpose());
}

inline Eigen::Vector4d randomUnitQuaternion(std::mt19937 &rng) {
  std::normal_distribution<double> normal;
  return Eigen::Vector4d(normal(rng), normal(rng), normal(rng), normal(rng)).normalized();
}

// A filter state with every entry away from its construction value and unit quaternions.
inline Eigen::VectorXd randomState(int dim, int trailLength, std::mt19937 &rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Eigen::VectorXd x = Eigen::VectorXd::NullaryExpr(dim, [&]() { return uniform(rng); });
  x.segment<4>(6) = randomUnitQuaternion(rng);
  x.segment<3>(10) *= 0.01;
  x.segment<3>(13) *= 0.1;
  x.segment<3>(16) = Eigen::Vector3d::Ones() + 0.01 * x.segment<3>(16);
  x(19) *= 0.01;
  for (int i = 0; i < trailLength; ++i) x.segment<4>(23 + 7 * i) = randomUnitQuaternion(rng);
  return x;
}

// The textbook Kalman update with a dense H over the whole state, solved by LU.
struct KalmanResult {
  Eigen::VectorXd state;
  Eigen::MatrixXd covariance;
};

inline KalmanResult textbookUpdate(const Eigen::VectorXd &x, const Eigen::MatrixXd &P,
                                   const Eigen::MatrixXd &H, const Eigen::VectorXd &innovation,
                                   const Eigen::MatrixXd &R) {
  Eigen::MatrixXd Hfull = Eigen::MatrixXd::Zero(H.rows(), x.size());
  Hfull.leftCols(H.cols()) = H;
  const Eigen::MatrixXd S = Hfull * P * Hfull.transpose() + R;
  const Eigen::MatrixXd K = P * Hfull.transpose() * S.partialPivLu().inverse();
  return {x + K * innovation, P - K * Hfull * P};
}

inline double maxAbs(const Eigen::MatrixXd &M) {
  return M.cwiseAbs().maxCoeff();
}

// Runs a parameterised test in the AVX2+FMA form of the filter's products (parameter true) or
// the portable one, skipped where the processor lacks the wide form; takes the default back
// when it ends.
class ProductFormTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (odometry::wide_products::use(GetParam()) != GetParam()) {
      GTEST_SKIP() << "this processor has no AVX2+FMA";
    }
  }
  void TearDown() override { odometry::wide_products::use(true); }
};

}  // namespace ekftest

#endif
