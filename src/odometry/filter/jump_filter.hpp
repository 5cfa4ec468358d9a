#ifndef QUILVANE_ODOMETRY_FILTER_JUMP_FILTER_HPP
#define QUILVANE_ODOMETRY_FILTER_JUMP_FILTER_HPP

#include <Eigen/Core>

struct Parameters;

namespace odometry {

// Smooths the reported position so that corrections of the filter do not show as jumps: the
// reported position follows the rig's displacement exactly and moves towards the filter's
// position by at most jumpFilterAlpha times the distance travelled; a discrepancy above
// jumpFilterMaxDeviation is passed through at once. Keeps the address of the parameter
// record, which must outlive it.
class JumpFilter {
 public:
  explicit JumpFilter(const Parameters &parameters);

  // target: the filter's position; displacement: the rig's motion since the previous call.
  // Returns the position to report; the first call returns the target. A gap that is not
  // finite passes the target through, so that a bad value is not kept for good.
  Eigen::Vector3d filter(const Eigen::Vector3d &target, const Eigen::Vector3d &displacement);

 private:
  const Parameters *parameters;
  bool initialized = false;
  Eigen::Vector3d last = Eigen::Vector3d::Zero();
};

}  // namespace odometry

#endif
