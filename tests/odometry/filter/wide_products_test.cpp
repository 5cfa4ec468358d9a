#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"
#include "ekf_test_helpers.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/wide_products.hpp"

namespace {

namespace wide = odometry::wide_products;

// Fused multiply-adds and another summation order: each entry of a product of depth d may
// differ by a few d epsilon of the magnitudes summed.
constexpr double kProductTolerance = 1e-14;
// After a run of updates the two forms' filters differ by accumulated rounding only.
constexpr double kFilterTolerance = 1e-10;

// Takes the default form back when a test ends, whatever it chose.
class WideProducts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wide::available()) GTEST_SKIP() << "this processor has no AVX2+FMA";
  }
  void TearDown() override { wide::use(true); }
};

TEST_F(WideProducts, MultiplyAddMatchesEigenForEveryTileShape) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const auto random = [&](long rows, long cols) {
    return Eigen::MatrixXd(Eigen::MatrixXd::NullaryExpr(rows, cols, [&] { return uniform(rng); }));
  };
  struct Case {
    long rows, cols, depth;
    bool transposedB, lowerOnly;
  };
  // Rows around the 8-row tiles and their 4-lane halves, columns around the 4-column tiles.
  for (const Case c :
       {Case{1, 1, 1, false, false}, Case{3, 2, 5, false, false}, Case{4, 3, 7, true, false},
        Case{5, 5, 3, false, false}, Case{8, 4, 9, false, false}, Case{9, 7, 2, true, false},
        Case{12, 6, 11, false, false}, Case{34, 160, 17, false, false},
        Case{34, 34, 40, true, false}, Case{13, 13, 6, true, true}, Case{160, 160, 34, true, true},
        Case{7, 7, 0, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " depth " << c.depth);
    // Leading dimensions larger than the operands, as for blocks of a larger matrix.
    const Eigen::MatrixXd A = random(c.rows + 2, c.depth + 1);
    const Eigen::MatrixXd B =
        c.transposedB ? random(c.cols + 3, c.depth) : random(c.depth + 3, c.cols);
    const Eigen::MatrixXd C0 = random(c.rows + 1, c.cols);
    const double alpha = -0.75;

    const Eigen::MatrixXd opB = c.transposedB ? Eigen::MatrixXd(B.topRows(c.cols).transpose())
                                              : Eigen::MatrixXd(B.topRows(c.depth));
    Eigen::MatrixXd expected = C0;
    expected.topRows(c.rows) += alpha * A.topLeftCorner(c.rows, c.depth) * opB;

    Eigen::MatrixXd C = C0;
    wide::multiplyAdd({c.rows, c.cols, c.depth, alpha, A.data(), A.rows(), B.data(),
                       c.transposedB ? B.rows() : 1, c.transposedB ? 1 : B.rows(), C.data(),
                       C.rows(), c.lowerOnly});
    const double scale = 1.0 + double(c.depth);
    for (long j = 0; j < c.cols; ++j) {
      for (long i = 0; i < C.rows(); ++i) {
        if (i >= c.rows) {
          EXPECT_EQ(C(i, j), C0(i, j)) << "row past the product " << i;
        } else if (!c.lowerOnly || i >= j) {
          EXPECT_NEAR(C(i, j), expected(i, j), kProductTolerance * scale) << i << ", " << j;
        }
      }
    }
  }
}

// The in-order kernels stand in for the portable form's lazy products, written here as the
// filter writes them, and must equal them bit for bit: the products of an observation's pose
// with its rows of H P, the time shift's outer product and the point's product of depth 3.
TEST_F(WideProducts, InOrderProductsEqualThePortableLazyProducts) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const auto random = [&](long rows, long cols) {
    return Eigen::MatrixXd(Eigen::MatrixXd::NullaryExpr(rows, cols, [&] { return uniform(rng); }));
  };
  // Rows (always even, two per observation) around the vectors of four.
  for (const long m : {2L, 4L, 6L, 10L, 34L, 80L}) {
    SCOPED_TRACE(testing::Message() << m << " rows");
    const long columns = 40;
    const Eigen::MatrixXd HP = random(m, columns), D = random(m, 7);
    const Eigen::VectorXd timeShift = random(m, 1);
    const Eigen::MatrixXd pointProjection = random(m, 3), byPoint = random(m, 3);
    const int position = 20, quaternion = 23, timeColumn = 19;

    Eigen::MatrixXd expected(m, m);
    for (long r = 0; r < m; ++r) {
      auto column = expected.col(r);
      column.noalias() = HP.middleCols<3>(position) * D.block<1, 3>(r, 0).transpose();
      column.noalias() += HP.middleCols<4>(quaternion) * D.block<1, 4>(r, 3).transpose();
    }
    expected.noalias() += HP.col(timeColumn) * timeShift.transpose();
    expected.noalias() += pointProjection.lazyProduct(byPoint.transpose());

    Eigen::MatrixXd projected = Eigen::MatrixXd::Zero(m, m);
    const auto add = [&](long cols, long depth, const double *a, const double *b, long bStep,
                         double *c) {
      wide::multiplyAddInOrder({m, cols, depth, 1.0, a, m, b, bStep, 1, c, m, false});
    };
    for (long r = 0; r < m; r += 2) {
      add(2, 3, HP.col(position).data(), D.data() + r, m, projected.col(r).data());
      add(2, 4, HP.col(quaternion).data(), D.data() + r + 3 * m, m, projected.col(r).data());
    }
    add(m, 1, HP.col(timeColumn).data(), timeShift.data(), 1, projected.data());
    add(m, 3, pointProjection.data(), byPoint.data(), m, projected.data());
    EXPECT_EQ(projected, expected);
  }
}

TEST_F(WideProducts, PoseRowsEqualThePortableLazyProducts) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  struct Case {
    long order, positionRow, quaternionRow;
  };
  // Column counts around the blocks of four; the quaternion right after the position, as in a
  // trail pose, or apart, as for the current pose; the position's rows last in the matrix.
  for (const Case c : {Case{7, 0, 3}, Case{8, 1, 4}, Case{9, 0, 5}, Case{13, 10, 0},
                       Case{18, 2, 11}, Case{160, 20, 23}, Case{161, 0, 6}}) {
    SCOPED_TRACE(testing::Message() << "order " << c.order << ", rows " << c.positionRow << " and "
                                    << c.quaternionRow);
    // Not symmetric, as the covariance after a prediction need not be to the last bit; with a
    // larger leading dimension, as for a block of a larger matrix.
    const Eigen::MatrixXd P =
        Eigen::MatrixXd::NullaryExpr(c.order + 3, c.order, [&] { return uniform(rng); });
    const Eigen::MatrixXd D = Eigen::MatrixXd::NullaryExpr(6, 7, [&] { return uniform(rng); });

    Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(6, c.order);
    auto rows = expected.middleRows<2>(2);
    rows.noalias() += D.block<2, 3>(2, 0).lazyProduct(P.middleRows<3>(c.positionRow));
    rows.noalias() += D.block<2, 4>(2, 3).lazyProduct(P.middleRows<4>(c.quaternionRow));
    const double untouched = -123.0;
    expected.topRows(2).setConstant(untouched);
    expected.bottomRows(2).setConstant(untouched);

    Eigen::MatrixXd out = Eigen::MatrixXd::Constant(6, c.order, untouched);
    wide::multiplyPoseRows(D.data() + 2, D.rows(), P.data(), P.rows(), c.order, c.positionRow,
                           c.quaternionRow, out.data() + 2, out.rows());
    EXPECT_EQ(out, expected);
  }
}

TEST_F(WideProducts, UnitLowerSolveMatchesEigenForEveryBlockShape) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // Rows around the 32-row blocks and the masked lanes of the last one.
  for (const long rows : {1L, 3L, 4L, 31L, 32L, 33L, 70L, 132L}) {
    for (const long order : {1L, 2L, 5L, 34L}) {
      SCOPED_TRACE(testing::Message() << rows << " rows, order " << order);
      // A well-conditioned unit lower L, with a diagonal the solve must not read; a leading
      // dimension past the operands.
      Eigen::MatrixXd L =
          Eigen::MatrixXd::NullaryExpr(order + 2, order, [&] { return 0.3 * uniform(rng); });
      L.diagonal().setConstant(std::nan(""));
      Eigen::MatrixXd Z =
          Eigen::MatrixXd::NullaryExpr(rows + 3, order, [&] { return uniform(rng); });
      const Eigen::MatrixXd Z0 = Z;

      Eigen::MatrixXd unitL = L.topRows(order).triangularView<Eigen::StrictlyLower>();
      unitL.diagonal().setOnes();
      const Eigen::MatrixXd expected =
          unitL.triangularView<Eigen::UnitLower>().solve(Z0.topRows(rows).transpose()).transpose();

      wide::solveUnitLowerTransposed(rows, order, L.data(), L.rows(), Z.data(), Z.rows());
      EXPECT_LT((Z.topRows(rows) - expected).cwiseAbs().maxCoeff(), 1e-13 * double(order));
      EXPECT_EQ(Z.bottomRows(3), Z0.bottomRows(3)) << "rows past the operand";
    }
  }
}

TEST_F(WideProducts, LargestMagnitudeReadsOnlyItsEntries) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double nan = std::nan("");
  struct Case {
    long rows, cols;
    bool lowerOnly;
    long plantedRow, plantedCol;
    double planted;
  };
  // A value planted at each kind of place: in the last masked lanes, above the diagonal where
  // only the lower triangle counts, and a NaN that must win over every number.
  for (const Case c : {Case{7, 7, true, 6, 6, -5.0}, Case{7, 7, true, 1, 4, -5.0},
                       Case{7, 7, false, 1, 4, -5.0}, Case{9, 3, false, 8, 2, 7.0},
                       Case{13, 13, true, 12, 0, nan}, Case{13, 13, true, 0, 12, nan},
                       Case{5, 5, false, 2, 2, -INFINITY}, Case{1, 1, true, 0, 0, -2.0}}) {
    SCOPED_TRACE(testing::Message()
                 << c.rows << "x" << c.cols << " at " << c.plantedRow << ", " << c.plantedCol);
    // One row past the operand, which must not count.
    Eigen::MatrixXd A =
        Eigen::MatrixXd::NullaryExpr(c.rows + 1, c.cols, [&] { return uniform(rng); });
    A.row(c.rows).setConstant(100.0);
    A(c.plantedRow, c.plantedCol) = c.planted;
    Eigen::MatrixXd counted = A.topRows(c.rows);
    if (c.lowerOnly) counted.triangularView<Eigen::StrictlyUpper>().setZero();
    const double expected = counted.cwiseAbs().maxCoeff<Eigen::PropagateNaN>();
    const double largest = wide::largestMagnitude(c.rows, c.cols, A.data(), A.rows(), c.lowerOnly);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(largest));
    } else {
      EXPECT_EQ(largest, expected);
    }
  }
}

TEST_F(WideProducts, FilterUpdatesAgreeWithThePortableForm) {
  const Parameters parameters = ekftest::parametersWithTrail(8);
  std::mt19937 rng(17);
  const int dim = 20 + 7 * 8;
  const Eigen::VectorXd x0 = ekftest::randomState(dim, 8, rng);
  const Eigen::MatrixXd P0 = ekftest::randomCovariance(dim, 1e-4, rng);
  // Visual-update shaped measurements: a few rows over the core and some trail slots, others
  // zero, tested and applied; then a pseudo-measurement.
  std::vector<Eigen::MatrixXd> jacobians;
  std::vector<Eigen::VectorXd> innovations;
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (int rows : {4, 10, 16}) {
    Eigen::MatrixXd H = Eigen::MatrixXd::NullaryExpr(rows, dim, [&] { return uniform(rng); });
    H.middleCols(10, 9).setZero();
    H.middleCols(34, 14).setZero();
    jacobians.push_back(H);
    innovations.push_back(1e-3 * Eigen::VectorXd::NullaryExpr(rows, [&] { return uniform(rng); }));
  }

  const auto run = [&](bool wideForm) {
    EXPECT_EQ(wide::use(wideForm), wideForm);
    auto ekf = odometry::EKF::build(parameters);
    ekf->setState(x0);
    ekf->setCovariance(1e4 * P0);
    for (size_t k = 0; k < jacobians.size(); ++k) {
      const Eigen::VectorXd h = Eigen::VectorXd::Zero(jacobians[k].rows());
      EXPECT_EQ(ekf->testAndUpdate(jacobians[k], h, innovations[k], 0.01, -1.0, 0.01),
                odometry::EKF::UPDATE_ACCEPTED);
    }
    ekf->updateZupt(1e-3);
    return ekf;
  };
  const auto portable = run(false);
  const auto wideFilter = run(true);
  EXPECT_TRUE(wideFilter->getState().isApprox(portable->getState(), kFilterTolerance));
  EXPECT_TRUE(wideFilter->getCovariance().isApprox(portable->getCovariance(), kFilterTolerance));
  // Both forms keep the covariance exactly symmetric.
  EXPECT_EQ(wideFilter->getCovariance(), wideFilter->getCovariance().transpose());
}

TEST(WideProductsChoice, UseFollowsTheProcessor) {
  EXPECT_FALSE(wide::use(false));
  EXPECT_FALSE(wide::inUse());
  EXPECT_EQ(wide::use(true), wide::available());
  EXPECT_EQ(wide::inUse(), wide::available());
}

}  // namespace
