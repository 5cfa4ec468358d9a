#ifndef QUILVANE_ODOMETRY_FILTER_STATIONARITY_WINDOW_HPP
#define QUILVANE_ODOMETRY_FILTER_STATIONARITY_WINDOW_HPP

#include <vector>

namespace odometry {

// A sliding window over one signal that tests whether it keeps returning to a constant level.
// The first differences d(k) = y(k) - y(k-1) of the last n + 1 samples are regressed on the
// preceding levels l = y(k-1) with a constant, d = alpha + beta l; the t value of beta is the
// Dickey-Fuller unit-root statistic: strongly negative for noise around a fixed level, near
// zero (or not a number) for a signal that wanders, drifts or stays exactly constant.
class StationarityWindow {
 public:
  // n >= 1 pairs (std::invalid_argument otherwise); a window of fewer than 3 pairs never
  // gives a finite statistic.
  explicit StationarityWindow(int size);

  void push(double y);
  bool isFull() const { return count == size; }
  // slope / its standard error of the last fit, 0 until the window is full.
  double statistic() const;
  // Sample standard deviation of the levels at the last fit, 0 until the window is full.
  double stdev() const;

 private:
  void refit();

  int size;
  double previous = 0.0;
  // Ring buffers at the same position: the level y(k-1) and the difference y(k) - y(k-1).
  std::vector<double> levels;
  std::vector<double> differences;
  int count = 0;
  int next = -1;  // negative until the first sample
  double slope = 0.0;
  double slopeError = 0.0;
  double levelStdev = 0.0;
};

}  // namespace odometry

#endif
