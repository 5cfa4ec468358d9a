#ifndef QUILVANE_RECORDER_VIDEO_STREAM_HPP
#define QUILVANE_RECORDER_VIDEO_STREAM_HPP

#include <cstdint>
#include <memory>
#include <string>

#include "util/logging.hpp"

namespace recorder {

class VideoWriter;

// One image stream of a recording and the writer of its video file. The frame that made the
// stream fixes its size and format; a later frame that differs is not written, since its byte
// count would shift every later frame of the video.
class VideoStream {
 public:
  VideoStream(std::unique_ptr<VideoWriter> writer, int width, int height, int format,
              std::string path);
  ~VideoStream();

  void addFrame(int frameWidth, int frameHeight, int frameFormat, const std::uint8_t *pixels);

 private:
  std::unique_ptr<VideoWriter> writer;
  int width, height, format;
  std::string path;
  util::OnceWarning mismatch;
};

}  // namespace recorder

#endif
