#ifndef QUILVANE_ODOMETRY_BACKEND_VISUAL_INERTIAL_STRETCH_HPP
#define QUILVANE_ODOMETRY_BACKEND_VISUAL_INERTIAL_STRETCH_HPP

#include <cmath>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace odometry {

struct StretchRay;

// The rig's velocity and gravity over a short stretch of motion, from a mono camera's tracks and
// the IMU alone, in closed form. The gyroscope turns each frame into the frame of the stretch's
// first IMU sample and the accelerometer, integrated twice, moves it; what is left unknown is the
// velocity at the start and gravity, and with the tracks' points the camera's rays are linear in
// them. A filter started in motion linearises its first visual updates about a velocity it does
// not know, and may settle on a scale a tenth of the truth; this solves the same evidence without
// a guess to start from, so its scale is as good as the accelerations of the stretch allow.
// The gyroscope and accelerometer biases are taken as zero over the stretch.
class VisualInertialStretch {
 public:
  static constexpr double GRAVITY_SHARE = 0.03;

  // The camera's orientation in the IMU's frame and its centre there (m).
  VisualInertialStretch(const Eigen::Matrix3d &cameraToImu, const Eigen::Vector3d &cameraInImu);

  // Every IMU reading of the stretch, in time order.
  void addImuSample(double t, const Eigen::Vector3d &angularVelocity,
                    const Eigen::Vector3d &acceleration);
  // A frame at time t, after the first IMU sample, with the unit rays of its tracks in the
  // camera's frame, each with the track's id. The last reading carries the IMU to the frame.
  void addFrame(double t, const std::vector<std::pair<int, Eigen::Vector3d>> &rays);

  struct Solution {
    bool found = false;
    // At the last IMU sample, in the IMU's frame there (m/s and m/s^2).
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d gravity = Eigen::Vector3d::Zero();
    // The velocity's uncertainty (the root of its covariance's trace) from the rays' residuals.
    double velocityDeviation = 0.0;
    // The velocity at the first sample and gravity, in its frame: where the adjustment settled.
    Eigen::Matrix<double, 6, 1> motion = Eigen::Matrix<double, 6, 1>::Zero();
    // The sum of the rays' squared angles (rad^2) to the points, and its degrees of freedom.
    double cost = 0.0;
    int freedom = 0;

    // Whether the stretch fixes the velocity: found, uncertain by at most a quarter of it and
    // 0.1 m/s, and with gravity as large as `gravity` (m/s^2) within GRAVITY_SHARE. A steady motion
    // leaves the velocity uncertain; frames whose times are off the IMU's turn the rays against
    // the gyroscope, and the gravity that fits them least badly is of another size.
    bool fixesVelocity(double gravityMagnitude) const {
      return velocityDetermined() &&
             std::abs(gravity.norm() / gravityMagnitude - 1.0) <= GRAVITY_SHARE;
    }
    // Found, with the velocity uncertain by at most a quarter of it and 0.1 m/s.
    bool velocityDetermined() const {
      return found && velocityDeviation <= 0.25 * velocity.norm() + 0.1;
    }
  };
  // Needs tracks seen in at least two frames that fix more than the six unknowns.
  Solution solve() const;
  // The cost of the fit that the adjustment settles on from `solution`'s motion. With the same
  // readings and tracks and the frame times shifted, frames whose times are off the IMU's fit
  // better.
  double costNear(const Solution &solution) const;

 private:
  struct Pose {
    double t = 0.0;
    // From the IMU's frame at t to that of the first sample, and the shift the accelerometer
    // alone gives the camera's centre since the first sample.
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
    Eigen::Vector3d shift = Eigen::Vector3d::Zero();
  };
  struct Observation {
    int frame;
    int track;
    Eigen::Vector3d ray;
  };

  Pose carriedTo(double t) const;
  // By track, for the tracks seen at least twice.
  std::vector<std::vector<StretchRay>> seenTracks() const;

  const Eigen::Matrix3d cameraToImu;
  const Eigen::Vector3d cameraInImu;
  bool started = false;
  double startTime = 0.0;
  Pose imu;
  Eigen::Vector3d lastAngularVelocity = Eigen::Vector3d::Zero();
  Eigen::Vector3d lastAcceleration = Eigen::Vector3d::Zero();
  std::vector<Pose> frames;
  std::vector<Observation> observations;
};

}  // namespace odometry

#endif
