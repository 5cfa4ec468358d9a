#include "recorder/piped_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "recording_fixtures.hpp"

namespace {

using recorder::PipedProcess;
using recorder_test::readFile;
using recorder_test::TemporaryFolder;

bool sigpipePending() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, SIGPIPE) == 1;
}

TEST(PipedProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  TemporaryFolder folder;
  // Each of these would change what a shell runs.
  const std::string output = folder / "a b;touch X";
  auto process = PipedProcess::start({"sh", "-c", "printf '%s|' \"$@\" > \"$0\"", output,
                                      "$(touch Y)", "'quoted'", "`touch Z`", "*"});
  EXPECT_EQ(process->close(), 0);
  EXPECT_EQ(readFile(output), "$(touch Y)|'quoted'|`touch Z`|*|");
  for (const char *name : {"X", "Y", "Z"}) EXPECT_FALSE(std::filesystem::exists(folder / name));
}

TEST(PipedProcess, BytesReachTheStandardInput) {
  TemporaryFolder folder;
  const std::string output = folder / "copy";
  auto process = PipedProcess::start({"cp", "/dev/stdin", output});
  std::vector<char> bytes(300000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  EXPECT_EQ(process->write(bytes.data(), bytes.size()), 0);
  EXPECT_EQ(process->write("end", 3), 0);
  EXPECT_EQ(process->close(), 0);
  EXPECT_EQ(readFile(output), std::string(bytes.begin(), bytes.end()) + "end");
}

// A second child must not hold the first one's pipe open: the first sees the end of its input
// as soon as its writer closes, while the second still runs.
TEST(PipedProcess, OtherChildrenDoNotInheritThePipe) {
  auto first = PipedProcess::start({"cat"});
  auto second = PipedProcess::start({"cat"});
  EXPECT_EQ(first->close(), 0);
  EXPECT_EQ(second->close(), 0);
}

TEST(PipedProcess, WritingToAnExitedChildFailsWithoutSigpipe) {
  ASSERT_FALSE(sigpipePending());
  auto process = PipedProcess::start({"sh", "-c", "exit 3"});
  // Larger than the pipe's buffer, so the write lasts until the child has exited.
  const std::vector<char> bytes(1 << 20);
  EXPECT_EQ(process->write(bytes.data(), bytes.size()), EPIPE);
  EXPECT_EQ(process->write(bytes.data(), 10), EPIPE);
  EXPECT_FALSE(sigpipePending());
  const int status = process->close();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(process->write(bytes.data(), 10), EBADF);
}

TEST(PipedProcess, AProgramNotOnTheSearchPathIsAnError) {
  EXPECT_THROW(PipedProcess::start({"quilvane-no-such-program"}), std::system_error);
  EXPECT_THROW(PipedProcess::start({}), std::system_error);
}

}  // namespace
