/*
 * Edits paths as plain strings and probes the file system by opening files for reading. The upward
 * search joins the two: it cuts folders off the string and tests each candidate with fileExists.
 */
#include "util/paths.hpp"

#include <fstream>
#include <sstream>

namespace util {

std::string stripExtension(const std::string &path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return path;
  // More than 5 characters after the dot do not count as an extension: a.yaml becomes a, while
  // a.backup stays whole.
  if (path.size() - dot - 1 > 5) return path;
  return path.substr(0, dot);
}

std::string parentPath(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return path.substr(0, slash);
}

std::string stripTrailingSlash(const std::string &path) {
  if (!path.empty() && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

std::string joinPath(const std::string &directory, const std::string &name) {
  // Stripping first lets data and data/ both give data/name, and / give /name.
  return stripTrailingSlash(directory) + "/" + name;
}

std::string readFile(const std::string &path) {
  std::ifstream file(path);
  if (!file) return "";
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

bool fileExists(const std::string &path) {
  // A file that exists but cannot be opened for reading counts as missing.
  return std::ifstream(path).good();
}

std::string findFileUpwards(const std::string &path, unsigned levels) {
  if (fileExists(path)) return path;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || levels == 0) return "";
  const std::string name = path.substr(slash + 1);
  std::string directory = path.substr(0, slash);
  for (unsigned tested = 0; tested < levels;) {
    const std::size_t parent = directory.rfind('/');
    // For a/c.txt the directory is a, whose parent is the working directory, so the bare name is
    // the last candidate.
    if (parent == std::string::npos) return fileExists(name) ? name : "";
    directory = directory.substr(0, parent);
    // For a/b/c.txt with levels = 2, the first round tries a/c.txt and the second ends above with
    // c.txt.
    const std::string candidate = directory + "/" + name;
    if (fileExists(candidate)) return candidate;
    ++tested;
  }
  return "";
}

}  // namespace util
