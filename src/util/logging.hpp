#ifndef QUILVANE_UTIL_LOGGING_HPP
#define QUILVANE_UTIL_LOGGING_HPP

// The system's messages on standard error:
//   warnings  "Quilvane WARN: <message>\n"  (processing continues)
//   errors    "Quilvane ERROR: <message>\n" (processing continues)
//   fatal     "Quilvane ERROR: <message>\n" and the process aborts.
//   reports   "<message>\n", a text the host asked for that names the system itself.
// A failed internal check names a fixed source position ("util/allocator:38"),
// given as a literal so that messages do not depend on build paths.
#include <atomic>

namespace util {

void logWarn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logReport(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A warning whose cause can recur per pixel, per feature or per sample: its owner writes it
// the first time only, so that a bad calibration or input shows once instead of flooding the
// log. The one way the system warns once. Safe from const operations on several threads; a copy
// remembers whether it was written.
class OnceWarning {
 public:
  OnceWarning() = default;
  OnceWarning(const OnceWarning &other) : done(other.done.load()) {}
  OnceWarning &operator=(const OnceWarning &other) {
    done = other.done.load();
    return *this;
  }

  // Writes "Quilvane WARN: <message>" unless this object wrote before; the message is formatted
  // (printf) only then.
  void warn(const char *format, ...) const __attribute__((format(printf, 2, 3)));
  bool written() const { return done.load(); }

 private:
  mutable std::atomic<bool> done{false};
};

}  // namespace util

// Stops the process with "Quilvane ERROR: <position>" when the condition fails.
#define QUILVANE_CHECK(condition, position)                                                        \
  do {                                                                                             \
    if (!(condition)) ::util::fatal("%s", position);                                               \
  } while (false)

#endif
