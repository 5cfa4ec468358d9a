#ifndef QUILVANE_RECORDER_FOLDER_HPP
#define QUILVANE_RECORDER_FOLDER_HPP

#include <string>

namespace recorder {

// Creates the folder and its missing parents with permissions 0755; an existing folder is
// kept. Throws std::runtime_error naming the folder and the reason when that fails.
void createDirectories(const std::string &path);

// Writes text and a line feed into the file, replacing it; throws std::runtime_error when the
// file cannot be written.
void writeTextFile(const std::string &path, const std::string &text);

}  // namespace recorder

#endif
