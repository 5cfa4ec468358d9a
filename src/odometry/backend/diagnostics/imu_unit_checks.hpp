#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_IMU_UNIT_CHECKS_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_IMU_UNIT_CHECKS_HPP

#include <atomic>
#include <memory>

#include <Eigen/Core>

#include "util/logging.hpp"

namespace odometry {

class ImuRestWindow;

// The warnings, once per engine, for the units and the timing of the host's IMU samples, whose
// mistakes otherwise fail silently: times in another unit than seconds, a gap in the samples,
// accelerometer readings in g or off gravity at rest, and a gyroscope in degrees per second. The
// checks only read: the samples go on as given.
//
// Each check runs where its data is. The engine's input operations give every sample as it
// comes, from any thread: its time tells the unit of the times and the gaps, gyroscope readings
// above the full scale of common IMUs, many in a row, the unit of the readings. The back end gives, on the
// processing thread, the reading it starts the filter from, the IMU's lead that the session's start
// dropped and every synchronised sample, where the accelerometer tells when the rig is at rest,
// which is when a gyroscope in degrees per second shows even without fast turns, and when the
// accelerometer should read gravity alone. A rig often rests only before its camera starts: the
// lead's first quarter second is judged, and the filter's first one too. One object serves an
// engine's whole life, across re-created back ends.
//
// The verdict that the units are wrong, which ends tracking, rests only on what lasts: the
// typical interval of the first samples, the median magnitude of the accelerometer over a first
// quarter second, or the medians of a gyroscope's level and noise over a quarter second of the
// rest the session starts with. A restart's first reading, a real turn faster than common full
// scales or a later rest gets its warning at most; a knock, a glitch or a touch of the rig at
// rest, of one or a few readings, gets none (the back end tells the readings it sets aside).
class ImuUnitChecks {
 public:
  ImuUnitChecks();
  ~ImuUnitChecks();

  // Input side: every sample as given, from any thread.
  void checkAccelerometer(double t);
  void checkGyroscope(double t, const Eigen::Vector3d &angularVelocity);

  // The verdict, apart from the warnings: whether the samples were found in another unit than
  // the engine takes: times not in seconds, a gyroscope in degrees per second or an accelerometer
  // in g. Processing thread only.
  bool unitMistakeFound() const;
  // Whether the unit of the gyroscope's times has been judged from its first intervals, and
  // whether times in another unit than seconds were told. Any thread.
  bool gyroscopeTimesJudged() const;
  bool timesNotInSecondsTold() const { return timesNotInSeconds.written(); }
  // Whether a rest at the start showed the accelerometer reading the gravity setting, within what
  // the odometry takes up. Processing thread only.
  bool gravityShownRight() const { return gravityRightAtRest; }
  // Whether a rest at the start showed it off, and was told so.
  bool gravityToldOff() const { return accelerometerOffGravity.written(); }

  // Processing side: the processing thread only.
  // The reading the filter takes its tilt from, at each start, the gravity setting (m/s^2) and
  // whether the rig is a stereo one.
  void checkFilterStart(const Eigen::Vector3d &acceleration, double gravitySetting, bool stereo);
  // The readings of the IMU's lead that the start dropped, in time order, after the filter's
  // start reading.
  void checkLeadSample(const Eigen::Vector3d &angularVelocity, const Eigen::Vector3d &acceleration);
  // Every synchronised pair of readings, in time order.
  void checkSynchronisedSample(const Eigen::Vector3d &angularVelocity,
                               const Eigen::Vector3d &acceleration);

 private:
  class SampleTimes;
  struct RestJudgement;

  void checkAtRest(RestJudgement &judgement, const Eigen::Vector3d &angularVelocity,
                   const Eigen::Vector3d &acceleration);
  void checkRate(const Eigen::Vector3d &angularVelocity);
  // Whether the gyroscope read above a bias, or with more than a gyroscope's noise, over the
  // still window (and warned so).
  bool checkGyroscopeAtRest(const ImuRestWindow &window) const;
  void checkAccelerometerUnit(const ImuRestWindow &window);
  void checkGravityAtRest(const ImuRestWindow &window);
  void warnAccelerometerNotInMetres(double magnitude) const;

  std::unique_ptr<SampleTimes> accelerometerTimes;
  std::unique_ptr<SampleTimes> gyroscopeTimes;
  // Of the lead, and of the filter's readings.
  std::unique_ptr<RestJudgement> lead, filterStart;
  // The gravity setting (NaN before the start).
  double gravity;
  // The verdicts of the processing side.
  bool accelerometerInOtherUnit = false;
  bool stereoRig = false;
  bool gyroscopeInDegrees = false;
  bool gravityRightAtRest = false;
  // Gyroscope readings in a row above the full scale of common IMUs, on the input side.
  std::atomic<int> readingsAboveFullScale{0};
  util::OnceWarning timesNotInSeconds;
  util::OnceWarning samplesPaused;
  util::OnceWarning gyroscopeNotInRadians;
  util::OnceWarning accelerometerNotInMetres;
  util::OnceWarning accelerometerOffGravity;
};

}  // namespace odometry

#endif
