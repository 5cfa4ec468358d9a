/*
 * Redirects the process's standard error into a temporary file and hands the captured lines back,
 * labelled with the step after which they appeared. The constructor swaps the descriptor, each
 * step records how far the file has grown, and release swaps the descriptor back and pairs lines
 * with those byte positions. The descriptors at file level let the abort handler reach the capture
 * without an object.
 */
#include "timed_warnings.hpp"

#include <csignal>
#include <stdexcept>

#include <unistd.h>

namespace demo {
namespace {

// What the abort handler needs: plain descriptors, since it may only make async-signal-safe calls.
volatile int capturedFd = -1;
volatile int realStandardError = -1;
void (*handlerBefore)(int) = SIG_DFL;

// An engine's fatal error aborts while its message sits in the capture: copy everything captured
// to the real standard error, then abort as the engine meant to.
void copyCaptureOnAbort(int) {
  if (capturedFd >= 0 && realStandardError >= 0) {
    char buffer[4096];
    off_t offset = 0;
    ssize_t count;
    // pread takes its own offset, so the position through which standard error writes stays put.
    // 5000 captured bytes take two rounds, 4096 and 904; the next returns 0.
    while ((count = pread(capturedFd, buffer, sizeof(buffer), offset)) > 0) {
      if (write(realStandardError, buffer, static_cast<std::size_t>(count)) != count) break;
      offset += count;
    }
  }
  // With the default action back, the raise ends the process instead of entering this handler
  // again.
  std::signal(SIGABRT, SIG_DFL);
  std::raise(SIGABRT);
}

}  // namespace

TimedWarnings::TimedWarnings() : file(std::tmpfile()), standardError(dup(STDERR_FILENO)) {
  if (!file || standardError < 0) {
    if (file) std::fclose(file);
    if (standardError >= 0) close(standardError);
    throw std::runtime_error("cannot take standard error");
  }
  // Text buffered before the capture still belongs to the real standard error.
  std::fflush(stderr);
  dup2(fileno(file), STDERR_FILENO);
  capturedFd = fileno(file);
  realStandardError = standardError;
  handlerBefore = std::signal(SIGABRT, copyCaptureOnAbort);
}

TimedWarnings::~TimedWarnings() {
  for (const Line &line : release()) printTimedLine(stderr, line);
  std::fclose(file);
}

void TimedWarnings::inputGiven(double time) {
  char when[64];
  std::snprintf(when, sizeof(when), "at %.3f s", time);
  stepDone(when);
}

void TimedWarnings::stepDone(const std::string &when) {
  // Standard error and the temporary file share one position, so it equals the bytes captured so
  // far.
  marks.push_back({when, lseek(STDERR_FILENO, 0, SEEK_CUR)});
}

std::vector<TimedWarnings::Line> TimedWarnings::release() {
  std::vector<Line> lines;
  // A second call, such as the destructor's after the host's own, has nothing left to restore.
  if (standardError < 0) return lines;
  std::fflush(stderr);
  std::signal(SIGABRT, handlerBefore);
  capturedFd = -1;
  realStandardError = -1;
  dup2(standardError, STDERR_FILENO);
  close(standardError);
  standardError = -1;
  std::string captured;
  std::rewind(file);
  char buffer[4096];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0) captured.append(buffer, count);
  std::size_t next = 0;
  for (std::size_t begin = 0; begin < captured.size();) {
    // With marks at bytes 0 and 40, lines ending at 25 and 40 both take the second mark: 0 lies
    // before either end, 40 before neither.
    std::size_t end = captured.find('\n', begin);
    end = end == std::string::npos ? captured.size() : end + 1;
    while (next < marks.size() && marks[next].bytes < static_cast<long>(end)) ++next;
    Line line;
    line.when = next < marks.size() ? marks[next].when : "after the last sample";
    line.text = captured.substr(begin, end - begin);
    if (line.text.back() != '\n') line.text += '\n';
    lines.push_back(line);
    begin = end;
  }
  return lines;
}

void printTimedLine(std::FILE *to, const TimedWarnings::Line &line, const char *indent) {
  std::fprintf(to, "%s%s: %s", indent, line.when.c_str(), line.text.c_str());
}

}  // namespace demo
