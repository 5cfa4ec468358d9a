#include "odometry/backend/diagnostics/visual_update_outcomes.hpp"

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using odometry::VisualUpdateOutcomes;

// Two frames: tracks without a category count as unclassified when their frame ends, and the
// totals add up to the tracks.
TEST(VisualUpdateOutcomes, FramesAddUpAndUncountedTracksAreUnclassified) {
  VisualUpdateOutcomes outcomes;
  for (int i = 0; i < 4; ++i) outcomes.addTrack();
  outcomes.count(VisualUpdateOutcomes::PASSED);
  outcomes.count(VisualUpdateOutcomes::CHI_SQUARE_FAILED);
  outcomes.count(VisualUpdateOutcomes::CHI_SQUARE_FAILED);
  outcomes.finishFrame();
  for (int i = 0; i < 2; ++i) outcomes.addTrack();
  outcomes.count(VisualUpdateOutcomes::PASSED);
  outcomes.count(VisualUpdateOutcomes::RMSE_FAILED);
  outcomes.finishFrame();

  EXPECT_EQ(outcomes.totalTracks(), 6);
  EXPECT_EQ(outcomes.total(VisualUpdateOutcomes::PASSED), 2);
  EXPECT_EQ(outcomes.total(VisualUpdateOutcomes::CHI_SQUARE_FAILED), 2);
  EXPECT_EQ(outcomes.total(VisualUpdateOutcomes::RMSE_FAILED), 1);
  EXPECT_EQ(outcomes.total(VisualUpdateOutcomes::UNCLASSIFIED), 1);
  std::int64_t sum = 0;
  for (int k = 0; k < VisualUpdateOutcomes::CATEGORY_COUNT; ++k) sum += outcomes.total(k);
  EXPECT_EQ(sum, outcomes.totalTracks());

  EXPECT_EQ(outcomes.describeTotals(),
            "passed 2, RMS test failed 1, chi-square test failed 2, unclassified 1");
  EXPECT_EQ(VisualUpdateOutcomes().describeTotals(), "none");
}

// The report gives every named category a line with its total, and leaves out the unused one.
TEST(VisualUpdateOutcomes, BlockGivesEachCategoryALine) {
  VisualUpdateOutcomes outcomes;
  outcomes.addTrack();
  outcomes.count(VisualUpdateOutcomes::BLACKLISTED);
  outcomes.finishFrame();
  std::istringstream block(outcomes.totalsBlock());
  std::string line;
  std::getline(block, line);
  EXPECT_EQ(line, "Quilvane visual-update outcomes of 1 tracks:");
  std::vector<std::string> lines;
  while (std::getline(block, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  for (const std::string &categoryLine : lines) {
    // Two blanks, a name, blanks and the total.
    EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(categoryLine.at(2)))) << categoryLine;
    const bool blacklisted = categoryLine.rfind("  blacklisted ", 0) == 0;
    EXPECT_EQ(categoryLine.back(), blacklisted ? '1' : '0') << categoryLine;
  }
}

}  // namespace
