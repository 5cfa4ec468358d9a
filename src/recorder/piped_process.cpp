#include "recorder/piped_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char **environ;

namespace recorder {
namespace {

std::system_error systemError(int error, const std::string &what) {
  return std::system_error(error, std::generic_category(), what);
}

// Blocks SIGPIPE on the calling thread for the scope of a write. A write into a pipe without
// reader then fails with EPIPE and leaves SIGPIPE pending on this thread; the guard takes that
// signal back unless one was pending already, so the host's own handling is untouched.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &previousMask);
  }

  void brokenPipe() { raised = true; }

  ~SigpipeGuard() {
    if (raised && !wasPending) {
      const timespec noWait{0, 0};
      while (sigtimedwait(&sigpipe, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  }

 private:
  sigset_t sigpipe;
  sigset_t previousMask;
  bool wasPending = false;
  bool raised = false;
};

struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

// A read end on descriptor 0 (the host runs without standard input) would be closed by exec:
// dup2 onto itself keeps the close-on-exec flag. Move it out of the way first.
void moveAboveStandardStreams(int &fd) {
  if (fd > STDERR_FILENO) return;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) throw systemError(errno, "cannot duplicate the encoder pipe");
  ::close(fd);
  fd = moved;
}

class SpawnActions {
 public:
  SpawnActions() {
    const int error = posix_spawn_file_actions_init(&actions);
    if (error != 0) throw systemError(error, "cannot prepare the encoder process");
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  posix_spawn_file_actions_t actions;
};

}  // namespace

std::unique_ptr<PipedProcess> PipedProcess::start(const std::vector<std::string> &arguments) {
  if (arguments.empty()) throw systemError(EINVAL, "no program to start");
  Pipe pipe;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw systemError(errno, "cannot make the encoder pipe");
  pipe.read = ends[0];
  pipe.write = ends[1];
  moveAboveStandardStreams(pipe.read);

  SpawnActions spawn;
  int error = posix_spawn_file_actions_adddup2(&spawn.actions, pipe.read, STDIN_FILENO);
  if (error != 0) throw systemError(error, "cannot prepare the encoder process");

  std::vector<char *> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string &argument : arguments)
    argv.push_back(const_cast<char *>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  error = posix_spawnp(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ);
  if (error != 0) throw systemError(error, "cannot start \"" + arguments[0] + "\"");

  std::unique_ptr<PipedProcess> process(new PipedProcess(pid, pipe.write));
  pipe.write = -1;
  return process;
}

int PipedProcess::write(const void *data, std::size_t size) {
  if (input < 0) return EBADF;
  int error = 0;
  {
    SigpipeGuard guard;
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
      const ssize_t written = ::write(input, bytes, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        error = errno;
        if (error == EPIPE) guard.brokenPipe();
        break;
      }
      bytes += written;
      size -= std::size_t(written);
    }
  }
  return error;
}

int PipedProcess::close() {
  if (input < 0) return status;
  ::close(input);
  input = -1;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  return status;
}

PipedProcess::~PipedProcess() {
  close();
}

}  // namespace recorder
