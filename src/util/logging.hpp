#ifndef QUILVANE_UTIL_LOGGING_HPP
#define QUILVANE_UTIL_LOGGING_HPP

// The system's messages on standard error:
//   warnings  "Quilvane WARN: <message>\n"  (processing continues)
//   errors    "Quilvane ERROR: <message>\n" (processing continues)
//   fatal     "Quilvane ERROR: <message>\n" and the process aborts.
// A failed internal check names a fixed source position ("util/allocator:38"),
// given as a literal so that messages do not depend on build paths.
#include <atomic>

namespace util {

void logWarn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A warning whose cause can recur per pixel, per feature or per sample: its owner writes it
// the first time only, so that a bad calibration or input shows once instead of flooding the
// log. Safe from const operations on several threads; a copy remembers whether it was written.
class OnceWarning {
 public:
  OnceWarning() = default;
  OnceWarning(const OnceWarning &other) : written(other.written.load()) {}
  OnceWarning &operator=(const OnceWarning &other) {
    written = other.written.load();
    return *this;
  }

  // Writes "Quilvane WARN: <message>" unless this object wrote it before.
  void warn(const char *message) const;

 private:
  mutable std::atomic<bool> written{false};
};

}  // namespace util

// Stops the process with "Quilvane ERROR: <position>" when the condition fails.
#define QUILVANE_CHECK(condition, position)                                                        \
  do {                                                                                             \
    if (!(condition)) ::util::fatal("%s", position);                                               \
  } while (false)

#endif
