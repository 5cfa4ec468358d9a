#include "commandline/parameter_ranges.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "commandline/parameters.hpp"

namespace {

// What checkParameterRanges throws for `parameters`, or "" when it accepts them.
std::string rangeErrorOf(const Parameters &parameters) {
  try {
    checkParameterRanges(parameters);
  } catch (const std::invalid_argument &error) {
    return error.what();
  }
  return "";
}

// The bounds of one setting: both ends are accepted, a value beyond either is refused with the
// key and the value. `set` writes a value into the field of a fresh record.
template <class Set>
void expectBounds(const char *key, Set set, double lowest, double highest,
                  bool belowRepresentable) {
  const auto errorFor = [&](double value) {
    Parameters parameters;
    set(parameters, value);
    return rangeErrorOf(parameters);
  };
  EXPECT_EQ(errorFor(lowest), "") << key;
  EXPECT_EQ(errorFor(highest), "") << key;
  const std::string above = errorFor(highest + std::max(highest, 1.0));
  EXPECT_EQ(above.rfind(std::string("parameter ") + key + " must be within [", 0), 0u) << above;
  // An unsigned field bounded at 0 cannot hold a value below it.
  if (belowRepresentable) {
    EXPECT_NE(errorFor(lowest - 1), "") << key;
  }
}

TEST(ParameterRanges, EveryBoundOfTheFieldListHolds) {
  int bounded = 0;
#define QUILVANE_PARAMETER(block, type, key, ...)
#define QUILVANE_PARAMETER_RANGE(block, key, lowest, highest)                               \
  expectBounds(                                                                             \
      #key,                                                                                 \
      [](Parameters &p, double value) {                                                     \
        p.block.key = static_cast<decltype(p.block.key)>(value);                            \
      },                                                                                    \
      lowest, highest, std::is_signed_v<decltype(Parameters().block.key)> || (lowest) > 0); \
  ++bounded;
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
  EXPECT_GE(bounded, 8);
  EXPECT_NO_THROW(checkParameterRanges(Parameters()));
}

TEST(ParameterRanges, MessagesNameKeyBoundsAndValue) {
  Parameters parameters;
  parameters.odometry.hybridMapSize = 100000;
  EXPECT_EQ(rangeErrorOf(parameters),
            "parameter hybridMapSize must be within [0, 500], got 100000");
  // Whole numbers are named in full, also beyond the six digits of a float's text.
  parameters = Parameters();
  parameters.tracker.maxTracks = 2147483647;
  EXPECT_EQ(rangeErrorOf(parameters),
            "parameter maxTracks must be within [0, 100000], got 2147483647");
  parameters = Parameters();
  parameters.odometry.trackingStatusFailWindowSeconds = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(checkParameterRanges(parameters), std::invalid_argument);
}

}  // namespace
