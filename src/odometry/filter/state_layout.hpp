#ifndef QUILVANE_ODOMETRY_FILTER_STATE_LAYOUT_HPP
#define QUILVANE_ODOMETRY_FILTER_STATE_LAYOUT_HPP

// Where each block lives in the filter state: 20 core entries, then 7 per trail pose (newest
// first), then 3 per landmark. Every offset into the state is written with these names.
namespace odometry::state {

constexpr int POSITION = 0;       // world, m
constexpr int VELOCITY = 3;       // world, m/s
constexpr int ORIENTATION = 6;    // quaternion (w, x, y, z), world to IMU
constexpr int GYRO_BIAS = 10;     // additive
constexpr int ACC_BIAS = 13;      // additive
constexpr int ACC_TRANSFORM = 16; // per-axis scale
constexpr int TIME_SHIFT = 19;    // IMU-to-camera, s
constexpr int CORE_SIZE = 20;

constexpr int TRAIL = CORE_SIZE;
constexpr int TRAIL_POSE_SIZE = 7;         // position, then quaternion
constexpr int TRAIL_POSE_ORIENTATION = 3;  // where the quaternion starts inside a trail pose
constexpr int LANDMARK_SIZE = 3;

// First entry of trail pose i (0 = newest), and of its quaternion.
constexpr int trailPose(int i) { return TRAIL + TRAIL_POSE_SIZE * i; }
constexpr int trailOrientation(int i) { return trailPose(i) + TRAIL_POSE_ORIENTATION; }

// First entry of landmark j behind a trail of trailLength poses.
constexpr int landmark(int trailLength, int j) {
  return trailPose(trailLength) + LANDMARK_SIZE * j;
}

}  // namespace odometry::state

#endif
