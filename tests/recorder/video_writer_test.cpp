#include "recorder/video_writer.hpp"

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "recorder/ffmpeg_video_writer.hpp"
#include "recording_fixtures.hpp"

namespace {

using recorder::FfmpegVideoWriter;
using recorder_test::countOf;
using recorder_test::FakeFfmpeg;
using recorder_test::readFile;
using recorder_test::readVideo;
using recorder_test::splitLines;
using recorder_test::TemporaryFolder;
using recorder_test::VideoContent;

// Format numbers as the two writer factories take them. The death tests expect GRAY16 and RGB to
// appear in the error text as 5 and 2, so a change here must reach those strings too.
constexpr int GRAY = 1, RGB = 2, RGBA = 3, GRAY16 = 5;

// Joins the arguments with blanks so that a whole command compares as one string. The program name
// is added here because arguments() does not hold it. The joined text hides where one argument
// ends, which is why the test also checks the count and the last entry.
std::string commandLine(const FfmpegVideoWriter &writer) {
  std::string text = "ffmpeg";
  for (const std::string &argument : writer.arguments()) text += " " + argument;
  return text;
}

// Repeatable bytes that differ from frame to frame: byte 0 is 0, 17 or 34 for seeds 0, 1 and 2,
// and byte 9 of seed 1 is (279 + 17) % 251 = 45. Swapped, repeated or shifted frames therefore
// change the recorded stream.
std::vector<std::uint8_t> pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t((i * 31 + seed * 17) % 251);
  return bytes;
}

TEST(NumberedFileName, IndexZeroHasNoNumber) {
  EXPECT_EQ(recorder::numberedFileName("data", 0, ".mp4"), "data.mp4");
  // The number in the name is the index plus one, so the second file is data2 and index 9 gives
  // data10.
  EXPECT_EQ(recorder::numberedFileName("data", 1, ".mp4"), "data2.mp4");
  EXPECT_EQ(recorder::numberedFileName("data", 9, ".mp4"), "data10.mp4");
  EXPECT_EQ(recorder::numberedFileName("rec/data", 1, ".avi"), "rec/data2.avi");
}

TEST(FfmpegVideoWriter, EncoderCommandLines) {
  const auto gray = FfmpegVideoWriter::create("rec/data.mp4", "gray", 640, 400, "libx264", 30, 1);
  EXPECT_EQ(commandLine(*gray),
            "ffmpeg -y -f rawvideo -hide_banner -loglevel warning -stats -pix_fmt gray -s 640x400 "
            "-r 30.000000 -i - -pix_fmt yuv420p -an -c:v libx264 -crf 15 rec/data.mp4");
  EXPECT_EQ(gray->arguments().size(), 23u);
  const auto depth = FfmpegVideoWriter::create("rec/data.avi", "gray16le", 640, 400, "ffv1", 30, 2);
  EXPECT_EQ(commandLine(*depth),
            "ffmpeg -y -f rawvideo -hide_banner -loglevel warning -stats -pix_fmt gray16le -s "
            "640x400 -r 30.000000 -i - -level 3 -context 1 -g 1 -coder 1 -slices 24 -slicecrc 1 "
            "-threads 1 -an -vcodec ffv1 rec/data.avi");
  EXPECT_EQ(depth->arguments().size(), 33u);
  const auto h265 = FfmpegVideoWriter::create("v.mp4", "rgb24", 320, 200, "libx265", 29.97, 3);
  EXPECT_EQ(commandLine(*h265),
            "ffmpeg -y -f rawvideo -hide_banner -loglevel warning -stats -pix_fmt rgb24 -s 320x200 "
            "-r 29.970000 -i - -pix_fmt yuv420p -an -c:v libx265 -crf 15 v.mp4");
  // A path with blanks and shell characters stays one argument.
  EXPECT_EQ(FfmpegVideoWriter::create("a b;touch X/data.mp4", "gray", 2, 2, "libx264", 30, 1)
                ->arguments()
                .back(),
            "a b;touch X/data.mp4");
}

// The stand-in encoder stores its arguments and the bytes it receives.
TEST(FfmpegVideoWriter, StreamsWholeFramesIntoOneEncoderProcess) {
  FakeFfmpeg fake;
  TemporaryFolder folder;
  // Frame sizes are width x height x bytes per pixel: rgb24 takes 640 * 400 * 3 = 768000 and
  // gray16le 640 * 400 * 2 = 512000. GRAY appears twice because both factories accept it.
  const struct {
    int format;
    bool depth;
    const char *pixelFormat;
    std::size_t frameBytes;
  } cases[] = {
      {GRAY, false, "gray", 640 * 400},     {RGB, false, "rgb24", 768000},
      {RGBA, false, "rgba", 640 * 400 * 4}, {GRAY, true, "gray", 640 * 400},
      {GRAY16, true, "gray16le", 512000},
  };
  int index = 0;
  for (const auto &c : cases) {
    // The blank in the name also checks that the path reaches the program as a single argument.
    const std::string path = folder / ("video " + std::to_string(index++));
    std::vector<std::uint8_t> frames;
    {
      auto writer = c.depth ? recorder::createDepthVideoWriter(640, 400, c.format, path, 30)
                            : recorder::createColorVideoWriter(640, 400, c.format, path, 30);
      for (int i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> frame = pattern(c.frameBytes, i);
        writer->addFrame(frame.data());
        frames.insert(frames.end(), frame.begin(), frame.end());
      }
    }
    // Destroying the writer waited for the encoder: both files are complete.
    const std::vector<std::string> arguments = splitLines(readFile(path + ".args"));
    // Stops here on a mismatch, since the index below needs at least nine entries. The factory,
    // not the pixel format, decides the count: GRAY gives 23 arguments as colour and 33 as depth.
    ASSERT_EQ(arguments.size(), c.depth ? 33u : 23u) << c.pixelFormat;
    // Entry 8, counted from zero, is the value after the first -pix_fmt, the format of the input.
    EXPECT_EQ(arguments[8], c.pixelFormat);
    EXPECT_EQ(arguments.back(), path);
    // Compared inside EXPECT_TRUE so that a failure does not print up to 3 MB of binary data.
    EXPECT_TRUE(readFile(path) == std::string(frames.begin(), frames.end())) << c.pixelFormat;
  }
}

TEST(FfmpegVideoWriter, WithoutFramesOrPathNoProcessStarts) {
  FakeFfmpeg fake;
  TemporaryFolder folder;
  { auto unused = recorder::createColorVideoWriter(64, 48, GRAY, folder / "data.mp4", 30); }
  auto pathless = recorder::createColorVideoWriter(64, 48, GRAY, "", 30);
  const std::vector<std::uint8_t> frame(64 * 48);
  pathless->addFrame(frame.data());
  pathless.reset();
  EXPECT_TRUE(std::filesystem::is_empty(folder.path));
}

TEST(FfmpegVideoWriter, AnEncoderThatExitsCostsOneWarningAndNotTheProcess) {
  // Exits without reading its input, so writes to the pipe fail. By default SIGPIPE would then end
  // the whole test process.
  FakeFfmpeg fake("exit 1\n");
  TemporaryFolder folder;
  const std::string path = folder / "data.mp4";
  testing::internal::CaptureStderr();
  {
    auto writer = recorder::createColorVideoWriter(320, 240, GRAY, path, 30);
    // Larger than the pipe's buffer: the first write outlasts the encoder.
    const std::vector<std::uint8_t> frame(320 * 240);
    // Four more frames follow the first, yet the warning must not be repeated.
    for (int i = 0; i < 5; ++i) writer->addFrame(frame.data());
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  // This count covers every warning and the next one the expected text, so together they allow
  // that one message and no other.
  EXPECT_EQ(countOf(warnings, "Quilvane WARN: "), 1) << warnings;
  EXPECT_EQ(countOf(warnings, "the video encoder for \"" + path + "\" stopped reading frames"), 1)
      << warnings;
}

TEST(FfmpegVideoWriter, AMissingEncoderCostsOneWarning) {
  TemporaryFolder emptyFolder;
  // Replaces the search path instead of extending it, so an installed ffmpeg cannot be found
  // either.
  recorder_test::SearchPath noEncoder(emptyFolder.path);
  testing::internal::CaptureStderr();
  {
    auto writer = recorder::createColorVideoWriter(64, 48, GRAY, emptyFolder / "data.mp4", 30);
    const std::vector<std::uint8_t> frame(64 * 48);
    for (int i = 0; i < 3; ++i) writer->addFrame(frame.data());
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(warnings, "Quilvane WARN: cannot start the video encoder for"), 1) << warnings;
  EXPECT_EQ(countOf(warnings, "Quilvane WARN: "), 1) << warnings;
}

// The real encoder, read back with OpenCV.
TEST(FfmpegVideoWriter, RealEncoderWritesEveryFrame) {
  TemporaryFolder folder;
  const struct {
    int format;
    bool depth;
    int bytesPerPixel;
    const char *name;
  } cases[] = {
      {GRAY, false, 1, "gray.mp4"}, {RGBA, false, 4, "rgba.mp4"}, {GRAY16, true, 2, "depth.avi"}};
  for (const auto &c : cases) {
    const std::string path = folder / c.name;
    {
      auto writer = c.depth ? recorder::createDepthVideoWriter(64, 48, c.format, path, 30)
                            : recorder::createColorVideoWriter(64, 48, c.format, path, 30);
      // The pattern is a temporary that dies at the end of this statement, so addFrame must be
      // done with the bytes when it returns.
      for (int i = 0; i < 3; ++i) writer->addFrame(pattern(64 * 48 * c.bytesPerPixel, i).data());
    }
    // A file that cannot be decoded reads as 0 frames of 0x0 and fails here. Pixel values are not
    // compared, as the colour codec is lossy.
    EXPECT_EQ(readVideo(path), (VideoContent{3, 64, 48})) << c.name;
  }
}

// A recording keeps the colours it was given: pure red, green and blue frames read back (as
// OpenCV's B, G, R) with the same colour, whatever the channel layout of the input.
TEST(FfmpegVideoWriter, ColoursSurviveTheEncoder) {
  TemporaryFolder folder;
  const struct {
    int format;
    int channels;
  } layouts[] = {{RGB, 3}, {RGBA, 4}};
  const cv::Vec3b colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};  // R, G, B
  for (const auto &layout : layouts) {
    for (const cv::Vec3b &rgb : colours) {
      const std::string path = folder / "colour.mp4";
      {
        std::vector<std::uint8_t> frame;
        for (int i = 0; i < 64 * 48; ++i) {
          frame.insert(frame.end(), {rgb[0], rgb[1], rgb[2]});
          // RGBA input gets an opaque alpha byte.
          if (layout.channels == 4) frame.push_back(255);
        }
        auto writer = recorder::createColorVideoWriter(64, 48, layout.format, path, 30);
        writer->addFrame(frame.data());
      }
      cv::VideoCapture capture(path);
      cv::Mat bgr;
      ASSERT_TRUE(capture.read(bgr)) << path;
      const cv::Scalar mean = cv::mean(bgr);
      // Channel c of the input is channel 2 - c of the decoded image: for pure red, mean[2] must
      // be near 255 and the other two near 0.
      for (int c = 0; c < 3; ++c) {
        // Within what 4:2:0 chroma and the colour conversion lose on a flat frame.
        EXPECT_NEAR(mean[2 - c], rgb[c], 12)
            << "format " << layout.format << ", channel " << c << " of (" << int(rgb[0]) << ", "
            << int(rgb[1]) << ", " << int(rgb[2]) << ")";
      }
    }
  }
}

TEST(VideoWriterDeathTest, UnsupportedFormatsAndCodecsStopTheProcess) {
  EXPECT_DEATH(recorder::createColorVideoWriter(64, 48, GRAY16, "v.mp4", 30),
               "^Quilvane ERROR: Unsupported recorder color format 5\n");
  EXPECT_DEATH(recorder::createColorVideoWriter(64, 48, 0, "v.mp4", 30),
               "Unsupported recorder color format 0\n");
  EXPECT_DEATH(recorder::createDepthVideoWriter(64, 48, RGB, "v.avi", 30),
               "^Quilvane ERROR: Unsupported recorder depth format 2\n");
  // Creation and the first frame share one block, so the test holds whichever of them stops the
  // process.
  EXPECT_DEATH(
      {
        auto writer = FfmpegVideoWriter::create("v.mp4", "gray", 2, 2, "mpeg4", 30, 1);
        const std::uint8_t frame[4] = {};
        writer->addFrame(frame);
      },
      "^Quilvane ERROR: src/recorder/ffmpeg:100\n");
}

}  // namespace
