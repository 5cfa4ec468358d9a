#ifndef QUILVANE_ODOMETRY_BACKEND_SYNC_PROCESSING_POINT_HPP
#define QUILVANE_ODOMETRY_BACKEND_SYNC_PROCESSING_POINT_HPP

#include <limits>
#include <string>

namespace odometry {

// How far the processing has come: the time of the last gyroscope sample released as a step.
class ProcessingPoint {
 public:
  void reach(double t) { reached = t; }
  // NaN before the first step.
  double time() const { return reached; }
  // For the lines that tell what waits for the processing: "it has not started" or
  // "it is at 1.234 s".
  std::string describe() const;

 private:
  double reached = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace odometry

#endif
