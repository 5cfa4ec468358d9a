/*
 * Checks that a bitmap either owns zeroed pixels or refers to the caller's pixels without copying
 * them, and that unsupported formats and matrix types are refused with a fixed message. Sharing is
 * shown by comparing data pointers and by writing through the OpenCV view, then reading the
 * caller's buffer. The last test sends a bitmap over part of a larger image through the frame
 * inputs and compares the bytes that arrive.
 */
#include "quilvane/bitmap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "quilvane/vio.hpp"

namespace {

using quilvane::Bitmap;
using quilvane::ColorFormat;

// Needs both the exception type and its exact text. FAIL() returns from this helper only, so the
// calling test goes on; an exception of another type passes through to the test.
void expectInvalid(const std::function<void()> &call, const char *message) {
  try {
    call();
    FAIL() << "no exception, expected " << message;
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), message);
  }
}

TEST(Bitmap, CreateMakesZeroedPixels) {
  struct Case {
    ColorFormat format;
    int channels;
  };
  for (const Case &c :
       {Case{ColorFormat::GRAY, 1}, Case{ColorFormat::RGB, 3}, Case{ColorFormat::RGBA, 4}}) {
    const auto bitmap = Bitmap::create(640, 480, c.format);
    EXPECT_EQ(bitmap->getWidth(), 640);
    EXPECT_EQ(bitmap->getHeight(), 480);
    EXPECT_EQ(bitmap->getColorFormat(), c.format);
    const std::uint8_t *data = bitmap->getDataRaw();
    const std::size_t bytes = std::size_t(640) * 480 * std::size_t(c.channels);
    // Every byte has to be zero, so the count must equal the full size, for instance 640 * 480 * 4
    // = 1228800 for RGBA.
    EXPECT_EQ(std::count(data, data + bytes, 0), std::ptrdiff_t(bytes));

    const cv::Mat m = bitmap->asOpenCV();
    EXPECT_EQ(m.rows, 480);
    EXPECT_EQ(m.cols, 640);
    EXPECT_EQ(m.type(), CV_MAKETYPE(CV_8U, c.channels));
    EXPECT_EQ(m.data, data);
  }
}

TEST(Bitmap, UnsupportedFormatsAreRefused) {
  for (ColorFormat format : {ColorFormat::GRAY16, ColorFormat::NONE, ColorFormat(4)}) {
    expectInvalid([format] { Bitmap::create(4, 4, format); }, "unsupported colorFormat");
    // 64 bytes would hold 4 x 4 pixels of four bytes. The pointer must not be null, since a null
    // one asks for an owning bitmap instead of a reference.
    std::vector<std::uint8_t> pixels(64);
    expectInvalid([&] { Bitmap::createReference(4, 4, format, pixels.data()); },
                  "unsupported colorFormat");
  }
  EXPECT_THROW(Bitmap::create(-1, 4, ColorFormat::GRAY), std::invalid_argument);
}

TEST(Bitmap, ReferencesShareTheCallersPixels) {
  std::vector<std::uint8_t> pixels(3 * 4 * 2, 7);
  auto bitmap = Bitmap::createReference(4, 2, ColorFormat::RGB, pixels.data());
  EXPECT_EQ(bitmap->getDataRaw(), pixels.data());
  bitmap->asOpenCV().at<cv::Vec3b>(1, 3) = cv::Vec3b(1, 2, 3);
  // Row 1, column 3 is the last of the 4 x 2 pixels; its third channel is byte 3 * 7 + 2 = 23, the
  // last of the 24.
  EXPECT_EQ(pixels[3 * (4 + 3) + 2], 3);

  // Without pixels, an owning bitmap.
  auto owned = Bitmap::createReference(4, 2, ColorFormat::GRAY, nullptr);
  ASSERT_NE(owned->getDataRaw(), nullptr);
  EXPECT_EQ(owned->getDataRaw()[7], 0);
}

TEST(Bitmap, MatrixReferencesKeepTheRowStride) {
  cv::Mat whole(20, 30, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::Mat region = whole(cv::Rect(5, 4, 10, 6));
  auto bitmap = Bitmap::createReference(region);
  EXPECT_EQ(bitmap->getWidth(), 10);
  EXPECT_EQ(bitmap->getHeight(), 6);
  EXPECT_EQ(bitmap->getColorFormat(), ColorFormat::RGBA);
  EXPECT_EQ(bitmap->getDataRaw(), region.data);
  cv::Mat view = bitmap->asOpenCV();
  // The region keeps the step of the whole image, 30 * 4 = 120 bytes, although its own rows span
  // only 40.
  EXPECT_EQ(view.step[0], whole.step[0]);
  view.at<cv::Vec4b>(2, 1) = cv::Vec4b(9, 9, 9, 9);
  // The region starts at column 5, row 4, so its row 2, column 1 is row 6, column 6 of the whole
  // image.
  EXPECT_EQ(whole.at<cv::Vec4b>(6, 6), cv::Vec4b(9, 9, 9, 9));
}

TEST(Bitmap, MatrixReferencesOfOtherTypesAreRefused) {
  for (int type : {CV_8UC2, CV_32FC1, CV_16UC3, CV_8SC1}) {
    cv::Mat m(4, 4, type);
    expectInvalid([&m] { Bitmap::createReference(m); }, "unsupported image type");
  }
}

// The frame inputs read a bitmap over a region of a larger image row by row with its stride,
// not as packed rows (which would shear it).
TEST(Bitmap, FrameInputsReadARegionWithItsRowStride) {
  // Keeps the pixels it is given.
  class Recording : public quilvane::Vio {
   public:
    void setOutputCallback(
        const std::function<void(std::shared_ptr<const quilvane::VioOutput>)> &) override {}
    void addAcc(double, const quilvane::Vector3d &) override {}
    void addGyro(double, const quilvane::Vector3d &) override {}
    void addGnss(double, const quilvane::WgsCoordinates &, const quilvane::Matrix3d &) override {}
    void addFrameMonoData(double, int width, int height, const std::uint8_t *pixels, ColorFormat,
                          int) override {
      // Reads the pixels as one packed run of three-byte pixels, so the recorded bytes are right
      // only if the rows were packed before this call.
      first.assign(pixels, pixels + width * height * 3);
    }
    void addFrameMonoFeatures(double, int, int, const quilvane::MonocularFeature *, std::size_t,
                              int) override {}
    void addFrameStereoData(double, int width, int height, const std::uint8_t *left,
                            const std::uint8_t *right, ColorFormat, int) override {
      first.assign(left, left + width * height * 3);
      second.assign(right, right + width * height * 3);
    }
    void addFrameMonoFeaturesDepth(double, int, int, const quilvane::MonocularFeature *,
                                   std::size_t, const std::uint8_t *, double, ColorFormat,
                                   int) override {}
    void addFrameRgbd(double, int, int, const std::uint8_t *, const std::uint8_t *, ColorFormat,
                      ColorFormat, double, int) override {}
    void addTrigger(double, int) override {}
    std::shared_ptr<quilvane::Visualization> createVisualization(const std::string &) override {
      return nullptr;
    }
    std::vector<std::uint8_t> first, second;
  } recording;

  cv::Mat larger(30, 40, CV_8UC3);
  cv::randu(larger, 0, 255);
  cv::Mat region = larger(cv::Rect(5, 3, 17, 11));
  const std::unique_ptr<Bitmap> bitmap = Bitmap::createReference(region);
  // Cloning a region gives continuous rows, so its bytes can be copied in one run: 17 * 11 = 187
  // pixels, 561 bytes. In the larger image the same rows lie 120 bytes apart but are only 51 bytes
  // long.
  const cv::Mat packed = region.clone();
  const std::vector<std::uint8_t> expected(packed.data, packed.data + packed.total() * 3);

  // The recorder does not override this bitmap overload, so the call runs the inherited one, which
  // has to end in addFrameMonoData.
  recording.addFrameMono(0.0, *bitmap, 0);
  EXPECT_TRUE(recording.first == expected);
  recording.addFrameStereo(0.0, *bitmap, *bitmap, 0);
  EXPECT_TRUE(recording.first == expected);
  EXPECT_TRUE(recording.second == expected);
}

}  // namespace
