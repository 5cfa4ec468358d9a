#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_VISUAL_UPDATE_OUTCOMES_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_VISUAL_UPDATE_OUTCOMES_HPP

#include <array>
#include <cstdint>
#include <string>

namespace odometry {

// What became of the tracks that the visual updates took up, counted per frame and in total.
class VisualUpdateOutcomes {
 public:
  enum Category : int {
    PASSED = 0,
    SKIPPED_SHORT_OR_LOW_SCORE = 1,
    BLACKLISTED = 2,
    TRIANGULATION_FAILED = 3,
    BAD_DEPTH = 4,
    RMSE_FAILED = 5,
    CHI_SQUARE_FAILED = 6,
    // Tracks that no other category took (7 is not used).
    UNCLASSIFIED = 8,
  };
  static constexpr int CATEGORY_COUNT = 9;

  // A track of the current frame, and the category it fell into (at most one per track).
  void addTrack() { ++frameTracks; }
  void count(Category category) { ++frameCounts[category]; }
  // Adds the frame to the totals; its tracks without a category count as unclassified.
  void finishFrame();

  // 64 bits: a session may run for days.
  std::int64_t totalTracks() const { return tracks; }
  std::int64_t total(int category) const { return totals.at(category); }

  // The totals of the categories that have any, as "passed 12, chi-square test failed 3"
  // ("none" without any).
  std::string describeTotals() const;
  // The totals of every category, one per line under a line that gives the track count: the
  // report printVisualUpdateStats asks for.
  std::string totalsBlock() const;

 private:
  int frameTracks = 0;
  std::int64_t tracks = 0;
  std::array<int, CATEGORY_COUNT> frameCounts{};
  std::array<std::int64_t, CATEGORY_COUNT> totals{};
};

}  // namespace odometry

#endif
