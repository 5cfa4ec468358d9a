// The filter's share of the frame budget: one IMU prediction, the updates of one visual
// frame and the trail augmentation that follows it, on the default state (trail of 20
// poses, 160 entries). The updates run in both forms of the filter's products: wide 1 is the
// AVX2+FMA form (skipped on a processor without it), wide 0 the portable one.
#include <benchmark/benchmark.h>

#include <Eigen/Core>

#include "commandline/parameters.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/factored_jacobian.hpp"
#include "odometry/filter/state_layout.hpp"
#include "odometry/filter/wide_products.hpp"

namespace {

// Chooses the products' form for one benchmark and takes the default back afterwards.
class ProductForm {
 public:
  ProductForm(benchmark::State &state, bool wide) {
    if (odometry::wide_products::use(wide) != wide) state.SkipWithError("no AVX2+FMA here");
  }
  ~ProductForm() { odometry::wide_products::use(true); }
};

std::unique_ptr<odometry::EKF> startedFilter(const Parameters &parameters) {
  auto ekf = odometry::EKF::build(parameters);
  ekf->initializeOrientation(Eigen::Vector3d(0.3, -0.2, 9.8));
  ekf->setTime(0.0);
  return ekf;
}

void BM_EkfPredict(benchmark::State &benchmarkState) {
  const Parameters parameters;
  const auto ekf = startedFilter(parameters);
  double t = 0.0;
  for (auto _ : benchmarkState) {
    t += 0.005;
    ekf->predict(Eigen::Vector3d(0.01, -0.02, 0.03), Eigen::Vector3d(0.3, -0.2, 9.8), t);
    ekf->normalizeQuaternions(false);
  }
}
BENCHMARK(BM_EkfPredict)->Unit(benchmark::kMicrosecond);

// A measurement of `rows` normalised image coordinates over the whole state: 4 rows for a
// track seen in two frames, 80 for a batch of 20 such tracks.
struct VisualMeasurement {
  VisualMeasurement(int rows, int dim)
      : H(0.1 * Eigen::MatrixXd::Random(rows, dim)),
        h(Eigen::VectorXd::Random(rows)),
        z(h + 1e-3 * Eigen::VectorXd::Random(rows)) {}
  Eigen::MatrixXd H;
  Eigen::VectorXd h, z;
};

// visualR in pixels over a typical focal length.
double visualNoise(const Parameters &parameters) {
  return parameters.odometry.visualR / 500.0;
}

void BM_EkfOutlierTest(benchmark::State &benchmarkState) {
  const Parameters parameters;
  const auto ekf = startedFilter(parameters);
  const VisualMeasurement m(static_cast<int>(benchmarkState.range(0)), ekf->getStateDimension());
  const ProductForm form(benchmarkState, benchmarkState.range(1) != 0);
  for (auto _ : benchmarkState) {
    benchmark::DoNotOptimize(ekf->testUpdate(m.H, m.h, m.z, visualNoise(parameters), -1.0));
  }
}
BENCHMARK(BM_EkfOutlierTest)
    ->ArgNames({"rows", "wide"})
    ->ArgsProduct({{4}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

void BM_EkfVisualUpdate(benchmark::State &benchmarkState) {
  const Parameters parameters;
  const auto ekf = startedFilter(parameters);
  const VisualMeasurement m(static_cast<int>(benchmarkState.range(0)), ekf->getStateDimension());
  const ProductForm form(benchmarkState, benchmarkState.range(1) != 0);
  for (auto _ : benchmarkState) ekf->update(m.H, m.h, m.z, visualNoise(parameters));
}
BENCHMARK(BM_EkfVisualUpdate)
    ->ArgNames({"rows", "wide"})
    ->ArgsProduct({{4, 80}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

// One track of the visual update as the back end makes it: seen in the current frame and the
// 16 newest trail poses, 34 rows over the leading 132 state entries, of which it touches the
// current position, orientation and time shift and the 16 trail slots; tested, then applied.
void BM_EkfTrackTestAndUpdate(benchmark::State &benchmarkState) {
  const Parameters parameters;
  const auto ekf = startedFilter(parameters);
  constexpr int frames = 17, rows = 2 * frames;
  constexpr int columns = 20 + 7 * (frames - 1);
  VisualMeasurement m(rows, columns);
  m.H.middleCols(3, 3).setZero();
  m.H.middleCols(10, 9).setZero();
  // A zero innovation passes the test, so every iteration also updates.
  m.z = m.h;
  const double r = visualNoise(parameters);
  const ProductForm form(benchmarkState, benchmarkState.range(0) != 0);
  for (auto _ : benchmarkState) {
    benchmark::DoNotOptimize(ekf->testAndUpdate(m.H, m.h, m.z, r, -1.0, r));
  }
}
BENCHMARK(BM_EkfTrackTestAndUpdate)->ArgName("wide")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The same track with its Jacobian also in factored form, H = D + B C, as the back end hands it
// to the filter: D holds each frame's pose and the time shift, C the point's dependence on the
// poses the triangulation used.
void BM_EkfFactoredTrackTestAndUpdate(benchmark::State &benchmarkState) {
  const Parameters parameters;
  const auto ekf = startedFilter(parameters);
  constexpr int frames = 17, rows = 2 * frames;
  constexpr int columns = odometry::state::trailPose(frames - 1);
  odometry::FactoredJacobian factors;
  factors.direct = Eigen::MatrixXd::Random(rows, 7);
  factors.positionColumns.push_back(odometry::state::POSITION);
  factors.quaternionColumns.push_back(odometry::state::ORIENTATION);
  for (int k = 0; k + 1 < frames; ++k) {
    factors.positionColumns.push_back(odometry::state::trailPose(k));
    factors.quaternionColumns.push_back(odometry::state::trailOrientation(k));
  }
  factors.timeShift = Eigen::VectorXd::Random(rows);
  factors.byPoint = Eigen::MatrixXd::Random(rows, 3);
  factors.pointByState = Eigen::MatrixXd::Zero(3, columns);
  for (int k = 0; k < frames; ++k) {
    factors.pointByState.middleCols<3>(factors.positionColumns[k]).setRandom();
    factors.pointByState.middleCols<4>(factors.quaternionColumns[k]).setRandom();
  }
  factors.direct *= 0.1;
  factors.byPoint *= 0.1;
  Eigen::MatrixXd H = factors.byPoint * factors.pointByState;
  for (int k = 0; k < frames; ++k) {
    H.block<2, 3>(2 * k, factors.positionColumns[k]) += factors.direct.block<2, 3>(2 * k, 0);
    H.block<2, 4>(2 * k, factors.quaternionColumns[k]) += factors.direct.block<2, 4>(2 * k, 3);
  }
  H.col(odometry::state::TIME_SHIFT) += factors.timeShift;
  const Eigen::VectorXd h = Eigen::VectorXd::Random(rows);
  const double r = visualNoise(parameters);
  const ProductForm form(benchmarkState, benchmarkState.range(0) != 0);
  for (auto _ : benchmarkState) {
    benchmark::DoNotOptimize(ekf->testAndUpdate(factors, H, h, h, r, -1.0, r));
  }
}
BENCHMARK(BM_EkfFactoredTrackTestAndUpdate)
    ->ArgName("wide")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

// Once per processed frame; with the trail full, every call also drops a trail pose.
void BM_EkfAugmentPoseTrail(benchmark::State &benchmarkState) {
  const Parameters parameters;
  const auto ekf = startedFilter(parameters);
  ekf->predict(Eigen::Vector3d(0.01, -0.02, 0.03), Eigen::Vector3d(0.3, -0.2, 9.8), 0.005);
  for (int i = 0; i < ekf->getPoseTrailLength(); ++i) ekf->augmentPoseTrail(-1);
  for (auto _ : benchmarkState) ekf->augmentPoseTrail(-1);
}
BENCHMARK(BM_EkfAugmentPoseTrail)->Unit(benchmark::kMicrosecond);

}  // namespace
