#ifndef QUILVANE_TRACKER_RANSAC_RANSAC_HPP
#define QUILVANE_TRACKER_RANSAC_RANSAC_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

// Plain random-sampling RANSAC for the pose estimators of the outlier rejection.
//
// Semantics of this layer:
// - A residual is a squared error. A datum is an inlier when its residual is below the error
//   threshold (strictly). A residual that is NaN or infinite is never an inlier.
// - Cost of a candidate model, lower is better: inlier support counts the data that are not
//   inliers; the MLE measure sums the residuals with every non-inlier (including non-finite
//   residuals) counted as the threshold. A candidate replaces the best one only with a strictly
//   lower cost, so the earliest of equal candidates is kept. A candidate without any inlier is
//   never kept, so a degenerate or non-finite model cannot win.
// - Iterations (one minimal sample each, counted whether or not the sample gives a model): at
//   most maxIterations; after every new best model the budget becomes
//   log(failureProbability) / log(1 - w^s) for inlier ratio w and sample size s, clamped to
//   [minIterations, maxIterations].
// - Estimate succeeds when a model was kept and its inlier ratio is at least minInlierRatio.
//   Only then are the model and the summary's inlier list written; on failure the model is left
//   as it was and the inlier list is empty.
// - Initialize validates the parameters (generator present, finite threshold above 0, failure
//   probability strictly between 0 and 1, inlier ratio in [0, 1], 0 <= minIterations <=
//   maxIterations, maxIterations >= 1). Estimate without a successful Initialize fails.
// - There is no non-minimal refit, no local optimisation and no T(d,d) pre-test.
struct TrackerParameters;

namespace tracker {

// Seeded source of the samplers; shared by the runs of one settings record, so its state
// advances from run to run.
class RandomNumberGenerator {
 public:
  explicit RandomNumberGenerator(std::uint32_t seed);
  // Uniform in [0, count) for 1 <= count <= 2^32, by rejection on the raw 32-bit output: unbiased
  // and the same on every standard library.
  std::size_t uniformIndex(std::size_t count);

 private:
  std::mt19937 engine;
};

struct RansacParameters {
  std::shared_ptr<RandomNumberGenerator> rng;
  double errorThreshold = 0.0;  // squared residual bound of an inlier; must be set
  double failureProbability = 0.01;
  double minInlierRatio = 0.0;
  int minIterations = 100;
  int maxIterations = 1000;
  bool useMle = false;
};

// The keys of one RANSAC stage in the tracker settings.
struct RansacStageSettings {
  double errorThreshold;
  double failureProbability;
  int minIterations;
  int maxIterations;
  bool useMle;
};

// The settings of one stage: its own keys, the minimum inlier ratio that all stages share
// (ransacMinInlierFraction) and a generator of its own seeded with ransacRngSeed.
RansacParameters makeRansacParameters(const TrackerParameters &tracker,
                                      const RansacStageSettings &stage);

struct RansacSummary {
  std::vector<std::size_t> inliers;  // indices into the data, ascending
  int iterations = 0;
  double cost = 0.0;  // of the kept model; 0 when none was kept
};

// Draws sampleSize distinct indices below the data count.
class RandomSampler {
 public:
  RandomSampler(std::shared_ptr<RandomNumberGenerator> rng, std::size_t sampleSize);
  // False (and no draw) when there are fewer data than the sample size.
  bool sample(std::size_t dataCount, std::vector<std::size_t> &indices);

 private:
  std::shared_ptr<RandomNumberGenerator> rng;
  std::size_t sampleSize;
};

class QualityMeasurement {
 public:
  explicit QualityMeasurement(double errorThreshold) : errorThreshold(errorThreshold) {}
  virtual ~QualityMeasurement();
  // Cost of a candidate with these residuals; fills its inliers in ascending order.
  virtual double cost(const std::vector<double> &residuals,
                      std::vector<std::size_t> &inliers) const = 0;

 protected:
  bool isInlier(double residual) const { return residual < errorThreshold; }
  const double errorThreshold;
};

class InlierSupport : public QualityMeasurement {
 public:
  using QualityMeasurement::QualityMeasurement;
  double cost(const std::vector<double> &residuals,
              std::vector<std::size_t> &inliers) const override;
};

class MleQualityMeasurement : public QualityMeasurement {
 public:
  using QualityMeasurement::QualityMeasurement;
  double cost(const std::vector<double> &residuals,
              std::vector<std::size_t> &inliers) const override;
};

bool validRansacParameters(const RansacParameters &parameters);

// Book-keeping of one Estimate run: iteration budget, best cost and inliers, success.
class RansacSearch {
 public:
  RansacSearch(const RansacParameters &parameters, const QualityMeasurement &quality,
               std::size_t sampleSize, std::size_t dataCount);
  // Whether another iteration is due; counts it.
  bool nextIteration();
  // Scores a candidate; true when it becomes the best one.
  bool consider(const std::vector<double> &residuals);
  // Fills the summary; true on success.
  bool finish(RansacSummary &summary) const;

 private:
  const RansacParameters &parameters;
  const QualityMeasurement &quality;
  const std::size_t sampleSize;
  const std::size_t dataCount;
  int iterations = 0;
  int iterationBudget;
  bool hasBest = false;
  double bestCost = 0.0;
  std::vector<std::size_t> bestInliers;
  std::vector<std::size_t> candidateInliers;
};

// A minimal-sample model estimator over data of one kind.
template <class DatumT, class ModelT>
class Estimator {
 public:
  using Datum = DatumT;
  using Model = ModelT;
  virtual ~Estimator() = default;
  virtual std::size_t SampleSize() const = 0;
  // Appends every finite model that fits the sample exactly; false when there is none.
  virtual bool EstimateModel(const std::vector<Datum> &sample,
                             std::vector<Model> *models) const = 0;
  // Squared residual of a datum under a model.
  virtual double Error(const Datum &datum, const Model &model) const = 0;
};

template <class EstimatorT>
class Ransac {
 public:
  using Datum = typename EstimatorT::Datum;
  using Model = typename EstimatorT::Model;

  // Both arguments must outlive the object.
  Ransac(const RansacParameters &parameters, const EstimatorT &estimator)
      : parameters(parameters), estimator(estimator) {}

  bool Initialize() {
    if (!validRansacParameters(parameters)) return false;
    sampler = std::make_unique<RandomSampler>(parameters.rng, estimator.SampleSize());
    if (parameters.useMle) {
      quality = std::make_unique<MleQualityMeasurement>(parameters.errorThreshold);
    } else {
      quality = std::make_unique<InlierSupport>(parameters.errorThreshold);
    }
    return true;
  }

  bool Estimate(const std::vector<Datum> &data, Model *bestModel, RansacSummary *summary) {
    *summary = RansacSummary();
    if (!sampler || data.size() < estimator.SampleSize()) return false;
    RansacSearch search(parameters, *quality, estimator.SampleSize(), data.size());
    std::vector<std::size_t> indices;
    std::vector<Datum> sample;
    std::vector<Model> models;
    std::vector<double> residuals(data.size());
    Model best{};
    while (search.nextIteration()) {
      sampler->sample(data.size(), indices);
      sample.clear();
      for (std::size_t index : indices) sample.push_back(data[index]);
      models.clear();
      if (!estimator.EstimateModel(sample, &models)) continue;
      for (const Model &model : models) {
        for (std::size_t i = 0; i < data.size(); ++i)
          residuals[i] = estimator.Error(data[i], model);
        if (search.consider(residuals)) best = model;
      }
    }
    if (!search.finish(*summary)) return false;
    *bestModel = best;
    return true;
  }

 private:
  const RansacParameters &parameters;
  const EstimatorT &estimator;
  std::unique_ptr<RandomSampler> sampler;
  std::unique_ptr<QualityMeasurement> quality;
};

// One RANSAC run of an estimator over the data. False, with an empty summary, when the settings
// are not valid; otherwise as Ransac::Estimate.
template <class EstimatorT>
bool estimateWithRansac(const RansacParameters &parameters, const EstimatorT &estimator,
                        const std::vector<typename EstimatorT::Datum> &data,
                        typename EstimatorT::Model *model, RansacSummary *summary) {
  Ransac<EstimatorT> ransac(parameters, estimator);
  if (!ransac.Initialize()) {
    *summary = RansacSummary();
    return false;
  }
  return ransac.Estimate(data, model, summary);
}

}  // namespace tracker

#endif
