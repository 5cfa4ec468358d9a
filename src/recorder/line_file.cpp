/*
 * Appends whole lines to a file through a bare descriptor, with no buffer of its own. The
 * constructor and writeLine() both go through append(), which keeps the size of the whole lines as
 * the point to cut back to.
 */
#include "recorder/line_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "util/logging.hpp"

namespace recorder {
namespace {

std::runtime_error writeError(const std::string &path, int error) {
  return std::runtime_error("cannot write the recording file \"" + path +
                            "\": " + std::strerror(error));
}

}  // namespace

LineFile::LineFile(const std::string &path, std::string firstLine) : path(path) {
  // Close-on-exec: the video encoders must not inherit the file.
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw writeError(path, errno);
  const int error = append(firstLine);
  // The destructor does not run when a constructor throws, so the descriptor is closed here.
  if (error != 0) {
    ::close(fd);
    throw writeError(path, error);
  }
}

LineFile::~LineFile() {
  ::close(fd);
}

bool LineFile::writeLine(std::string line) {
  if (failed) return false;
  const int error = append(line);
  if (error == 0) return true;
  failed = true;
  util::logWarn("cannot write the recording file \"%s\": %s; the lines from here on are lost",
                path.c_str(), std::strerror(error));
  return false;
}

// Adds the line feed to the caller's string, then loops because write() may take only part of it.
int LineFile::append(std::string &line) {
  line.push_back('\n');
  const char *bytes = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes sets no errno, so it is reported as a full disk.
      const int error = written < 0 ? errno : ENOSPC;
      // Drop the part of the line that made it, so that readers never see half a record.
      if (ftruncate(fd, size) == 0) lseek(fd, size, SEEK_SET);
      return error;
    }
    bytes += written;
    left -= std::size_t(written);
  }
  // Counted only once the line is complete: if 20 bytes of a 50-byte line fail after size 100, the
  // file is cut back to 100.
  size += off_t(line.size());
  return 0;
}

}  // namespace recorder
