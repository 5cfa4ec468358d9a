#ifndef QUILVANE_TESTS_SUPPORT_TEMPORARY_FOLDER_HPP
#define QUILVANE_TESTS_SUPPORT_TEMPORARY_FOLDER_HPP

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    char name[] = "/tmp/quilvane-test-XXXXXX";
    path = mkdtemp(name);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;

  std::string operator/(const std::string &name) const { return path + "/" + name; }

  std::string path;
};

inline std::string readFile(const std::string &path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

inline std::vector<std::string> splitLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The lines of a text file, without their line feeds.
inline std::vector<std::string> readLines(const std::string &path) {
  return splitLines(readFile(path));
}

}  // namespace testsupport

#endif
