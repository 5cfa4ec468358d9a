#ifndef QUILVANE_TESTS_RECORDER_RECORDING_FIXTURES_HPP
#define QUILVANE_TESTS_RECORDER_RECORDING_FIXTURES_HPP

// Helpers of the recorder tests: a temporary folder, reading files back, a stand-in `ffmpeg`
// placed first on the search path, and videos read back with OpenCV.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "support/temporary_folder.hpp"

namespace recorder_test {

using testsupport::readFile;
using testsupport::readLines;
using testsupport::splitLines;
using testsupport::TemporaryFolder;

inline int countOf(const std::string &text, const std::string &part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Sets the search path for the scope of a test and restores it afterwards.
class SearchPath {
 public:
  explicit SearchPath(const std::string &path) : previous(getenv("PATH") ? getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~SearchPath() { setenv("PATH", previous.c_str(), 1); }

 private:
  std::string previous;
};

// An executable "ffmpeg" in its own folder, put first on the search path. The default script
// stores its arguments, one a line, in "<output>.args" and the bytes it reads in "<output>",
// where <output> is its last argument.
class FakeFfmpeg {
 public:
  explicit FakeFfmpeg(const std::string &script =
                          "for last; do :; done\n"
                          "printf '%s\\n' \"$@\" > \"$last.args\"\n"
                          "cat > \"$last\"\n")
      : binFolder(folder / "bin"), path(binFolder + ":" + currentPath()) {
    std::filesystem::create_directory(binFolder);
    const std::string program = binFolder + "/ffmpeg";
    std::ofstream(program) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }

 private:
  static std::string currentPath() { return getenv("PATH") ? getenv("PATH") : ""; }

  TemporaryFolder folder;
  std::string binFolder;
  SearchPath path;
};

struct VideoContent {
  int frames = 0;
  int width = 0, height = 0;
};

inline VideoContent readVideo(const std::string &path) {
  VideoContent content;
  cv::VideoCapture capture(path);
  cv::Mat frame;
  while (capture.read(frame)) {
    ++content.frames;
    content.width = frame.cols;
    content.height = frame.rows;
  }
  return content;
}

inline bool operator==(const VideoContent &a, const VideoContent &b) {
  return a.frames == b.frames && a.width == b.width && a.height == b.height;
}

inline std::ostream &operator<<(std::ostream &stream, const VideoContent &content) {
  return stream << content.frames << " frames of " << content.width << "x" << content.height;
}

}  // namespace recorder_test

#endif
