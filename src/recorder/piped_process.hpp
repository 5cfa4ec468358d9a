#ifndef QUILVANE_RECORDER_PIPED_PROCESS_HPP
#define QUILVANE_RECORDER_PIPED_PROCESS_HPP

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace recorder {

// A child program started from an argument vector, never through a shell, whose standard
// input is a pipe that this object writes. Every pipe end is close-on-exec, so a second
// child never holds the first one's pipe open. Writing to a child that has exited fails
// with EPIPE instead of raising SIGPIPE in the host.
class PipedProcess {
 public:
  // Starts arguments[0], looked up on the search path, with the whole list as its argv.
  // Throws std::system_error when the pipe or the process cannot be made.
  static std::unique_ptr<PipedProcess> start(const std::vector<std::string> &arguments);

  // Writes all bytes; returns 0, or the error number when the child stopped reading
  // (EPIPE once it has exited).
  int write(const void *data, std::size_t size);

  // Closes the pipe and waits for the child to exit; returns its wait status.
  int close();

  // Closes and waits as close() does, if that has not happened yet.
  ~PipedProcess();

  PipedProcess(const PipedProcess &) = delete;
  PipedProcess &operator=(const PipedProcess &) = delete;

 private:
  PipedProcess(pid_t pid, int input) : pid(pid), input(input) {}

  pid_t pid;
  int input;  // write end of the child's standard input; -1 once closed
  int status = 0;
};

}  // namespace recorder

#endif
