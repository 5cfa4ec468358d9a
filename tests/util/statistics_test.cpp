#include "util/statistics.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace {

// Odd and even counts (the upper middle value), repeated values and a single value.
TEST(StatisticsTest, MedianIsTheMiddleValueInOrder) {
  struct Case {
    std::vector<double> values;
    double median;
  } cases[] = {
      {{3.0}, 3.0},
      {{5.0, 1.0, 3.0}, 3.0},
      {{4.0, 1.0, 3.0, 2.0}, 3.0},
      {{2.0, 2.0, 1.0, 2.0, 9.0}, 2.0},
      {{-1.0, -7.0}, -1.0},
  };
  for (Case &c : cases) {
    EXPECT_EQ(util::medianInPlace(c.values.data(), c.values.data() + c.values.size()), c.median);
  }
}

}  // namespace
