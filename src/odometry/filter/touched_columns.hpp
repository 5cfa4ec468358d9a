#ifndef QUILVANE_ODOMETRY_FILTER_TOUCHED_COLUMNS_HPP
#define QUILVANE_ODOMETRY_FILTER_TOUCHED_COLUMNS_HPP

#include <vector>

#include <Eigen/Core>

namespace odometry {

// The column blocks of a measurement Jacobian H that hold non-zero entries. A visual Jacobian
// touches only the core blocks and the trail slots of its track's frames, so H P and
// H P H^T are sums over those blocks, the zero columns adding nothing but work.
class TouchedColumns {
 public:
  // Replaces the blocks with those of H. NaN counts as non-zero, so it reaches the products.
  void find(const Eigen::Ref<const Eigen::MatrixXd> &H);
  // out = H P for P with at least H.cols() rows.
  void timesRows(const Eigen::Ref<const Eigen::MatrixXd> &H,
                 const Eigen::Ref<const Eigen::MatrixXd> &P, Eigen::MatrixXd &out) const;
  // out = A H^T over the leading H.cols() columns of A.
  void timesTransposed(const Eigen::Ref<const Eigen::MatrixXd> &A,
                       const Eigen::Ref<const Eigen::MatrixXd> &H, Eigen::MatrixXd &out) const;

 private:
  struct Block {
    Eigen::Index first;
    Eigen::Index length;
  };
  std::vector<Block> blocks;
};

}  // namespace odometry

#endif
