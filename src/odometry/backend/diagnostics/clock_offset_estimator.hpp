#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CLOCK_OFFSET_ESTIMATOR_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CLOCK_OFFSET_ESTIMATOR_HPP

#include <array>
#include <deque>
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "geometry/two_views_with_known_turn.hpp"
#include "tracker/types/track_rays.hpp"

namespace odometry {

class GyroscopeTurn;

// Estimates the offset of the camera's clock from the IMU's (camera time minus IMU time, the
// sign of imuToCameraShiftSeconds) from the turns themselves: the camera's turns between frames,
// as its tracks show them, against the gyroscope's over the frames' intervals shifted by each
// offset of a grid. A mistaken imuToCamera (its inverse, other IMU axes) or gyroscope unit
// (degrees per second) changes the gyroscope's turns by one rotation and one scale for every
// frame, so at each offset the rotation and scale that fit best are taken (orthogonal Procrustes,
// with the means of the turns taken off, which also takes off a gyroscope bias), and the offset
// whose fit leaves the least misfit is the estimate. A rotation-only fit (a camera without a pose
// fit) takes the parallax of the camera's translation for turning about the axes across its
// view, not about its optical axis: of such a frame only the roll counts, fitted by the
// gyroscope's turn through any linear map.
//
// A walk hardly rolls, and its sideways translation mimics turning across the view in step with
// its turns. Such a camera's tracks, followed over a few frames, tell the offset otherwise: the
// gyroscope's turn over their interval, shifted by each offset and taken into the camera through
// imuToCamera, with the translation that fits it best, leaves the tracks' angles from their
// epipolar planes, and the offset that leaves the least is the estimate. That rests on
// imuToCamera and the gyroscope's unit being right: the tracks count only where the gyroscope's
// turns at that offset explain them nearly as well as the rotations fitted to them.
//
// Near its minimum the misfit grows with the square of the offset's error; with the misfit left
// as the frames' noise, the growth tells how far the estimate may be off. A motion whose turns
// change little over a frame interval (a slow walk), or that an offset changes only by a rotation
// (turning at a steady rate about an axis that itself turns steadily, as a swirling hand does),
// tells little about the offset: its estimate stays unresolved.
//
// What the frames and tracks tell is kept as sums (Evidence) that add up over consecutive spans
// of time, so that a span's estimate may be taken from the sums of the shorter spans in it. Only
// reads; not thread-safe.
class ClockOffsetEstimator {
 public:
  // The offsets resolved, from -LARGEST_OFFSET to LARGEST_OFFSET (cameras stamping their frames
  // on arrival are some tens of milliseconds late, 100 ms and more over USB). The grid searched
  // reaches a step further either way, to GRID_REACH: a least misfit is taken only between two
  // neighbours, so an offset within a step of the grid's end would resolve none.
  static constexpr double LARGEST_OFFSET = 0.15;  // s
  static constexpr double OFFSET_STEP = 0.01;     // s
  static constexpr double GRID_REACH = LARGEST_OFFSET + OFFSET_STEP;
  static constexpr int OFFSET_COUNT = 33;

  struct Estimate {
    bool resolved = false;
    double offset = 0.0;  // s
    // The standard deviation of the offset, as the misfit's growth about it tells.
    double uncertainty = std::numeric_limits<double>::infinity();
    // The misfit at the offset asked about over the least one.
    double misfitRatio = 1.0;
  };

  // What some frames and tracks tell of the offset: sums over them, at each offset of the grid.
  class Evidence {
   public:
    Evidence();
    // The evidence of both spans, this one's and `later`'s.
    Evidence &operator+=(const Evidence &later);

    // The estimate from the turns (addFrame), compared with the offset `asked`.
    Estimate estimate(double asked) const;
    // The estimate from the tracks (addTracks), where enough of them were explained by the
    // gyroscope's turns through imuToCamera at some offset (unresolved elsewhere).
    Estimate trackEstimate(double asked) const;

   private:
    friend class ClockOffsetEstimator;
    // Sums over the frames whose whole turns count.
    struct WholeTurns {
      double count = 0.0;
      Eigen::Vector3d camera = Eigen::Vector3d::Zero();
      double cameraSquares = 0.0;
      std::array<Eigen::Vector3d, OFFSET_COUNT> gyroscope;
      std::array<double, OFFSET_COUNT> gyroscopeSquares;
      std::array<Eigen::Matrix3d, OFFSET_COUNT> products;  // camera times gyroscope transposed
    };
    // The same of the frames whose roll alone counts.
    struct Rolls {
      double count = 0.0;
      double camera = 0.0;
      double cameraSquares = 0.0;
      std::array<Eigen::Vector3d, OFFSET_COUNT> gyroscope;
      std::array<Eigen::Matrix3d, OFFSET_COUNT> gyroscopeProducts;
      std::array<Eigen::Vector3d, OFFSET_COUNT> products;
    };
    // The misfit left at each offset by one kind of comparison, and the count of the numbers
    // compared less the count fitted.
    struct Misfits {
      std::array<double, OFFSET_COUNT> misfit;
      double degreesOfFreedom = 0.0;
      // The intervals compared, and of tracks the misfit that the rotations fitted to them
      // leave.
      double intervals = 0.0;
      double fittedMisfit = 0.0;
    };

    // Of the turns (whole and rolls).
    Misfits turnMisfits() const;
    static Estimate estimateFrom(const Misfits &misfits, double asked);

    WholeTurns whole;
    Rolls rolls;
    Misfits tracks;
  };

  // The camera's turn between the frames at `from` and `to` (rotation vector in the previous
  // frame's camera coordinates); `whole` where a pose fit shows it, else only its roll counts.
  // Taken up once the gyroscope covers the interval at every offset.
  void addFrame(double from, double to, const Eigen::Vector3d &cameraTurn, bool whole);
  // The tracks of a camera without a pose fit between the frames at `from` and `to` (the rays
  // at both), whose turns the gyroscope's give through `imuToCamera`: asked at each offset how
  // well the gyroscope's turn, with some translation, explains them, and how well the rotation
  // `fitted` to them does (current ray ~ fitted previous ray). Taken up as frames are.
  void addTracks(double from, double to, const std::vector<tracker::TrackRays> &tracks,
                 const Eigen::Matrix3d &imuToCamera, const Eigen::Matrix3d &fitted);
  // Takes up the frames that the gyroscope now covers; whether there were any.
  bool update(const GyroscopeTurn &gyroscope);
  // What the frames and tracks taken up since the last forget() tell.
  const Evidence &evidence() const { return taken; }
  // Forgets the frames and tracks taken up, so that the next evidence rests on the ones to come
  // alone; those that wait for the gyroscope stay.
  void forget();
  // The time of the newest frame taken up.
  double takenUntil() const { return newestTaken; }

 private:
  struct PendingFrame {
    double from, to;
    Eigen::Vector3d cameraTurn;
    bool whole;
  };
  struct PendingTracks {
    double from, to;
    Eigen::Matrix3d imuToCamera, fitted;
    std::vector<Eigen::Vector3d> previous, current;
  };

  void take(const PendingFrame &frame, const GyroscopeTurn &gyroscope);
  void take(const PendingTracks &tracks, const GyroscopeTurn &gyroscope);
  double epipolarMisfit(const PendingTracks &tracks, const Eigen::Matrix3d &previousToCurrent);

  std::deque<PendingFrame> pending;
  std::deque<PendingTracks> pendingTracks;
  Evidence taken;
  double newestTaken = -std::numeric_limits<double>::infinity();
  TwoViewsWithKnownTurn views;
};

}  // namespace odometry

#endif
