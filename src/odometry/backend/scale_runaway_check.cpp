#include "odometry/backend/scale_runaway_check.hpp"

#include <algorithm>
#include <cmath>

#include "util/statistics.hpp"

namespace odometry {
namespace {

// The median of half a second's frames smooths out the frames whose few points lie far or near.
constexpr double BIN_SECONDS = 0.5;
constexpr double LOOKBACK_SECONDS = 5.0;
// On the status scan's correct runs (walks, hand-held orbits about a near target that also see
// the room behind it, cars at 36 m/s whose mono scale settles as they speed up) the depth grew at
// most 7.8 times within 5 s; estimates that ran away in scale grew it 10 to 130 times.
constexpr double RUNAWAY_GROWTH = 10.0;

}  // namespace

void ScaleRunawayCheck::clear() {
  samples.clear();
  bins.clear();
  started = false;
  lastGrowth = 0.0;
}

double ScaleRunawayCheck::medianSince(double from) const {
  scratch.clear();
  for (const Sample &sample : samples) {
    if (sample.t > from) scratch.push_back(sample.depth);
  }
  if (scratch.empty()) return 0.0;
  return util::medianInPlace(scratch.data(), scratch.data() + scratch.size());
}

void ScaleRunawayCheck::addFrame(double t, double medianDepth) {
  if (!started) {
    started = true;
    binStart = t;
  }
  while (t >= binStart + BIN_SECONDS) {
    const double end = binStart + BIN_SECONDS;
    const double median = medianSince(binStart);
    if (median > 0.0) bins.push_back({end, median});
    binStart = end;
  }
  if (medianDepth > 0.0 && std::isfinite(medianDepth)) samples.push_back({t, medianDepth});
  while (!samples.empty() && samples.front().t <= t - BIN_SECONDS - LOOKBACK_SECONDS) {
    samples.pop_front();
  }
  while (!bins.empty() && bins.front().end < t - LOOKBACK_SECONDS) bins.pop_front();

  lastGrowth = 0.0;
  const double now = medianSince(t - BIN_SECONDS);
  double reference = 0.0;
  for (const Bin &bin : bins) {
    // Only bins that end before the current half second begins.
    if (bin.end > t - BIN_SECONDS) continue;
    if (reference == 0.0 || bin.median < reference) reference = bin.median;
  }
  if (now > 0.0 && reference > 0.0) lastGrowth = now / reference;
}

bool ScaleRunawayCheck::runsAway() const {
  return lastGrowth >= RUNAWAY_GROWTH;
}

}  // namespace odometry
