#ifndef QUILVANE_RECORDER_VIDEO_WRITER_HPP
#define QUILVANE_RECORDER_VIDEO_WRITER_HPP

#include <cstdint>
#include <memory>
#include <string>

namespace recorder {

// Turns one image stream into a video file. Frames are raw pixels in the layout the writer
// was made for: height rows of width pixels, packed without padding.
class VideoWriter {
 public:
  virtual void addFrame(const std::uint8_t *pixels) = 0;
  virtual ~VideoWriter();
};

// H.264 video of camera images in ColorFormat GRAY, RGB or RGBA (the code); any other format
// stops the process.
std::unique_ptr<VideoWriter> createColorVideoWriter(int width, int height, int colorFormat,
                                                    const std::string &outputPath, double fps);

// Lossless video of depth images in ColorFormat GRAY or GRAY16 (the code); any other format
// stops the process through depthFormatError.
std::unique_ptr<VideoWriter> createDepthVideoWriter(int width, int height, int depthFormat,
                                                    const std::string &outputPath, double fps);

[[noreturn]] void depthFormatError(int depthFormat);

// prefix + (index + 1 unless index is 0) + suffix: "data.mp4", "data2.mp4", ...
std::string numberedFileName(const std::string &prefix, int index, const std::string &suffix);

}  // namespace recorder

#endif
