/*
 * Maps element types between OpenCV and the image library and builds views in both directions
 * without copying pixels. Both ref overloads translate the type first, then hand over the existing
 * data pointer with its row stride. A type with no counterpart on the other side aborts instead of
 * being converted.
 */
#include "opencv_adapter.hpp"

#include <opencv2/core.hpp>

namespace accelerated {
namespace opencv {

using DataType = ImageTypeSpec::DataType;

// OpenCV depths cannot express fixed point, so the caller's flag picks the reading: CV_8U becomes
// UFIXED8 with it and UINT8 without. CV_32F ignores the flag, and depths not listed, such as
// CV_64F, abort.
DataType convertDataType(int cvDepth, bool preferFixedPoint) {
  switch (cvDepth) {
    case CV_8U:
      return preferFixedPoint ? DataType::UFIXED8 : DataType::UINT8;
    case CV_8S:
      return preferFixedPoint ? DataType::FIXED8 : DataType::INT8;
    case CV_16U:
      return preferFixedPoint ? DataType::UFIXED16 : DataType::UINT16;
    case CV_16S:
      return preferFixedPoint ? DataType::FIXED16 : DataType::INT16;
    case CV_32S:
      return preferFixedPoint ? DataType::FIXED32 : DataType::INT32;
    case CV_32F:
      return DataType::FLOAT32;
    default:
      break;
  }
  ACCELERATED_ASSERT(false && "unsupported OpenCV data type");
  return DataType::UINT8;
}

// The fixed-point distinction is lost here: UFIXED8 and UINT8 both give CV_8U, so converting back
// needs the right preferFixedPoint.
int convertDataType(DataType dataType) {
  switch (dataType) {
    case DataType::UINT8:
    case DataType::UFIXED8:
      return CV_8U;
    case DataType::INT8:
    case DataType::FIXED8:
      return CV_8S;
    case DataType::UINT16:
    case DataType::UFIXED16:
      return CV_16U;
    case DataType::INT16:
    case DataType::FIXED16:
      return CV_16S;
    case DataType::INT32:
    case DataType::FIXED32:
      return CV_32S;
    case DataType::FLOAT32:
      return CV_32F;
    case DataType::UINT32:
      // assert_fail does not return, so control never falls into the next case.
      ACCELERATED_ASSERT(false && "UINT32 type is not supported by OpenCV");
    case DataType::UFIXED32:
      ACCELERATED_ASSERT(false && "UINT32 (fixed-point) type is not supported by OpenCV");
  }
  ACCELERATED_ASSERT(false);
  return -1;
}

ImageTypeSpec convertSpec(const cv::Mat &matrix, bool preferFixedPoint) {
  return cpu::Image::getSpec(matrix.channels(), convertDataType(matrix.depth(), preferFixedPoint));
}

std::unique_ptr<cpu::Image> ref(const cv::Mat &matrix, bool preferFixedPoint) {
  const int ch = matrix.channels();
  ACCELERATED_ASSERT(ch >= 1 && ch <= 4);
  const ImageTypeSpec spec = convertSpec(matrix, preferFixedPoint);
  const std::size_t bytesPerRow = matrix.step[0];
  // The stride is passed on in pixels, so a row step must hold a whole number of them. A CV_8UC3
  // region of a 640-pixel-wide parent has a step of 1920 bytes, giving 1920 / 3 = 640.
  ACCELERATED_ASSERT(bytesPerRow % spec.bytesPerPixel() == 0);
  // The image writes through the matrix's pixels, as OpenCV's own shallow copies do.
  return cpu::Image::createReference(matrix.cols, matrix.rows, ch, spec.dataType,
                                     const_cast<std::uint8_t *>(matrix.data),
                                     bytesPerRow / spec.bytesPerPixel());
}

cv::Mat ref(Image &img) {
  ACCELERATED_ASSERT(img.storageType == ImageTypeSpec::StorageType::CPU);
  cpu::Image &image = cpu::Image::castFrom(img);
  const int depth = convertDataType(image.dataType);
  // cv::Mat takes rows before columns, and its step in bytes, unlike the pixel stride above.
  return cv::Mat(image.height, image.width, CV_MAKETYPE(depth, image.channels), image.getDataRaw(),
                 image.bytesPerRow());
}

}  // namespace opencv
}  // namespace accelerated
