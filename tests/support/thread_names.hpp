#ifndef QUILVANE_TESTS_SUPPORT_THREAD_NAMES_HPP
#define QUILVANE_TESTS_SUPPORT_THREAD_NAMES_HPP

#include <dirent.h>
#include <pthread.h>

#include <fstream>
#include <string>

namespace testsupport {

// How many threads of this process bear the name; -1 when the threads cannot be listed.
inline int threadsNamed(const std::string &name) {
  int count = 0;
  DIR *tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  while (const dirent *entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string threadName;
    if (std::getline(comm, threadName) && threadName == name) ++count;
  }
  closedir(tasks);
  return count;
}

inline std::string currentThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

}  // namespace testsupport

#endif
