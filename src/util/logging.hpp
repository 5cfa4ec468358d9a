#ifndef QUILVANE_UTIL_LOGGING_HPP
#define QUILVANE_UTIL_LOGGING_HPP

// The system's messages on standard error:
//   warnings  "Quilvane WARN: <message>\n"  (processing continues)
//   errors    "Quilvane ERROR: <message>\n" (processing continues)
//   fatal     "Quilvane ERROR: <message>\n" and the process aborts.
// A failed internal check names a fixed source position ("util/allocator:38"),
// given as a literal so that messages do not depend on build paths.
namespace util {

void logWarn(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace util

// Stops the process with "Quilvane ERROR: <position>" when the condition fails.
#define QUILVANE_CHECK(condition, position)                                                        \
  do {                                                                                             \
    if (!(condition)) ::util::fatal("%s", position);                                               \
  } while (false)

#endif
