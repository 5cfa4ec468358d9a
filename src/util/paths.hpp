#ifndef QUILVANE_UTIL_PATHS_HPP
#define QUILVANE_UTIL_PATHS_HPP

#include <string>

// Path helpers on byte strings with '/' as the only separator.
namespace util {

// Removes an extension of at most 5 characters after the last '.'.
std::string stripExtension(const std::string &path);
// The part before the last '/', or the path itself without one.
std::string parentPath(const std::string &path);
// Removes one trailing '/'.
std::string stripTrailingSlash(const std::string &path);
std::string joinPath(const std::string &directory, const std::string &name);
// The whole file as text; empty when it cannot be opened.
std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
// The path itself when it exists, else the same file name in up to `levels`
// parent folders, nearest first; empty when none exists.
std::string findFileUpwards(const std::string &path, unsigned levels);

}  // namespace util

#endif
