#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_GYROSCOPE_TURN_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_GYROSCOPE_TURN_HPP

#include <deque>
#include <vector>

#include <Eigen/Core>

namespace odometry {

// The IMU's turn over any interval of the last HISTORY_SECONDS from the gyroscope samples, as a
// rotation vector in IMU coordinates: the readings interpolated linearly between samples and
// integrated, so that an interval may start and end at a frame's own time rather than at the
// samples the frames ride on (over a frame interval the turn is small and the product of the
// steps' rotations differs from the sum only in second order). The gyroscope's bias is learnt
// from the intervals in which the camera shows the rig at rest for a while, and is taken off once
// a quarter second of rest is known. Not thread-safe.
class GyroscopeTurn {
 public:
  // Long enough for a frame interval shifted by a camera clock offset either way.
  static constexpr double HISTORY_SECONDS = 1.0;

  // Every gyroscope sample, in time order; a reading that is not finite, or a time not after
  // the previous sample's, is skipped.
  void addSample(double t, const Eigen::Vector3d &angularVelocity);
  // Whether the samples reach t, and whether the samples kept span the interval.
  bool covers(double t) const { return !samples.empty() && samples.back().t >= t; }
  bool spans(double from, double to) const { return covers(to) && samples.front().t <= from; }

  // The turn from `from` to `to`, less the bias when it is known. The samples bound the
  // interval: beyond the newest the rig is taken not to turn, before the oldest kept neither.
  Eigen::Vector3d turn(double from, double to) const;
  // The turns over the interval shifted back by each of `count` offsets, the first and the
  // steps between them given: turns[k] is turn(from - offset_k, to - offset_k). One pass over the
  // samples serves them all.
  void shiftedTurns(double from, double to, double firstOffset, double step, int count,
                    Eigen::Vector3d *turns) const;
  // The same as rotations, from the IMU at the end of each interval to the IMU at its start (a
  // vector v at the end is rotations[k] v at the start): the readings' steps composed rather than
  // summed, which an interval over which the rig turns some degrees about an axis that moves
  // needs.
  void shiftedRotations(double from, double to, double firstOffset, double step, int count,
                        Eigen::Matrix3d *rotations) const;
  // The angular velocity at t, interpolated, less the bias when it is known.
  Eigen::Vector3d rate(double t) const;
  bool biasKnown() const;
  // The angle the camera turned between frames, as the rotation fit of its tracks shows it: an
  // interval in which it shows the rig at rest goes into the bias once the rest has lasted a
  // quarter second longer; where it shows it turning, the rest of the quarter second before is
  // none. An interval that ends no later than one taken before is not taken again (the cameras of
  // one frame share it); one that turned more than a gyroscope bias explains (an image that
  // repeats while the rig turns) is left out.
  void addCameraTurn(double from, double to, double angle);

 private:
  struct Sample {
    double t;
    Eigen::Vector3d rate;
    // The readings integrated from the oldest sample ever taken.
    Eigen::Vector3d integral;
  };
  // The integrated readings at t, and the reading, within the samples kept. `after` is the index
  // of a sample after t, where known (later times may start their search from it).
  Eigen::Vector3d integralAt(double t) const;
  Eigen::Vector3d integralAt(double t, std::size_t &after) const;
  Eigen::Vector3d readingAt(double t) const;
  Eigen::Vector3d bias() const;
  void takeAsRest(double from, double to);

  std::deque<Sample> samples;
  // The rotations from the IMU at each sample to the IMU at the first one of an interval.
  mutable std::vector<Eigen::Matrix3d> orientations;
  // Sums over the intervals at rest.
  Eigen::Vector3d restTurn = Eigen::Vector3d::Zero();
  double restDuration = 0.0;
  // The intervals at rest whose rest has not lasted long enough yet.
  struct RestInterval {
    double end, duration;
    Eigen::Vector3d readings;
  };
  std::deque<RestInterval> unconfirmedRest;
  double restTakenUntil = -1e300;
};

}  // namespace odometry

#endif
