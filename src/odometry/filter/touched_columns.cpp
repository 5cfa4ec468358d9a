/*
 * Scans a matrix for non-zero columns, groups them into blocks and forms products as sums of one
 * partial product per block. find must run on the same H before either product, since the blocks
 * keep column positions and no values.
 */
#include "odometry/filter/touched_columns.hpp"

#include "odometry/filter/wide_products.hpp"

namespace odometry {
namespace {

// Zero columns between two touched ones that are still multiplied rather than starting a new
// block: a product costs more per call than a few columns of work.
constexpr Eigen::Index kBridgedGap = 4;

}  // namespace

void TouchedColumns::find(const Eigen::Ref<const Eigen::MatrixXd> &H) {
  blocks.clear();
  for (Eigen::Index c = 0; c < H.cols(); ++c) {
    if (!(H.col(c).array() != 0.0).any()) continue;
    // The left side counts the zero columns since the block's end. After a block of columns 0 to
    // 2, column 7 has gap 4 and stretches it to length 8, while column 8 would have gap 5 and
    // start another.
    if (!blocks.empty() && c - (blocks.back().first + blocks.back().length) <= kBridgedGap) {
      blocks.back().length = c + 1 - blocks.back().first;
    } else {
      blocks.push_back({c, 1});
    }
  }
}

void TouchedColumns::timesRows(const Eigen::Ref<const Eigen::MatrixXd> &H,
                               const Eigen::Ref<const Eigen::MatrixXd> &P,
                               Eigen::MatrixXd &out) const {
  // Both branches add into out, so it has to start at zero; without blocks it stays zero.
  out.setZero(H.rows(), P.cols());
  if (wide_products::inUse()) {
    for (const Block &b : blocks) {
      wide_products::multiplyAdd({H.rows(), P.cols(), b.length, 1.0,
                                  H.data() + b.first * H.outerStride(), H.outerStride(),
                                  P.data() + b.first, 1, P.outerStride(), out.data(), out.rows(),
                                  false});
    }
    return;
  }
  for (const Block &b : blocks) {
    out.noalias() += H.middleCols(b.first, b.length) * P.middleRows(b.first, b.length);
  }
}

void TouchedColumns::timesTransposed(const Eigen::Ref<const Eigen::MatrixXd> &A,
                                     const Eigen::Ref<const Eigen::MatrixXd> &H,
                                     Eigen::MatrixXd &out) const {
  out.setZero(A.rows(), H.rows());
  if (wide_products::inUse()) {
    for (const Block &b : blocks) {
      // H's strides are swapped compared with the right factor in timesRows, which reads H as its
      // transpose without a copy.
      wide_products::multiplyAdd({A.rows(), H.rows(), b.length, 1.0,
                                  A.data() + b.first * A.outerStride(), A.outerStride(),
                                  H.data() + b.first * H.outerStride(), H.outerStride(), 1,
                                  out.data(), out.rows(), false});
    }
    return;
  }
  for (const Block &b : blocks) {
    out.noalias() += A.middleCols(b.first, b.length) * H.middleCols(b.first, b.length).transpose();
  }
}

}  // namespace odometry
