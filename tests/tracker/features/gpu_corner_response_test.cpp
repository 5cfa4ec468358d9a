#include "tracker/features/gpu_corner_response.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

TEST(GpuCellReduction, SizesRoundUpWidthsThenHeights) {
  // A 1280 x 720 frame with 32-pixel cells reads back 40 x 23 cells; the last row covers the
  // 16 rows below the last whole cell.
  EXPECT_EQ(tracker::cellReductionSizes(1280, 720, {4, 4, 2}),
            (std::vector<cv::Size>{{320, 720}, {80, 720}, {40, 720}, {40, 180}, {40, 45}, {40, 23}}));
  EXPECT_EQ(tracker::cellReductionSizes(65, 9, {4, 2}),
            (std::vector<cv::Size>{{17, 9}, {9, 9}, {9, 3}, {9, 2}}));
}

TEST(GpuCellReduction, ParsesOneCandidatePerCellWithACorner) {
  // Three by two cells of 32 pixels: level, column offset, row offset, unused.
  const std::vector<std::uint8_t> bytes = {
      7, 0, 0, 9,    0, 5, 5, 0,   255, 31, 1, 0,  // first row; the middle cell has no corner
      1, 2, 31, 0,   0, 0, 0, 0,   40, 16, 16, 0,  // second row
  };
  std::vector<tracker::CornerCandidate> candidates(3, {1, 1, 1});
  tracker::parseCellMaxima(bytes, 3, 2, 32, candidates);
  ASSERT_EQ(candidates.size(), 4u);
  const std::vector<std::vector<float>> expected = {
      {0, 0, 7}, {95, 1, 255}, {2, 63, 1}, {80, 48, 40}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(candidates[i].x, expected[i][0]) << i;
    EXPECT_EQ(candidates[i].y, expected[i][1]) << i;
    EXPECT_EQ(candidates[i].response, expected[i][2]) << i;
  }
  EXPECT_THROW(tracker::parseCellMaxima(bytes, 3, 3, 32, candidates), std::invalid_argument);
}

}  // namespace
