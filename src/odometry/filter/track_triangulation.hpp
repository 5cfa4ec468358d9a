#ifndef QUILVANE_ODOMETRY_FILTER_TRACK_TRIANGULATION_HPP
#define QUILVANE_ODOMETRY_FILTER_TRACK_TRIANGULATION_HPP

#include <array>
#include <cstddef>
#include <vector>

#include <Eigen/Core>

#include "odometry/filter/camera_poses.hpp"

struct Parameters;
struct OdometryParameters;

namespace odometry {

struct DebugAPI;

// Results of a triangulation. The visual update uses the same value range and assigns the
// missing values itself (1 for a landmark, 5 for its distance test).
enum class TriangulationOutcome : int {
  OK = 0,
  BEHIND_CAMERA = 2,    // complete, but behind at least one record's camera
  ILL_CONDITIONED = 3,  // badly conditioned system, or a result that is not finite
  NOT_CONVERGED = 4,    // Gauss-Newton budget used up, or an estimate that is not finite
  DEGENERATE = 6,       // the point is exactly the anchor camera's centre
};

struct TriangulationOutput;

// One feature track to triangulate. All lists hold one entry per pose record, in the same
// order; a stereo track lists the camera-0 entries of all its frames, then the camera-1 entries
// of the same frames.
//
// Derivative columns: record i owns columns 7i .. 7i + 6 (its IMU position, then its quaternion
// w, x, y, z); the last column, 7N, is the IMU-to-camera time shift. A record's camera centre
// moves with its quaternion through the lever arm: dc/dq_m = -(dR/dq_m)^T t.
struct TriangulationInput {
  const std::vector<Eigen::Vector2d> *observations = nullptr;  // normalised (x/z, y/z)
  // Rate of change of each observation per second: its derivative by the time shift.
  const std::vector<Eigen::Vector2d> *observationVelocities = nullptr;
  const PoseObservations *poses = nullptr;
  bool stereo = false;
  bool computeDerivatives = false;
  bool estimateTimeShift = false;

  // The point closest to all viewing rays in the least-squares sense, in closed form.
  static TriangulationOutcome triangulateLinear(const TriangulationInput &input,
                                                TriangulationOutput &output);
};

// Owned by the caller and reused from track to track.
struct TriangulationOutput {
  Eigen::Vector3d point = Eigen::Vector3d::Zero();   // world
  std::vector<Eigen::Matrix3d> positionDerivatives;  // d point / d record position
  // d point / d record quaternion, columns w, x, y, z.
  std::vector<Eigen::Matrix<double, 3, 4>> orientationDerivatives;
  Eigen::Vector3d timeShiftDerivative = Eigen::Vector3d::Zero();

  // Replaces the three derivative outputs with the 7N + 1 columns of `columns`.
  void setDerivatives(const Eigen::Ref<const Eigen::Matrix<double, 3, Eigen::Dynamic>> &columns);
  void clearDerivatives();
  // Of a stereo track over frameCount frames (camera-0 records, then camera-1 records): adds
  // each camera-1 record's derivatives to the camera-0 record of the same frame and drops them,
  // as both cameras hang on one filter pose. Leaves other lengths as they are.
  void foldStereoRecords(size_t frameCount);
};

// Turns feature tracks into world points with their derivatives by every pose record and the
// time shift. By default: a two-view start refined by Gauss-Newton in the inverse-depth
// coordinates of the first record's camera (the anchor), with the derivatives carried exactly
// through every iteration. Keeps only scratch space between calls; one thread at a time.
class Triangulator {
 public:
  // Keeps the address of the odometry settings; std::invalid_argument for a negative
  // cameraTrailLength.
  explicit Triangulator(const Parameters &parameters);

  // Chooses the method from the settings. The debug hook, when it has a receiver, gets the
  // points on the way. On failure the output is not to be used; it never holds a non-finite
  // point or derivative. std::out_of_range when the list is too short for the two-view start,
  // std::invalid_argument when the lists differ in length.
  TriangulationOutcome triangulate(const TriangulationInput &input, TriangulationOutput &output,
                                   const DebugAPI *debug);

  // Fuses each frame's own stereo point (the records' stereo points with their covariances) in
  // the anchor's inverse-depth coordinates. Always fills the derivatives; follows the time-shift
  // setting rather than the input.
  TriangulationOutcome triangulateIndependentStereo(const TriangulationInput &input,
                                                    TriangulationOutput &output,
                                                    const DebugAPI *debug);

 private:
  // What a record gives the Gauss-Newton pass that does not depend on the estimate: with
  // M = R_j R_0^T and o = R_j (c_0 - c_j), M and o, and how they move with each entry of the
  // record's pose and of the anchor's (quaternion w, x, y, z; a position moves only o).
  struct RecordMotion {
    Eigen::Matrix3d relative;
    Eigen::Vector3d offset;
    std::array<Eigen::Vector3d, 3> byPosition;
    std::array<Eigen::Matrix3d, 4> relativeByOwnQuaternion, relativeByAnchorQuaternion;
    std::array<Eigen::Vector3d, 4> offsetByOwnQuaternion, offsetByAnchorQuaternion;
  };

  TriangulationOutcome triangulateGaussNewton(const TriangulationInput &input,
                                              TriangulationOutput &output, const DebugAPI *debug);
  void ensureDerivativeColumns(int columns);
  void describeRecordMotions(const PoseObservations &poses, bool derivatives);

  const OdometryParameters *parameters;
  // Gauss-Newton: per derivative column, the derivative of the gradient (3 x L) and of the
  // normal matrix (one 3x3 block per column, 3 x 3L); allocated once at their largest size,
  // L = 14 (cameraTrailLength + 1) + 1.
  Eigen::Matrix<double, 3, Eigen::Dynamic> gradientDerivatives;
  Eigen::Matrix<double, 3, Eigen::Dynamic> normalMatrixDerivatives;
  // Derivative of the current estimate per column; afterwards that of the world point.
  Eigen::Matrix<double, 3, Eigen::Dynamic> estimateDerivatives;
  // Independent stereo: derivative of the information-weighted sum (3 x (7N + 1)) and of the
  // information (one 3x3 block per column).
  Eigen::Matrix<double, 3, Eigen::Dynamic> stereoVectorDerivatives;
  Eigen::Matrix<double, 3, Eigen::Dynamic> stereoInformationDerivatives;
  // Gauss-Newton: one per record, made once before the iterations.
  std::vector<RecordMotion> recordMotions;
};

// True when the point has a negative depth in any record's camera; depth zero is not behind.
bool isBehindAnyCamera(const Eigen::Vector3d &point, const PoseObservations &poses);

}  // namespace odometry

#endif
