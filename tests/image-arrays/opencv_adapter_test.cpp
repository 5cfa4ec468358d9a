/*
 * Checks the bridge between OpenCV matrices and CPU images in both directions. opencv::ref
 * presents either one as the other over the same pixel memory, so a write through one side is read
 * back through the other. Element types are converted by depth, with a flag that chooses between
 * plain integers and fixed point. The last test lists matrices and images that have no counterpart
 * and fail an assertion.
 */
#include <cstdint>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "assertion_matcher.hpp"
#include "image-arrays/opencv_adapter.hpp"

namespace {

using accelerated::ImageTypeSpec;
using DataType = ImageTypeSpec::DataType;
namespace cpu = accelerated::cpu;
namespace opencv = accelerated::opencv;

TEST(OpenCvAdapter, MatrixBecomesAnImageOverTheSamePixels) {
  cv::Mat matrix(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
  // OpenCV addresses by row and column, images by x and y. This pixel is therefore x = 20, y = 10
  // in the image, and its channel 2 holds 9.
  matrix.at<cv::Vec3b>(10, 20) = cv::Vec3b(7, 8, 9);
  auto image = opencv::ref(matrix, false);
  EXPECT_EQ(image->width, 640);
  EXPECT_EQ(image->height, 480);
  EXPECT_EQ(*image, (ImageTypeSpec{3, DataType::UINT8, ImageTypeSpec::StorageType::CPU}));
  EXPECT_EQ(image->getDataRaw(), matrix.data);
  EXPECT_EQ(image->get<std::uint8_t>(20, 10, 2), 9);
  image->set<std::uint8_t>(0, 0, 0, 77);
  EXPECT_EQ(matrix.at<cv::Vec3b>(0, 0)[0], 77);
  // The flag changes only how the 8-bit values are interpreted: the same matrix now counts as
  // fixed point.
  EXPECT_EQ(opencv::ref(matrix, true)->dataType, DataType::UFIXED8);
}

TEST(OpenCvAdapter, DepthTable) {
  struct Row {
    int depth;
    DataType integer, fixed;
  };
  // CV_32F gives FLOAT32 with either flag, as floats have no fixed-point form. The way back loses
  // the distinction: UINT8 and UFIXED8 both become CV_8U.
  const Row rows[] = {
      {CV_8U, DataType::UINT8, DataType::UFIXED8},
      {CV_8S, DataType::INT8, DataType::FIXED8},
      {CV_16U, DataType::UINT16, DataType::UFIXED16},
      {CV_16S, DataType::INT16, DataType::FIXED16},
      {CV_32S, DataType::INT32, DataType::FIXED32},
      {CV_32F, DataType::FLOAT32, DataType::FLOAT32},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(opencv::convertDataType(row.depth, false), row.integer);
    EXPECT_EQ(opencv::convertDataType(row.depth, true), row.fixed);
    EXPECT_EQ(opencv::convertDataType(row.integer), row.depth);
    EXPECT_EQ(opencv::convertDataType(row.fixed), row.depth);
  }
  cv::Mat matrix(2, 3, CV_16SC2);
  EXPECT_EQ(opencv::convertSpec(matrix, true),
            (ImageTypeSpec{2, DataType::FIXED16, ImageTypeSpec::StorageType::CPU}));
}

TEST(OpenCvAdapter, RegionOfInterestKeepsTheParentRowWidth) {
  cv::Mat parent(50, 100, CV_16UC1, cv::Scalar(0));
  // Rect takes x, y, width and height, so the region starts at column 5, row 7. Row 8, column 6 of
  // the parent is then pixel (1, 1) of the region.
  cv::Mat roi = parent(cv::Rect(5, 7, 10, 10));
  parent.at<std::uint16_t>(8, 6) = 1234;
  auto image = opencv::ref(roi, false);
  EXPECT_EQ(image->width, 10);
  // rowWidth counts pixels, not bytes: the parent's row step of 200 bytes divided by 2 bytes per
  // pixel.
  EXPECT_EQ(image->rowWidth, 100u);
  EXPECT_EQ(image->get<std::uint16_t>(1, 1, 0), 1234);
  // The buffer has room for all 10 * 10 values, so the refusal comes from the gaps between the
  // rows and not from its size.
  std::vector<std::uint16_t> buffer(100);
  EXPECT_ASSERTION(image->readRaw(reinterpret_cast<std::uint8_t *>(buffer.data())),
                   "impl.isContiguous()");
}

TEST(OpenCvAdapter, ImageBecomesAMatrixOverTheSamePixels) {
  auto factory = cpu::Image::createFactory();
  auto image = factory->create(6, 4, 2, DataType::UFIXED16);
  cv::Mat matrix = opencv::ref(*image);
  EXPECT_EQ(matrix.type(), CV_16UC2);
  EXPECT_EQ(matrix.rows, 4);
  EXPECT_EQ(matrix.cols, 6);
  auto &img = cpu::Image::castFrom(*image);
  EXPECT_EQ(matrix.data, img.getDataRaw());
  // Row 3, column 5 is x = 5, y = 3 in the image. The value is read back as FixedPoint because the
  // image was created as UFIXED16.
  matrix.at<cv::Vec2w>(3, 5)[1] = 999;
  EXPECT_EQ(img.get<accelerated::FixedPoint<std::uint16_t>>(5, 3, 1).value, 999);

  // A region keeps its row step.
  auto region = image->createRegionReference(1, 1, 3, 2);
  cv::Mat regionMatrix = opencv::ref(*region);
  EXPECT_EQ(regionMatrix.step[0], matrix.step[0]);
  // The region starts at (1, 1), so its pixel (1, 1) is (2, 2) in the full matrix. With a step
  // derived from the region's own width, the second row would be read from the wrong place.
  EXPECT_EQ(regionMatrix.at<cv::Vec2w>(1, 1), matrix.at<cv::Vec2w>(2, 2));
}

TEST(OpenCvAdapterDeathTest, RefusesWhatHasNoCounterpart) {
  EXPECT_ASSERTION(opencv::ref(cv::Mat(2, 2, CV_64FC1), false),
                   "false && \"unsupported OpenCV data type\"");
  // OpenCV allows five channels, but images hold one to four.
  EXPECT_ASSERTION(opencv::ref(cv::Mat(2, 2, CV_8UC(5)), false), "ch >= 1 && ch <= 4");
  EXPECT_ASSERTION(opencv::ref(cv::Mat(), false), "rowWidthPixels > 0");
  auto factory = cpu::Image::createFactory();
  auto u32 = factory->create(2, 2, 1, DataType::UINT32);
  EXPECT_ASSERTION(opencv::ref(*u32), "false && \"UINT32 type is not supported by OpenCV\"");
  auto uf32 = factory->create(2, 2, 1, DataType::UFIXED32);
  EXPECT_ASSERTION(opencv::ref(*uf32),
                   "false && \"UINT32 (fixed-point) type is not supported by OpenCV\"");
  // Three-byte pixels over rows of 8 bytes: not a whole number of pixels.
  std::vector<std::uint8_t> memory(16);
  cv::Mat odd(2, 2, CV_8UC3, memory.data(), 8);
  EXPECT_ASSERTION(opencv::ref(odd, false), "bytesPerRow % spec.bytesPerPixel() == 0");
}

}  // namespace
