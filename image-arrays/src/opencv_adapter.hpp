#ifndef ACCELERATED_OPENCV_ADAPTER_HPP
#define ACCELERATED_OPENCV_ADAPTER_HPP

#include <memory>

#include <opencv2/core/mat.hpp>

#include "cpu/image.hpp"

// Zero-copy views between OpenCV matrices and host-memory images. The views own no
// pixels: the owner of the memory keeps it alive while the other view exists.
namespace accelerated {
namespace opencv {

// Integer depths map to the integer types, or to their fixed-point forms when
// preferFixedPoint is set (pass isFixedPoint of the image type being exchanged).
ImageTypeSpec::DataType convertDataType(int cvDepth, bool preferFixedPoint);
int convertDataType(ImageTypeSpec::DataType dataType);
ImageTypeSpec convertSpec(const cv::Mat &matrix, bool preferFixedPoint);

// An image over the matrix pixels; an ROI keeps the parent's row stride.
std::unique_ptr<cpu::Image> ref(const cv::Mat &matrix, bool preferFixedPoint = false);
// A matrix header over a host-memory image.
cv::Mat ref(Image &image);

}  // namespace opencv
}  // namespace accelerated

#endif
