/*
 * Joins the key, the requirement and the formatted value into one message and throws, so control
 * never returns.
 */
#include "odometry/filter/setting_check.hpp"

#include <stdexcept>

#include "util/helpers.hpp"

namespace odometry {

void rejectSetting(const char *key, const std::string &requirement, double value) {
  throw std::invalid_argument(std::string("odometry parameter ") + key + " " + requirement +
                              ", got " + util::formatNumber(value));
}

}  // namespace odometry
