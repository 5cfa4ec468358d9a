#include "odometry/filter/touched_columns.hpp"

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
  out.setZero(H.rows(), P.cols());
  for (const Block &b : blocks) {
    out.noalias() += H.middleCols(b.first, b.length) * P.middleRows(b.first, b.length);
  }
}

void TouchedColumns::timesTransposed(const Eigen::Ref<const Eigen::MatrixXd> &A,
                                     const Eigen::Ref<const Eigen::MatrixXd> &H,
                                     Eigen::MatrixXd &out) const {
  out.setZero(A.rows(), H.rows());
  for (const Block &b : blocks) {
    out.noalias() += A.middleCols(b.first, b.length) * H.middleCols(b.first, b.length).transpose();
  }
}

}  // namespace odometry
