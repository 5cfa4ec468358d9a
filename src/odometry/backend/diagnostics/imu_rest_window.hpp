#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_IMU_REST_WINDOW_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_IMU_REST_WINDOW_HPP

#include <deque>
#include <memory>

#include <Eigen/Core>

namespace odometry {

class ImuStationarityDetector;

// The IMU readings of the last quarter second, and whether the accelerometer shows the rig at rest
// over them: the stationarity detector with its documented thresholds, whatever the settings say,
// so that the checks that ask it judge every rig alike.
//
// The window spans 0.25 s at any rate, never fewer than its 50 samples: an IMU faster than 200 Hz
// gives every stride-th reading, which keeps the samples and the noise the detector's thresholds
// were set for. Over 50 samples of 2 kHz (25 ms) a steady turn across gravity moves the
// accelerometer's reading less than its noise, and would pass for rest.
class ImuRestWindow {
 public:
  struct Reading {
    Eigen::Vector3d angularVelocity;
    Eigen::Vector3d acceleration;
  };

  ImuRestWindow();
  ~ImuRestWindow();

  // Every synchronised reading, in time order, with the IMU's typical sample interval (s; NaN
  // until known). Returns whether the window took the reading: it takes every stride-th.
  bool add(const Reading &reading, double sampleInterval);
  // Whether the window holds its full quarter second, and whether the accelerometer stayed still
  // over it.
  bool isFull() const { return taken.size() == windowReadings; }
  bool isStill() const;
  // The readings the window took, oldest first; all of them lie in the window once it is full.
  const std::deque<Reading> &readings() const { return taken; }
  // The reading half a window before the newest: still on both sides once the window is, so that
  // the first instants of a motion, before the accelerometer shows it, are never taken for rest.
  const Reading &middle() const;

 private:
  void setStride(double sampleInterval);

  std::unique_ptr<ImuStationarityDetector> stillness;
  const std::size_t windowReadings;
  std::deque<Reading> taken;
  bool strideSet = false;
  long stride = 1;
  long sinceTaken = 0;
};

}  // namespace odometry

#endif
