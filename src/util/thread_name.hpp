#ifndef QUILVANE_UTIL_THREAD_NAME_HPP
#define QUILVANE_UTIL_THREAD_NAME_HPP

#include <string>

namespace util {

// Names the calling thread "vio" + role, cut to the system limit of 15
// characters. Failures are reported on standard error and otherwise ignored.
void setThreadName(const std::string &role);

}  // namespace util

#endif
