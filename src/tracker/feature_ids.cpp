#include "tracker/feature_ids.hpp"

#include <limits>

namespace tracker {
namespace {

constexpr std::int64_t LAST_ID = std::numeric_limits<int>::max();

// Maps any positive 64-bit id onto 1 .. LAST_ID.
int wrapId(std::int64_t id) {
  return static_cast<int>((id - 1) % LAST_ID + 1);
}

// Whether id a comes after id b in the circular order, seen from b (within half the range).
bool isLater(int a, int b) {
  const std::int64_t ahead = (std::int64_t(a) - b + LAST_ID) % LAST_ID;
  return ahead > 0 && ahead < LAST_ID / 2;
}

}  // namespace

void startFrameIds(int &counter, int maxTracks, std::int64_t frameIndex) {
  // Reduced first so that the product stays far inside 64 bits.
  const std::int64_t tracks = maxTracks > 0 ? maxTracks : 0;
  const int base = wrapId(tracks * (frameIndex % LAST_ID) + 1);
  if (counter < 1 || isLater(base, counter)) counter = base;
}

int takeFeatureId(int &counter) {
  if (counter < 1) counter = 1;
  const int id = counter;
  counter = wrapId(std::int64_t(id) + 1);
  return id;
}

}  // namespace tracker
