/*
 * Names the calling thread through pthreads, then reads the name back; the text read is not
 * compared, and a failure of either call is only logged.
 */
#include "util/thread_name.hpp"

#include <pthread.h>

#include "util/logging.hpp"

namespace util {

void setThreadName(const std::string &role) {
  // 16 bytes including the terminator.
  const std::string name = ("vio" + role).substr(0, 15);
  if (pthread_setname_np(pthread_self(), name.c_str()) != 0) {
    logError("Failed to set thread name: %s", name.c_str());
    return;
  }
  char readBack[16];
  if (pthread_getname_np(pthread_self(), readBack, sizeof(readBack)) != 0) {
    logError("Failed to read thread name: %s", name.c_str());
  }
}

}  // namespace util
