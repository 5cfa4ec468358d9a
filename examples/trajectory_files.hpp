#ifndef QUILVANE_EXAMPLES_TRAJECTORY_FILES_HPP
#define QUILVANE_EXAMPLES_TRAJECTORY_FILES_HPP

#include <string>
#include <vector>

#include <quilvane/types.hpp>

namespace demo {

// Poses as the engine reports them: orientation and position of the IMU in the world
// (a world point = R(orientation) * IMU point + position).
using Trajectory = std::vector<quilvane::Pose>;

// One line per pose: "time,x,y,z,qx,qy,qz,qw" (seconds, metres, unit quaternion).
// std::runtime_error when the file cannot be written.
void writeTrajectoryCsv(const std::string &path, const Trajectory &trajectory);

// Both trajectories seen from above (x to the right, y up) on a one-metre grid, the truth in
// grey and the estimate in colour, with a legend. std::runtime_error when the file cannot be
// written.
void drawTopView(const std::string &path, const Trajectory &estimated, const Trajectory &truth);

}  // namespace demo

#endif
