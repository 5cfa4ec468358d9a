/*
 * Forwards the frames of one recorded image stream to its video writer and turns away those whose
 * width, height or format differs from the values given at construction.
 */
#include "recorder/video_stream.hpp"

#include "recorder/video_writer.hpp"
#include "util/logging.hpp"

namespace recorder {

VideoStream::VideoStream(std::unique_ptr<VideoWriter> writer, int width, int height, int format,
                         std::string path)
    : writer(std::move(writer)),
      width(width),
      height(height),
      format(format),
      path(std::move(path)) {}

// Defined here because destroying the unique_ptr needs the complete VideoWriter type, which the
// class header only forward-declares.
VideoStream::~VideoStream() = default;

void VideoStream::addFrame(int frameWidth, int frameHeight, int frameFormat,
                           const std::uint8_t *pixels) {
  if (frameWidth == width && frameHeight == height && frameFormat == format) {
    writer->addFrame(pixels);
    return;
  }
  mismatch.warn(
      "dropped a %dx%d frame (format %d) from \"%s\", whose frames are %dx%d (format "
      "%d); such frames are not written to the video",
      frameWidth, frameHeight, frameFormat, path.c_str(), width, height, format);
}

}  // namespace recorder
