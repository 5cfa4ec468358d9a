/*
 * Turns raw frames into a video file by piping them to an ffmpeg child process. The first usable
 * frame makes addFrame call start, which builds the command line, launches the process and hands
 * it to a FrameFeeder; later frames go straight to that feeder. The encoder pointer is the only
 * state that changes between frames: while it is null, nothing runs and the next frame tries to
 * start again. The destructor finishes the feeder and logs a bad exit, so the file is complete
 * only once the writer is destroyed.
 */
#include "recorder/ffmpeg_video_writer.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "recorder/frame_feeder.hpp"
#include "recorder/piped_process.hpp"
#include "util/logging.hpp"

namespace recorder {
namespace {

// Queued frames per encoder: about a second of 640x400 RGBA video, enough to cover the
// encoder's start-up.
constexpr std::size_t QUEUED_BYTES = std::size_t(32) << 20;

std::string describeExit(int status) {
  // A wait status packs exit code and signal into one integer, so it must be unpacked first: on
  // Linux 256 reads as exit status 1, and 9 as signal 9.
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

}  // namespace

std::unique_ptr<FfmpegVideoWriter> FfmpegVideoWriter::create(const std::string &outputPath,
                                                             const std::string &inputPixelFormat,
                                                             int width, int height,
                                                             const std::string &codec, double fps,
                                                             std::int64_t bytesPerPixel) {
  return std::unique_ptr<FfmpegVideoWriter>(new FfmpegVideoWriter(
      outputPath, inputPixelFormat, width, height, codec, fps, bytesPerPixel));
}

FfmpegVideoWriter::FfmpegVideoWriter(const std::string &outputPath,
                                     const std::string &inputPixelFormat, int width, int height,
                                     const std::string &codec, double fps,
                                     std::int64_t bytesPerPixel)
    : outputPath(outputPath),
      fps(fps),
      inputPixelFormat(inputPixelFormat),
      width(width),
      height(height),
      codec(codec),
      bytesPerPixel(bytesPerPixel) {}

std::vector<std::string> FfmpegVideoWriter::arguments() const {
  char rate[64];
  std::snprintf(rate, sizeof(rate), "%f", fps);
  // Options before -i describe the input. Raw video has no header, so pixel format, size and rate
  // must all be given here.
  std::vector<std::string> arguments{"-y",
                                     "-f",
                                     "rawvideo",
                                     "-hide_banner",
                                     "-loglevel",
                                     "warning",
                                     "-stats",
                                     "-pix_fmt",
                                     inputPixelFormat,
                                     "-s",
                                     std::to_string(width) + "x" + std::to_string(height),
                                     "-r",
                                     rate,
                                     "-i",
                                     "-"};
  if (codec == "libx264" || codec == "libx265") {
    // This second -pix_fmt comes after -i and so sets the format of the encoded output, not of the
    // frames piped in.
    arguments.insert(arguments.end(),
                     {"-pix_fmt", "yuv420p", "-an", "-c:v", codec, "-crf", "15", outputPath});
  } else if (codec == "ffv1") {
    arguments.insert(
        arguments.end(),
        {"-level", "3", "-context", "1", "-g", "1", "-coder", "1", "-slices", "24", "-slicecrc",
         "1", "-threads", std::to_string(threads), "-an", "-vcodec", "ffv1", outputPath});
  } else {
    // Reached through start at the first frame, since create does not check the codec.
    util::fatal("src/recorder/ffmpeg:100");
  }
  return arguments;
}

void FfmpegVideoWriter::addFrame(const std::uint8_t *pixels) {
  // Also keeps start from dividing by a zero frame size.
  if (frameBytes() <= 0) return;
  if (!encoder) {
    if (outputPath.empty()) return;
    start();
    if (!encoder) return;
  }
  encoder->push(pixels);
}

void FfmpegVideoWriter::start() {
  std::vector<std::string> command = arguments();
  command.insert(command.begin(), "ffmpeg");
  std::unique_ptr<PipedProcess> process;
  try {
    process = PipedProcess::start(command);
  } catch (const std::system_error &e) {
    // Dropped frame; the next frame tries again.
    startFailed.warn(
        "cannot start the video encoder for \"%s\": %s; frames are dropped until it starts",
        outputPath.c_str(), e.what());
    return;
  }
  // A 640x400 frame of 4 bytes per pixel takes 1,024,000 bytes, which gives a queue of 32 frames.
  const std::size_t bytes = std::size_t(frameBytes());
  // The callback holds its own copy of the path, so it does not depend on the writer's members.
  encoder = std::make_unique<FrameFeeder>(
      std::move(process), bytes, QUEUED_BYTES / bytes, [path = outputPath](int error) {
        util::logWarn(
            "the video encoder for \"%s\" stopped reading frames (%s); later frames "
            "of this video are dropped",
            path.c_str(), std::strerror(error));
      });
}

FfmpegVideoWriter::~FfmpegVideoWriter() {
  if (!encoder) return;
  const int status = encoder->finish();
  // When the feeder has failed, its callback has already warned, so the exit status is not
  // reported as well.
  if (status != 0 && !encoder->failed()) {
    util::logWarn("the video encoder for \"%s\" failed (%s)", outputPath.c_str(),
                  describeExit(status).c_str());
  }
}

}  // namespace recorder
