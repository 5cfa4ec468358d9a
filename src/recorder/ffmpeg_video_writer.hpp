#ifndef QUILVANE_RECORDER_FFMPEG_VIDEO_WRITER_HPP
#define QUILVANE_RECORDER_FFMPEG_VIDEO_WRITER_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recorder/video_writer.hpp"
#include "util/logging.hpp"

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

  ~FfmpegVideoWriter() override;

 private:
  FfmpegVideoWriter(const std::string &outputPath, const std::string &inputPixelFormat, int width,
                    int height, const std::string &codec, double fps, std::int64_t bytesPerPixel);
  void start();
  std::int64_t frameBytes() const { return width * height * bytesPerPixel; }

  std::unique_ptr<FrameFeeder> encoder;
  const std::string outputPath;
  const double fps;
  const std::string inputPixelFormat;
  const std::int64_t width, height;
  const std::string codec;
  const std::int64_t bytesPerPixel;
  const int threads = 1;
  util::OnceWarning startFailed;
};

}  // namespace recorder

#endif
