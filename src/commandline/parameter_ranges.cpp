#include "commandline/parameter_ranges.hpp"

#include <stdexcept>
#include <string>

#include "commandline/parameters.hpp"
#include "util/helpers.hpp"

namespace {

void checkRange(const char *key, double value, double lowest, double highest) {
  // Written so that NaN fails too.
  if (value >= lowest && value <= highest) return;
  throw std::invalid_argument(std::string("parameter ") + key + " must be within [" +
                              util::formatNumber(lowest) + ", " + util::formatNumber(highest) +
                              "], got " + util::formatNumber(value));
}

}  // namespace

void checkParameterRanges(const Parameters &parameters) {
#define QUILVANE_PARAMETER(block, type, key, ...)
#define QUILVANE_PARAMETER_RANGE(block, key, lowest, highest) \
  checkRange(#key, static_cast<double>(parameters.block.key), lowest, highest);
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
}
