#ifndef QUILVANE_EXAMPLES_TIMED_WARNINGS_HPP
#define QUILVANE_EXAMPLES_TIMED_WARNINGS_HPP

#include <cstdio>
#include <string>
#include <vector>

namespace demo {

// The engine's lines on standard error, taken into a file while a host gives its inputs, each
// with the time of the input whose call wrote it. The host gives every input from one thread
// with processingQueueSize 0, so that the processing runs inside the addGyro calls and a line
// lands after the call that wrote it, the same in every run. One per process: it takes the
// process's standard error (and gives it back when released or destroyed). Should the engine
// abort meanwhile, what it wrote is copied to the real standard error first.
class TimedWarnings {
 public:
  struct Line {
    std::string when;  // "at 1.234 s" (the input whose call wrote it), or the label of a step
    std::string text;  // with its newline
  };

  // std::runtime_error when standard error cannot be taken.
  TimedWarnings();
  ~TimedWarnings();
  TimedWarnings(const TimedWarnings &) = delete;
  TimedWarnings &operator=(const TimedWarnings &) = delete;

  // After the call that gave the input of `time`: "at <time> s".
  void inputGiven(double time);
  // After another step of the host, such as "at build".
  void stepDone(const std::string &when);

  // Gives standard error back and returns the lines written since the construction, each with
  // the first mark after it ("after the last sample" after the last mark). Once.
  std::vector<Line> release();

 private:
  struct Mark {
    std::string when;
    long bytes;
  };
  std::FILE *file;
  int standardError;
  std::vector<Mark> marks;
};

// "<when>: <text>", e.g. "at 1.234 s: Quilvane WARN: ...".
void printTimedLine(std::FILE *to, const TimedWarnings::Line &line, const char *indent = "");

}  // namespace demo

#endif
