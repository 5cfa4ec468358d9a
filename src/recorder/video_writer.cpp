/*
 * Chooses the ffmpeg pixel format, codec and bytes per pixel for a stream's format code and hands
 * them to FfmpegVideoWriter::create. Camera images go to libx264 and depth images to ffv1, which
 * keeps pixel values exactly. A code without a case of its own ends in util::fatal instead of a
 * writer.
 */
#include "recorder/video_writer.hpp"

#include "quilvane/types.hpp"
#include "recorder/ffmpeg_video_writer.hpp"
#include "util/logging.hpp"

namespace recorder {

using quilvane::ColorFormat;

VideoWriter::~VideoWriter() = default;

std::unique_ptr<VideoWriter> createColorVideoWriter(int width, int height, int colorFormat,
                                                    const std::string &outputPath, double fps) {
  std::string pixelFormat;
  std::int64_t bytesPerPixel = 0;
  // The cast accepts an int that names no format, so an unknown code reaches the default case
  // rather than failing here.
  switch (ColorFormat(colorFormat)) {
    case ColorFormat::GRAY:
      pixelFormat = "gray";
      bytesPerPixel = 1;
      break;
    case ColorFormat::RGB:
      pixelFormat = "rgb24";
      bytesPerPixel = 3;
      break;
    case ColorFormat::RGBA:
      // The bytes are R, G, B, A in memory; "rgb32" would be read as a native-endian word,
      // B, G, R, A on the hosts this runs on.
      pixelFormat = "rgba";
      bytesPerPixel = 4;
      break;
    default:
      util::fatal("Unsupported recorder color format %d", colorFormat);
  }
  return FfmpegVideoWriter::create(outputPath, pixelFormat, width, height, "libx264", fps,
                                   bytesPerPixel);
}

std::unique_ptr<VideoWriter> createDepthVideoWriter(int width, int height, int depthFormat,
                                                    const std::string &outputPath, double fps) {
  switch (ColorFormat(depthFormat)) {
    case ColorFormat::GRAY:
      return FfmpegVideoWriter::create(outputPath, "gray", width, height, "ffv1", fps, 1);
    // Two bytes per pixel, low byte first, so a 640x480 frame is 614400 bytes.
    case ColorFormat::GRAY16:
      return FfmpegVideoWriter::create(outputPath, "gray16le", width, height, "ffv1", fps, 2);
    default:
      // Being [[noreturn]], this call lets the function end without a return statement after the
      // switch.
      depthFormatError(depthFormat);
  }
}

void depthFormatError(int depthFormat) {
  util::fatal("Unsupported recorder depth format %d", depthFormat);
}

std::string numberedFileName(const std::string &prefix, int index, const std::string &suffix) {
  return prefix + (index == 0 ? std::string() : std::to_string(index + 1)) + suffix;
}

}  // namespace recorder
