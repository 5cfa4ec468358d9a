/*
 * Makes a recording's folder and writes whole text files into it. Failures travel as error numbers
 * through makeDirectory and become an exception only in createDirectories.
 */
#include "recorder/folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "recorder/line_file.hpp"

namespace recorder {
namespace {

bool isDirectory(const std::string &path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// 0 or the error number.
int makeDirectory(const std::string &path) {
  // The full path is tried first and the parents only on ENOENT: with just "a" present, "a/b/c"
  // recurses to make "a/b", then is tried again below.
  if (mkdir(path.c_str(), 0755) == 0) return 0;
  if (errno == EEXIST) return isDirectory(path) ? 0 : ENOTDIR;
  if (errno != ENOENT) return errno;
  const std::size_t separator = path.rfind('/');
  if (separator == std::string::npos || separator == 0) return ENOENT;
  const int error = makeDirectory(path.substr(0, separator));
  if (error != 0) return error;
  if (mkdir(path.c_str(), 0755) == 0) return 0;
  // Another process may have made the folder meanwhile, which is as good as making it here.
  if (errno == EEXIST && isDirectory(path)) return 0;
  return errno;
}

}  // namespace

void createDirectories(const std::string &path) {
  const int error = makeDirectory(path);
  if (error != 0) {
    throw std::runtime_error("cannot create the recording folder \"" + path +
                             "\": " + std::strerror(error));
  }
}

void writeTextFile(const std::string &path, const std::string &text) {
  LineFile file(path, text);
}

}  // namespace recorder
