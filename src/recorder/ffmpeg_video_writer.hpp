#ifndef QUILVANE_RECORDER_FFMPEG_VIDEO_WRITER_HPP
#define QUILVANE_RECORDER_FFMPEG_VIDEO_WRITER_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recorder/video_writer.hpp"

namespace recorder {

class FrameFeeder;

// Streams raw frames into an `ffmpeg` process that encodes them into outputPath. The encoder
// starts at the first frame. Frames are copied into a queue of about 32 MiB that a thread of
// the writer feeds to the encoder, so the caller does not wait for the encoder's start-up or
// pace unless the queue is full. Destroying the writer feeds every queued frame, closes the
// encoder's input and waits for it to finish the file. An encoder that cannot be started, or
// that stops reading, costs one warning and never the host process.
class FfmpegVideoWriter : public VideoWriter {
 public:
  // codec: "libx264", "libx265" or "ffv1". An empty outputPath drops every frame.
  static std::unique_ptr<FfmpegVideoWriter> create(const std::string &outputPath,
                                                   const std::string &inputPixelFormat, int width,
                                                   int height, const std::string &codec, double fps,
                                                   std::int64_t bytesPerPixel);

  void addFrame(const std::uint8_t *pixels) override;

  // The encoder's arguments after the program name; an unknown codec stops the process.
  std::vector<std::string> arguments() const;

  std::int64_t frameBytes() const { return width * height * bytesPerPixel; }

  ~FfmpegVideoWriter() override;

 private:
  FfmpegVideoWriter() = default;
  void start();

  std::unique_ptr<FrameFeeder> encoder;
  std::string outputPath;
  double fps = 0.0;
  std::string inputPixelFormat;
  std::int64_t width = 0, height = 0;
  std::string codec;
  std::int64_t bytesPerPixel = 0;
  int threads = 1;
  bool startWarned = false;
};

}  // namespace recorder

#endif
