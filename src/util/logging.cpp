/*
 * Formats printf-style messages and writes them to standard error. The variadic entry points pass
 * their arguments as a va_list, with a prefix, to one shared writer that sets the line layout.
 * OnceWarning puts an atomic flag in front of it, and fatal ends the process after writing.
 */
#include "util/logging.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace util {
namespace {

void writeLine(const char *prefix, const char *format, va_list args) {
  // One buffered write per line, so that lines of concurrent threads do not interleave.
  char message[2048];
  // A longer message is cut to 2047 characters and still terminated; prefix and newline do not
  // count towards that limit.
  std::vsnprintf(message, sizeof(message), format, args);
  std::fprintf(stderr, "%s%s\n", prefix, message);
}

}  // namespace

void logWarn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  writeLine("Quilvane WARN: ", format, args);
  va_end(args);
}

void logError(const char *format, ...) {
  va_list args;
  va_start(args, format);
  writeLine("Quilvane ERROR: ", format, args);
  va_end(args);
}

void logReport(const char *format, ...) {
  va_list args;
  va_start(args, format);
  writeLine("", format, args);
  va_end(args);
}

void OnceWarning::warn(const char *format, ...) const {
  // exchange sets the flag and returns its old value in one step, so of several threads arriving
  // together only one sees false and writes.
  if (done.exchange(true)) return;
  va_list args;
  va_start(args, format);
  writeLine("Quilvane WARN: ", format, args);
  va_end(args);
}

void fatal(const char *format, ...) {
  va_list args;
  va_start(args, format);
  writeLine("Quilvane ERROR: ", format, args);
  va_end(args);
  std::fflush(stderr);
  std::abort();
}

}  // namespace util
