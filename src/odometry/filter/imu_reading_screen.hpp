#ifndef QUILVANE_ODOMETRY_FILTER_IMU_READING_SCREEN_HPP
#define QUILVANE_ODOMETRY_FILTER_IMU_READING_SCREEN_HPP

#include <Eigen/Core>

namespace odometry {

// Sets aside the IMU readings that cannot be a motion of the rig, so that the filter does not
// integrate a knock, a glitch or a sensor beyond its range as a turn or a push it never made: a
// gyroscope reading above the full scale of common IMUs, and a reading that jumps from the one
// before it further than any rig's motion changes between samples. The filter takes the last
// reading kept in its place, uncertain by what a reading could differ from it unnoticed.
//
// A jump is judged against both the last reading kept and the reading just before: a glitch
// departs from both, and the reading after it returns to the one kept; a real change of level
// (a rig that hits something) is followed by readings at the new level, of which the second is
// kept. The filter's first reading, and those beyond the full scale before a reading is kept,
// pass as given: nothing is known to judge them by. Readings that are not finite pass, for the
// filter to refuse. One screen per filter, fed every synchronised sample in time order, from the
// one the filter starts with.
class ImuReadingScreen {
 public:
  // The 2000 degrees per second full scale of common IMUs: no reading of a rig's turn goes above.
  static constexpr double GYROSCOPE_FULL_SCALE = 35.0;  // rad/s
  // The largest change of a reading from one sample to the next that a rig's motion gives: a
  // hand-held or walking rig changes its rate by well under 1 rad/s and its acceleration by a
  // few m/s^2 per sample at 200 Hz; a drone's rotors shake its accelerometer by up to 12 m/s^2.
  static constexpr double LARGEST_GYROSCOPE_JUMP = 10.0;      // rad/s
  static constexpr double LARGEST_ACCELEROMETER_JUMP = 30.0;  // m/s^2

  struct Screened {
    Eigen::Vector3d gyroscope = Eigen::Vector3d::Zero();
    Eigen::Vector3d accelerometer = Eigen::Vector3d::Zero();
    // Per axis, the variance by which the reading taken in place of one set aside may be off,
    // (rad/s)^2 and (m/s^2)^2; 0 where the reading is the one given.
    double gyroscopeVariance = 0.0;
    double accelerometerVariance = 0.0;
    bool gyroscopeSetAside = false;
    bool accelerometerSetAside = false;
  };

  // One synchronised sample; `accelerometerTime` tells an accelerometer reading that rode along
  // with the gyroscope sample before, which keeps the verdict it had.
  Screened screen(const Eigen::Vector3d &gyroscope, const Eigen::Vector3d &accelerometer,
                  double accelerometerTime);

 private:
  // The readings of one sensor.
  class Track {
   public:
    Track(double largestJump, double fullScale) : largestJump(largestJump), fullScale(fullScale) {}
    // Whether the reading is set aside; `taken` is the reading the filter takes.
    bool take(const Eigen::Vector3d &reading, Eigen::Vector3d &taken);

   private:
    const double largestJump;
    const double fullScale;
    bool firstPassed = false;
    bool started = false;
    Eigen::Vector3d lastKept = Eigen::Vector3d::Zero();
    Eigen::Vector3d lastGiven = Eigen::Vector3d::Zero();
  };

  Track gyroscopeTrack{LARGEST_GYROSCOPE_JUMP, GYROSCOPE_FULL_SCALE};
  Track accelerometerTrack{LARGEST_ACCELEROMETER_JUMP, 0.0};
  bool accelerometerSeen = false;
  double lastAccelerometerTime = 0.0;
  Eigen::Vector3d lastAccelerometerTaken = Eigen::Vector3d::Zero();
  bool lastAccelerometerSetAside = false;
};

}  // namespace odometry

#endif
