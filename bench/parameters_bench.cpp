// Costs paid per frame or per output (pool acquisition, timed sections without a
// registry) and per parameter text applied at run time (readFromStream).
#include <memory>
#include <sstream>
#include <vector>

#include <benchmark/benchmark.h>

#include "commandline/parameters.hpp"
#include "util/allocator.hpp"
#include "util/timer.hpp"

namespace {

// A warm pool of 5/100 items where a few are held, as the engine's pools are.
void BM_ObjectPoolAcquireWithHeldItems(benchmark::State &state) {
  util::ObjectPool<std::vector<double>> pool(
      5, 100, [] { return std::make_unique<std::vector<double>>(); });
  std::vector<std::shared_ptr<std::vector<double>>> held;
  for (int i = 0; i < state.range(0); ++i) held.push_back(pool.acquire());
  for (auto _ : state) benchmark::DoNotOptimize(pool.acquire());
}
BENCHMARK(BM_ObjectPoolAcquireWithHeldItems)->Arg(0)->Arg(4)->Arg(50);

void BM_ReadParameterText(benchmark::State &state) {
  const std::string text = "maxTracks 300;useStereo false;noiseScale 50;trackSampling random";
  Parameters parameters;
  for (auto _ : state) {
    std::istringstream stream(text);
    parameters.readFromStream(stream);
  }
}
BENCHMARK(BM_ReadParameterText);

// Every timed section pays this when no registry is installed.
void BM_StartTimerWithoutRegistry(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(util::startTimer(util::globalTimers, "KF predict"));
}
BENCHMARK(BM_StartTimerWithoutRegistry);

}  // namespace
