#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "api/bitmap_impl.hpp"
#include "quilvane/bitmap.hpp"
#include "quilvane/vio.hpp"

namespace quilvane {
namespace {

// The frame inputs read rows back to back. A bitmap over a region of a larger image has longer
// rows in memory: those are packed into `packed` first, so that no frame is read sheared.
const std::uint8_t *packedPixels(const Bitmap &bitmap, cv::Mat &packed) {
  const auto *impl = dynamic_cast<const BitmapImpl *>(&bitmap);
  const int width = bitmap.getWidth(), height = bitmap.getHeight();
  int channels = 0;
  switch (bitmap.getColorFormat()) {
    case ColorFormat::GRAY:
      channels = 1;
      break;
    case ColorFormat::RGB:
      channels = 3;
      break;
    case ColorFormat::RGBA:
      channels = 4;
      break;
    default:
      break;
  }
  if (!impl || channels == 0 || width <= 0 || height <= 0 ||
      impl->bytesPerRow() == static_cast<std::size_t>(width) * channels) {
    return bitmap.getDataRaw();
  }
  const cv::Mat rows(height, width, CV_8UC(channels),
                     const_cast<std::uint8_t *>(bitmap.getDataRaw()), impl->bytesPerRow());
  rows.copyTo(packed);
  return packed.data;
}

}  // namespace

void Vio::addFrameMono(double t, const Bitmap &bitmap, int tag) {
  cv::Mat packed;
  addFrameMonoData(t, bitmap.getWidth(), bitmap.getHeight(), packedPixels(bitmap, packed),
                   bitmap.getColorFormat(), tag);
}

void Vio::addFrameStereo(double t, const Bitmap &left, const Bitmap &right, int tag) {
  if (left.getColorFormat() != right.getColorFormat()) {
    throw std::invalid_argument("stereo bitmaps of different colour formats");
  }
  if (left.getWidth() != right.getWidth() || left.getHeight() != right.getHeight()) {
    throw std::invalid_argument("stereo bitmaps of different sizes");
  }
  cv::Mat packedLeft, packedRight;
  addFrameStereoData(t, left.getWidth(), left.getHeight(), packedPixels(left, packedLeft),
                     packedPixels(right, packedRight), left.getColorFormat(), tag);
}

}  // namespace quilvane
