// quilvane::Pose, declared in the public quilvane/types.hpp.
#include <Eigen/Core>

#include "api/internal/conversions.hpp"
#include "quilvane/types.hpp"
#include "util/geometry.hpp"

namespace quilvane {

Matrix4d Pose::asMatrix() const {
  return api::toRows(api::poseToMatrix(*this));
}

// The last column gives the position and the upper left 3x3 block, which must be a rotation, the
// orientation; the bottom row has no effect on the result.
Pose Pose::fromMatrix(double time, const Matrix4d &m) {
  const Eigen::Matrix4d matrix = api::fromRows(m);
  const Eigen::Vector4d q = util::rotationMatrixToQuaternion(matrix.topLeftCorner<3, 3>());
  return {time, {m[0][3], m[1][3], m[2][3]}, api::fromWxyz(q)};
}

}  // namespace quilvane
