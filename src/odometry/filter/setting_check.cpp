#include "odometry/filter/setting_check.hpp"

#include <stdexcept>

namespace odometry {

void rejectSetting(const char *key, const std::string &requirement, double value) {
  throw std::invalid_argument(std::string("odometry parameter ") + key + " " + requirement +
                              ", got " + std::to_string(value));
}

}  // namespace odometry
