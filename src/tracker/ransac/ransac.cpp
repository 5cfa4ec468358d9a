/*
 * Supplies the parts of a RANSAC run that do not depend on the model type: drawing distinct
 * samples, scoring residuals and deciding when to stop. A run repeats nextIteration, a sample draw
 * and one consider per candidate model, then calls finish. Both cost measures also list the
 * inliers, and the size of the best list sets the iteration budget and decides the final ratio
 * test.
 */
#include "tracker/ransac/ransac.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "commandline/parameters.hpp"

namespace tracker {

RandomNumberGenerator::RandomNumberGenerator(std::uint32_t seed) : engine(seed) {}

std::size_t RandomNumberGenerator::uniformIndex(std::size_t count) {
  const std::uint64_t range = count;
  // The arithmetic is 64-bit because 2^32 does not fit in 32 bits. For a count of 3, 2^32 % 3 is
  // 1, so the limit is 4294967295 and only that one output is drawn again.
  const std::uint64_t outputs = std::uint64_t(1) << 32;
  // Outputs at or above the largest multiple of the range would favour small indices.
  const std::uint64_t limit = outputs - outputs % range;
  std::uint64_t value;
  do {
    value = engine();
  } while (value >= limit);
  return static_cast<std::size_t>(value % range);
}

RandomSampler::RandomSampler(std::shared_ptr<RandomNumberGenerator> rng, std::size_t sampleSize)
    : rng(std::move(rng)), sampleSize(sampleSize) {}

bool RandomSampler::sample(std::size_t dataCount, std::vector<std::size_t> &indices) {
  indices.clear();
  // Without this check the loop below could never collect enough distinct indices and would not
  // end.
  if (dataCount < sampleSize) return false;
  while (indices.size() < sampleSize) {
    const std::size_t index = rng->uniformIndex(dataCount);
    if (std::find(indices.begin(), indices.end(), index) == indices.end()) {
      indices.push_back(index);
    }
  }
  return true;
}

QualityMeasurement::~QualityMeasurement() = default;

double InlierSupport::cost(const std::vector<double> &residuals,
                           std::vector<std::size_t> &inliers) const {
  inliers.clear();
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    if (isInlier(residuals[i])) inliers.push_back(i);
  }
  return static_cast<double>(residuals.size() - inliers.size());
}

double MleQualityMeasurement::cost(const std::vector<double> &residuals,
                                   std::vector<std::size_t> &inliers) const {
  inliers.clear();
  double sum = 0.0;
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    if (isInlier(residuals[i])) {
      inliers.push_back(i);
      sum += residuals[i];
    } else {
      // The cap keeps one far outlier from dominating: with threshold 4, residuals 1, 3 and 9 cost
      // 1 + 3 + 4 = 8.
      sum += errorThreshold;
    }
  }
  return sum;
}

RansacParameters makeRansacParameters(const TrackerParameters &tracker,
                                      const RansacStageSettings &stage) {
  RansacParameters parameters;
  // Each call builds a new generator, so draws made with one record do not shift another's; copies
  // of a record share theirs.
  parameters.rng =
      std::make_shared<RandomNumberGenerator>(static_cast<std::uint32_t>(tracker.ransacRngSeed));
  parameters.errorThreshold = stage.errorThreshold;
  parameters.failureProbability = stage.failureProbability;
  parameters.minInlierRatio = tracker.ransacMinInlierFraction;
  parameters.minIterations = stage.minIterations;
  parameters.maxIterations = stage.maxIterations;
  parameters.useMle = stage.useMle;
  return parameters;
}

bool validRansacParameters(const RansacParameters &parameters) {
  // A NaN probability or ratio fails its comparisons and is rejected that way.
  return parameters.rng && std::isfinite(parameters.errorThreshold) &&
         parameters.errorThreshold > 0.0 && parameters.failureProbability > 0.0 &&
         parameters.failureProbability < 1.0 && parameters.minInlierRatio >= 0.0 &&
         parameters.minInlierRatio <= 1.0 && parameters.minIterations >= 0 &&
         parameters.maxIterations >= 1 && parameters.minIterations <= parameters.maxIterations;
}

RansacSearch::RansacSearch(const RansacParameters &parameters, const QualityMeasurement &quality,
                           std::size_t sampleSize, std::size_t dataCount)
    : parameters(parameters),
      quality(quality),
      sampleSize(sampleSize),
      dataCount(dataCount),
      iterationBudget(parameters.maxIterations) {}

bool RansacSearch::nextIteration() {
  // A new best model can lower the budget below the count already reached, hence >= and not
  // equality.
  if (iterations >= iterationBudget) return false;
  ++iterations;
  return true;
}

bool RansacSearch::consider(const std::vector<double> &residuals) {
  const double cost = quality.cost(residuals, candidateInliers);
  if (candidateInliers.empty() || (hasBest && !(cost < bestCost))) return false;
  hasBest = true;
  bestCost = cost;
  // The old best list lands in candidateInliers, which the next cost call clears.
  bestInliers.swap(candidateInliers);

  // Samples needed to draw one all-inlier sample with probability 1 - failureProbability.
  const double allInliers =
      std::pow(double(bestInliers.size()) / double(dataCount), double(sampleSize));
  double needed = double(parameters.maxIterations);
  if (allInliers >= 1.0) {
    needed = parameters.minIterations;
  } else if (allInliers > 0.0) {
    // With half the data inliers, samples of five and failure probability 0.01, allInliers is
    // 0.03125 and this gives 146. A power that underflowed to 0 skips the division and keeps
    // maxIterations.
    needed = std::ceil(std::log(parameters.failureProbability) / std::log1p(-allInliers));
  }
  needed = std::min(std::max(needed, double(parameters.minIterations)),
                    double(parameters.maxIterations));
  // The clamp must precede this cast, as a tiny inlier share can give a value beyond int.
  iterationBudget = static_cast<int>(needed);
  return true;
}

bool RansacSearch::finish(RansacSummary &summary) const {
  summary.iterations = iterations;
  summary.inliers.clear();
  summary.cost = 0.0;
  if (!hasBest) return false;
  const double ratio = double(bestInliers.size()) / double(dataCount);
  if (ratio < parameters.minInlierRatio) return false;
  summary.inliers = bestInliers;
  summary.cost = bestCost;
  return true;
}

}  // namespace tracker
