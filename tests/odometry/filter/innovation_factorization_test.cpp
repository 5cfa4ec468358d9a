#include <cmath>
#include <random>
#include <utility>

#include <gtest/gtest.h>
#include <Eigen/Cholesky>

#include "ekf_test_helpers.hpp"
#include "odometry/filter/innovation_factorization.hpp"
#include "odometry/filter/wide_products.hpp"

namespace {

using odometry::InnovationFactorization;

Eigen::MatrixXd randomMatrix(int rows, int cols, std::mt19937 &rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  return Eigen::MatrixXd::NullaryExpr(rows, cols, [&] { return uniform(rng); });
}

// P^T L D L^T P from the factors.
Eigen::MatrixXd reconstruct(const InnovationFactorization &f) {
  const Eigen::Index m = f.vectorD().size();
  Eigen::MatrixXd L = f.packedL().triangularView<Eigen::StrictlyLower>();
  L.diagonal().setOnes();
  const Eigen::MatrixXd permuted = L * f.vectorD().asDiagonal() * L.transpose();
  Eigen::MatrixXd S(m, m);
  for (Eigen::Index i = 0; i < m; ++i) {
    for (Eigen::Index j = 0; j < m; ++j) {
      S(f.rowOrder()[size_t(i)], f.rowOrder()[size_t(j)]) = permuted(i, j);
    }
  }
  return S;
}

// In both instruction-set forms of the unpivoted factorisation.
using InnovationFactorizationForms = ekftest::ProductFormTest;

TEST_P(InnovationFactorizationForms, FactorsAndSolvesEveryKindOfSymmetricMatrix) {
  std::mt19937 rng(3);
  const int m = 12;
  const Eigen::MatrixXd A = randomMatrix(m, m, rng);
  const Eigen::MatrixXd narrow = randomMatrix(m, 5, rng);
  Eigen::MatrixXd indefinite = A + A.transpose();
  // Semi-definite with an exactly zero pivot, which no rounding can make positive.
  Eigen::MatrixXd singular = narrow * narrow.transpose();
  singular.row(3).setZero();
  singular.col(3).setZero();
  struct Case {
    const char *name;
    Eigen::MatrixXd S;
    bool pivoted;
  };
  // An innovation covariance shape (H P H^T + R with variances far apart), a singular one and
  // an indefinite one; only the lower triangle is read, so the upper one holds garbage.
  Eigen::MatrixXd scaled = A * A.transpose() + 1e-6 * Eigen::MatrixXd::Identity(m, m);
  scaled.topLeftCorner(4, 4) *= 1e8;
  for (const Case &c : {Case{"positive definite", scaled, false}, Case{"singular", singular, true},
                        Case{"indefinite", indefinite, true}}) {
    SCOPED_TRACE(c.name);
    Eigen::MatrixXd stored = c.S;
    stored.triangularView<Eigen::StrictlyUpper>().setConstant(std::nan(""));
    InnovationFactorization f;
    f.compute(stored);

    const bool identityOrder = [&] {
      for (size_t i = 0; i < f.rowOrder().size(); ++i) {
        if (f.rowOrder()[i] != Eigen::Index(i)) return false;
      }
      return true;
    }();
    if (!c.pivoted) {
      EXPECT_TRUE(identityOrder);
    }
    EXPECT_EQ(f.vectorD().minCoeff() > 0.0, !c.pivoted);
    EXPECT_LT((reconstruct(f) - c.S).cwiseAbs().maxCoeff(), 1e-12 * c.S.cwiseAbs().maxCoeff());

    const Eigen::VectorXd b = randomMatrix(m, 1, rng);
    const Eigen::LDLT<Eigen::MatrixXd> reference(stored);
    const Eigen::VectorXd expected = reference.solve(b);
    if (c.pivoted) {
      // Eigen's own factorisation, solved as Eigen solves it.
      EXPECT_EQ(f.solve(b), expected);
    } else {
      EXPECT_LT((c.S * f.solve(b) - b).norm(), 1e-6 * b.norm());
      EXPECT_TRUE(f.solve(b).isApprox(expected, 1e-6));
    }
    const Eigen::MatrixXd B = randomMatrix(m, 3, rng);
    EXPECT_TRUE(f.solve(B).isApprox(reference.solve(B), 1e-6));
  }
}

INSTANTIATE_TEST_SUITE_P(WideAndPortable, InnovationFactorizationForms, ::testing::Bool());

// A NaN in the lower triangle leaves the matrix to Eigen's factorisation, whatever it makes
// of it: the fast path must not turn it into a finite positive definite one.
TEST(InnovationFactorization, NonFiniteEntriesTakeEigensFactorization) {
  for (const auto &entry : {std::make_pair(3, 1), std::make_pair(1, 0), std::make_pair(2, 2)}) {
    SCOPED_TRACE(testing::Message() << entry.first << ", " << entry.second);
    Eigen::MatrixXd S = 2.0 * Eigen::MatrixXd::Identity(4, 4);
    S(entry.first, entry.second) = std::nan("");
    InnovationFactorization f;
    f.compute(S);
    const Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(4, 1.0, 4.0);
    const Eigen::ArrayXd x = f.solve(b).array();
    const Eigen::ArrayXd expected = Eigen::LDLT<Eigen::MatrixXd>(S).solve(b).array();
    EXPECT_TRUE((x == expected || (x.isNaN() && expected.isNaN())).all());
  }
}

}  // namespace
