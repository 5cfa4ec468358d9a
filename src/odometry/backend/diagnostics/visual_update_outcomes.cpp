/*
 * Tallies of the current frame are folded into running 64-bit totals when the frame is finished,
 * and the totals are turned into text in a short and a full form. Both texts read the totals
 * alone, so a frame's tracks show up in them only after finishFrame.
 */
#include "odometry/backend/diagnostics/visual_update_outcomes.hpp"

#include <algorithm>
#include <cstdio>

namespace odometry {
namespace {

// The name of each category; none for the unused 7.
constexpr std::array<const char *, VisualUpdateOutcomes::CATEGORY_COUNT> NAMES = {
    "passed",
    "too short or below the median score",
    "blacklisted",
    "triangulation failed",
    "depth not positive",
    "RMS test failed",
    "chi-square test failed",
    nullptr,
    "unclassified",
};

}  // namespace

void VisualUpdateOutcomes::finishFrame() {
  int classified = 0;
  for (int k = 0; k < CATEGORY_COUNT; ++k) {
    totals[k] += frameCounts[k];
    classified += frameCounts[k];
  }
  // With 10 tracks and 7 classified, 3 go to the unclassified total. The floor at zero keeps that
  // total from shrinking when more outcomes than tracks were counted.
  const int rest = std::max(0, frameTracks - classified);
  totals[UNCLASSIFIED] += rest;
  tracks += frameTracks;
  frameTracks = 0;
  frameCounts.fill(0);
}

std::string VisualUpdateOutcomes::describeTotals() const {
  std::string text;
  for (int k = 0; k < CATEGORY_COUNT; ++k) {
    if (!NAMES[k] || totals[k] == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::string(NAMES[k]) + " " + std::to_string(totals[k]);
  }
  return text.empty() ? "none" : text;
}

std::string VisualUpdateOutcomes::totalsBlock() const {
  // A row needs at most 60 characters even with a 20-character number, so nothing is cut off.
  char line[96];
  std::snprintf(line, sizeof(line),
                "Quilvane visual-update outcomes of %lld tracks:", static_cast<long long>(tracks));
  std::string text = line;
  for (int k = 0; k < CATEGORY_COUNT; ++k) {
    if (!NAMES[k]) continue;
    std::snprintf(line, sizeof(line), "\n  %-36s %10lld", NAMES[k],
                  static_cast<long long>(totals[k]));
    text += line;
  }
  return text;
}

}  // namespace odometry
