/*
 * Turns a stream of samples into level and difference pairs held in a ring, and refits a
 * regression over the whole ring on each push once it is full. The getters only read what the last
 * fit stored.
 */
#include "odometry/filter/stationarity_window.hpp"

#include <cmath>
#include <stdexcept>

#include <Eigen/Core>

#include "util/geometry.hpp"

namespace odometry {

StationarityWindow::StationarityWindow(int size) : size(size) {
  if (size < 1) throw std::invalid_argument("a stationarity window needs at least one pair");
  levels.resize(size);
  differences.resize(size);
}

void StationarityWindow::push(double y) {
  // The first sample only provides a level.
  if (next < 0) {
    next = 0;
    previous = y;
    return;
  }
  if (count < size) ++count;
  // Samples 1, 2, 4 give the pairs (1, 1) and (2, 2), so n pairs need n + 1 samples.
  levels[next] = previous;
  differences[next] = y - previous;
  previous = y;
  next = next + 1 == size ? 0 : next + 1;
  if (isFull()) {
    // Slot order does not matter to the sums, so the ring is read without unrolling it.
    refit();
    levelStdev = util::standardDeviation(Eigen::Map<const Eigen::VectorXd>(levels.data(), size));
  }
}

// Ordinary least squares of the differences on the levels.
void StationarityWindow::refit() {
  const Eigen::Map<const Eigen::ArrayXd> l(levels.data(), size);
  const Eigen::Map<const Eigen::ArrayXd> d(differences.data(), size);
  const double n = size;
  const double levelMean = l.sum() / n;
  const double differenceMean = d.sum() / n;
  const double sxx = (l - levelMean).square().sum();
  const double sxy = ((l - levelMean) * (d - differenceMean)).sum();
  // Levels that all equal their mean make sxx zero, and the resulting NaN carries through to the
  // statistic.
  const double beta = sxy / sxx;
  const double alpha = differenceMean - beta * levelMean;
  const double residualVariance = (d - (beta * l + alpha)).square().sum() / (n - 2.0);
  slope = beta;
  slopeError = std::sqrt(residualVariance / sxx);
}

double StationarityWindow::statistic() const {
  return isFull() ? slope / slopeError : 0.0;
}

double StationarityWindow::stdev() const {
  return isFull() ? levelStdev : 0.0;
}

}  // namespace odometry
