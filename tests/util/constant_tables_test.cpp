/*
 * Checks the 95 % chi-square quantiles, both tabulated and computed, against a reference that
 * shares no code with them. referenceQuantile95 finds the reference by bisecting
 * chiSquareUpperTail for the point where the tail is 0.05. A last test spot-checks the name,
 * colour and label tables.
 */
#include "util/constant_tables.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Upper tail Q(x) = 1 - P(k/2, x/2) of the chi-square distribution in closed
// form for integer k (Abramowitz & Stegun 26.4.4 and 26.4.5), independent of
// the incomplete-gamma evaluation of the library. Terms in log space.
double chiSquareUpperTail(int k, double x) {
  // x must be positive: at 0 the logarithm is minus infinity, and its product with j = 0 is not a
  // number.
  const double h = x / 2;
  double sum = 0;
  if (k % 2 == 0) {
    // For k = 2 only j = 0 remains and the sum is exp(-x/2), which equals 0.05 at x = 5.991.
    for (int j = 0; j < k / 2; ++j) sum += std::exp(j * std::log(h) - h - std::lgamma(j + 1.0));
    return sum;
  }
  for (int j = 1; j <= (k - 1) / 2; ++j) {
    sum += std::exp((j - 0.5) * std::log(h) - h - std::lgamma(j + 0.5));
  }
  return std::erfc(std::sqrt(h)) + sum;
}

// Bisection to the last representable step: slow but certain.
double referenceQuantile95(int k) {
  // The start bracket reaches 20 standard deviations, sqrt(2k) each, above the mean k. The tail
  // stays above 0.05 at low and at most 0.05 at high.
  double low = 0, high = k + 20.0 * std::sqrt(2.0 * k) + 20;
  for (int i = 0; i < 200 && high - low > 0; ++i) {
    const double middle = 0.5 * (low + high);
    // The middle coincides with an end once the two are neighbouring doubles, so no further step
    // is possible.
    if (middle == low || middle == high) break;
    (chiSquareUpperTail(k, middle) > 0.05 ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

TEST(ChiSquare95Table, StartsAtZeroAndIncreasesStrictly) {
  // The index is the number of degrees of freedom, 0 to 200, hence 201 entries.
  ASSERT_EQ(util::chiSquare95Table.size(), 201u);
  EXPECT_EQ(util::chiSquare95Table[0], 0.0);
  for (int k = 1; k <= 200; ++k) {
    EXPECT_GT(util::chiSquare95Table[k], util::chiSquare95Table[k - 1]) << k;
  }
}

TEST(ChiSquare95Table, KnownClosedForms) {
  const double z975 = 1.959963984540054;  // standard normal 0.975 quantile
  // With one degree of freedom the variable is a squared standard normal, so the quantile is 1.96
  // squared, about 3.84. Testing the ratio makes the tolerance relative.
  EXPECT_NEAR(util::chiSquare95Table[1] / (z975 * z975), 1, 1e-14);
  EXPECT_NEAR(util::chiSquare95Table[2] / (-2 * std::log(0.05)), 1, 1e-14);
}

TEST(ChiSquare95Table, EveryEntryIsTheQuantile) {
  for (int k = 1; k <= 200; ++k) {
    const double reference = referenceQuantile95(k);
    EXPECT_NEAR(util::chiSquare95Table[k] / reference, 1, 1e-12) << k;
  }
}

TEST(ChiSquare95, ServesAnyNumberOfDegreesOfFreedom) {
  EXPECT_EQ(util::chiSquare95(0), 0.0);
  EXPECT_EQ(util::chiSquare95(-3), 0.0);
  EXPECT_EQ(util::chiSquare95(200), util::chiSquare95Table[200]);
  EXPECT_GT(util::chiSquare95(201), util::chiSquare95Table[200]);
  for (int k : {201, 250, 511, 1000, 3001}) {
    EXPECT_NEAR(util::chiSquare95(k) / referenceQuantile95(k), 1, 1e-12) << k;
  }
}

TEST(ConstantTables, StateBlockNamesAndViewTables) {
  EXPECT_STREQ(util::stateBlockNames[0], "POS");
  EXPECT_STREQ(util::stateBlockNames[6], "SFT");
  EXPECT_EQ(util::debugPalette.size(), 20u);
  EXPECT_EQ(util::debugPalette[19], (std::array<double, 4>{255, 255, 128, 0}));
  EXPECT_EQ(util::trackStatusColors.size(), 7u);
  EXPECT_STREQ(util::trackStatusLabels[3], "all lost");
}

}  // namespace
