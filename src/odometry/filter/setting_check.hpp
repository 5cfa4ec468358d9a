#ifndef QUILVANE_ODOMETRY_FILTER_SETTING_CHECK_HPP
#define QUILVANE_ODOMETRY_FILTER_SETTING_CHECK_HPP

#include <string>

namespace odometry {

// Throws std::invalid_argument "odometry parameter <key> <requirement>, got <value>": the
// filter's components refuse to be built with settings they cannot work with.
[[noreturn]] void rejectSetting(const char *key, const std::string &requirement, double value);

}  // namespace odometry

#endif
