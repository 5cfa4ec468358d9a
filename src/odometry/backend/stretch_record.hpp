#ifndef QUILVANE_ODOMETRY_BACKEND_STRETCH_RECORD_HPP
#define QUILVANE_ODOMETRY_BACKEND_STRETCH_RECORD_HPP

#include <deque>
#include <set>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "odometry/backend/visual_inertial_stretch.hpp"

namespace odometry {

// The last STRETCH_SECONDS of a mono camera's frames (the rays of its tracks) and of the IMU's
// readings, and the velocity they give in closed form: what a mono filter in INIT is checked
// against. Each filter starts it again, as the tracks of a new one are new; so does a step of
// more than LONGEST_STEP_SECONDS between IMU samples. One object serves every filter of a
// session. Processing thread only.
class StretchRecord {
 public:
  static constexpr double STRETCH_SECONDS = 1.0;
  static constexpr double LONGEST_STEP_SECONDS = 0.1;
  // The tracks seen in the most frames, at most this many, make the solution: enough to fix the
  // six unknowns many times over at a few milliseconds.
  static constexpr int MOST_TRACKS = 50;
  // Frame times this close (s) are the same.
  static constexpr double TIME_TOLERANCE = 1e-6;
  // A stretch whose frames, shifted this far (s) either way, fit the rays with less than this share
  // of the cost as given has frames off the IMU's clock and fixes nothing. A real phone walk keeps
  // its stretches as recorded (shares 0.80-0.87); with its frames 60 ms later, most go (0.50-0.86).
  static constexpr double CLOCK_SHIFT_SECONDS = 0.03;
  static constexpr double CLOCK_COST_SHARE = 0.75;
  // Gravity's size is taken from a solution whose velocity is uncertain by at most this (m/s): a
  // mono car at 36 m/s, its velocity uncertain by 0.9 m/s, fitted gravity 9 % too large over 10 s.
  static constexpr double GRAVITY_FIT_VELOCITY_DEVIATION = 0.3;

  // The camera's orientation in the IMU's frame and its centre there (m), and the size of gravity
  // (m/s^2).
  StretchRecord(const Eigen::Matrix3d &cameraToImu, const Eigen::Vector3d &cameraInImu,
                double gravityMagnitude);

  void clear();
  // Every IMU reading a filter takes, in time order.
  void addImuSample(double t, const Eigen::Vector3d &angularVelocity,
                    const Eigen::Vector3d &acceleration);
  // A frame's unit rays in the camera's frame, each with its track's id.
  void addFrame(double t, std::vector<std::pair<int, Eigen::Vector3d>> rays);
  // Whether the frames span STRETCH_SECONDS.
  bool spansStretch() const;
  // Not found until the frames span STRETCH_SECONDS, nor where a velocity it fixes comes from
  // frames off the IMU's clock.
  VisualInertialStretch::Solution solve() const;
  // The size of gravity (m/s^2, in the accelerometer's units) of a solution that determines the
  // velocity, whatever the gravity setting; not a number where there is none, or where the size
  // lies off the setting and comes from frames off the IMU's clock.
  double fittedGravity() const;

 private:
  struct Reading {
    double t;
    Eigen::Vector3d angularVelocity;
    Eigen::Vector3d acceleration;
  };
  struct Frame {
    double t;
    std::vector<std::pair<int, Eigen::Vector3d>> rays;
  };
  // The tracks seen in the most frames, and the solution of the stretch of those.
  struct KeptFit {
    std::set<int> kept;
    VisualInertialStretch::Solution solution;
  };
  KeptFit fitKept() const;
  bool offTheClock(const KeptFit &fit) const;
  VisualInertialStretch stretchOf(const std::set<int> &kept, double frameShift) const;

  const Eigen::Matrix3d cameraToImu;
  const Eigen::Vector3d cameraInImu;
  const double gravityMagnitude;
  std::deque<Reading> readings;
  std::deque<Frame> frames;
};

}  // namespace odometry

#endif
