/*
 * Creates bitmaps and gives access to their pixels on top of the image library's CPU images. Each
 * factory checks its input and wraps an image in a BitmapImpl, which owns it and derives a pixel
 * view and a colour format from it. In the other direction, asOpenCV puts a matrix header over the
 * same pixels.
 */
#include "api/bitmap_impl.hpp"

#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"

namespace quilvane {

namespace {

using DataType = accelerated::ImageTypeSpec::DataType;

const char *const UNSUPPORTED_FORMAT = "unsupported colorFormat";
const char *const UNSUPPORTED_IMAGE = "unsupported image type";

int channelsOf(ColorFormat colorFormat) {
  switch (colorFormat) {
    case ColorFormat::GRAY:
      return 1;
    case ColorFormat::RGB:
      return 3;
    case ColorFormat::RGBA:
      return 4;
    default:
      throw std::invalid_argument(UNSUPPORTED_FORMAT);
  }
}

// The inverse of channelsOf, for 8-bit unsigned images only: three channels give RGB, while two
// channels or a float image throw.
ColorFormat formatOf(const accelerated::Image &image) {
  const bool eightBitUnsigned =
      image.dataType == DataType::UINT8 || image.dataType == DataType::UFIXED8;
  if (eightBitUnsigned) {
    switch (image.channels) {
      case 1:
        return ColorFormat::GRAY;
      case 3:
        return ColorFormat::RGB;
      case 4:
        return ColorFormat::RGBA;
      default:
        break;
    }
  }
  throw std::invalid_argument(UNSUPPORTED_IMAGE);
}

// Zero is allowed: 0x5 passes, -1x5 throws.
void checkSize(int width, int height) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("a bitmap cannot be " + std::to_string(width) + "x" +
                                std::to_string(height));
  }
}

accelerated::Image &checked(const std::unique_ptr<accelerated::Image> &image) {
  if (!image) throw std::invalid_argument(UNSUPPORTED_IMAGE);
  return *image;
}

}  // namespace

// The parameter is empty after the move, hence this->image in the later initializers. Members
// initialize in the order of their declaration, so image must be declared before pixels and
// colorFormat.
BitmapImpl::BitmapImpl(std::unique_ptr<accelerated::Image> image)
    : image(std::move(image)),
      pixels(accelerated::cpu::Image::castFrom(checked(this->image))),
      colorFormat(formatOf(*this->image)) {}

BitmapImpl::~BitmapImpl() = default;

int BitmapImpl::getWidth() const {
  return image->width;
}

int BitmapImpl::getHeight() const {
  return image->height;
}

ColorFormat BitmapImpl::getColorFormat() const {
  return colorFormat;
}

const std::uint8_t *BitmapImpl::getDataRaw() const {
  return pixels.getDataRaw();
}

std::uint8_t *BitmapImpl::getDataRaw() {
  return pixels.getDataRaw();
}

// Can exceed width times channels: for an RGB region 100 pixels wide in a continuous matrix 640
// wide it is 1920, not 300.
std::size_t BitmapImpl::bytesPerRow() const {
  return pixels.bytesPerRow();
}

accelerated::Image &BitmapImpl::getImage() {
  return *image;
}

std::unique_ptr<Bitmap> Bitmap::create(int width, int height, ColorFormat colorFormat) {
  const int channels = channelsOf(colorFormat);
  checkSize(width, height);
  return std::make_unique<BitmapImpl>(
      accelerated::cpu::Image::createFactory()->create(width, height, channels, DataType::UINT8));
}

std::unique_ptr<Bitmap> Bitmap::createReference(int width, int height, ColorFormat colorFormat,
                                                std::uint8_t *data) {
  const int channels = channelsOf(colorFormat);
  checkSize(width, height);
  // Without data to refer to, the bitmap gets memory of its own.
  if (!data) return create(width, height, colorFormat);
  return std::make_unique<BitmapImpl>(
      accelerated::cpu::Image::createReference(width, height, channels, DataType::UINT8, data));
}

std::unique_ptr<Bitmap> Bitmap::createReference(cv::Mat &matrix) {
  // Checked here, before the image library would stop the process on a type it cannot view.
  const int channels = matrix.channels();
  // CV_8UC3 passes; CV_8UC2 and CV_16UC1 throw.
  if (matrix.depth() != CV_8U || !(channels == 1 || channels == 3 || channels == 4) ||
      matrix.dims > 2) {
    throw std::invalid_argument(UNSUPPORTED_IMAGE);
  }
  return std::make_unique<BitmapImpl>(accelerated::opencv::ref(matrix));
}

// The matrix neither copies nor owns the pixels: writes to it change the bitmap, and it must not
// be used after the bitmap is gone.
cv::Mat Bitmap::asOpenCV() {
  const int type = CV_MAKETYPE(CV_8U, channelsOf(getColorFormat()));
  // A bitmap over a matrix region keeps the region's row stride.
  if (auto *impl = dynamic_cast<BitmapImpl *>(this)) {
    return cv::Mat(getHeight(), getWidth(), type, getDataRaw(), impl->bytesPerRow());
  }
  // With no stride given, OpenCV takes the rows as packed, width times channels bytes each.
  return cv::Mat(getHeight(), getWidth(), type, getDataRaw());
}

}  // namespace quilvane
