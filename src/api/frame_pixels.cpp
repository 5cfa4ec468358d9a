/*
 * Checks the format, size and pointer of the caller's pixels and wraps them as an accelerated
 * image or a cv::Mat. The wrappers refer to the caller's memory, which must stay valid as long as
 * they are used.
 */
#include "api/frame_pixels.hpp"

#include <stdexcept>
#include <string>

namespace api {
namespace {

// The size is tested before the pointer, so an empty image with null pixels is reported by its
// size; what names the image in the message.
void checkPixels(int width, int height, const std::uint8_t *pixels, const char *what) {
  if (width <= 0 || height <= 0) {
    throw std::invalid_argument(std::string(what) + " of " + std::to_string(width) + "x" +
                                std::to_string(height) + " has no pixels");
  }
  if (!pixels) throw std::invalid_argument(std::string(what) + " without pixel data");
}

// A format a camera frame refuses, as the caller named it: "GRAY16 (5)", or the bare number of a
// value without a name.
std::string refusedFormatText(quilvane::ColorFormat format) {
  const std::string number = std::to_string(static_cast<int>(format));
  if (format == quilvane::ColorFormat::NONE) return "NONE (" + number + ")";
  if (format == quilvane::ColorFormat::GRAY16) return "GRAY16 (" + number + ")";
  return number;
}

}  // namespace

int cameraFrameChannels(quilvane::ColorFormat format) {
  switch (format) {
    case quilvane::ColorFormat::GRAY:
      return 1;
    case quilvane::ColorFormat::RGB:
      return 3;
    case quilvane::ColorFormat::RGBA:
      return 4;
    // Catches NONE and GRAY16 as well as numbers cast to the enum that match no enumerator.
    default:
      throw std::invalid_argument("Unsupported ColorFormat " + refusedFormatText(format) +
                                  " for a camera frame: give GRAY, RGB or RGBA");
  }
}

std::unique_ptr<accelerated::cpu::Image> wrapCameraFrame(int width, int height,
                                                         const std::uint8_t *pixels,
                                                         quilvane::ColorFormat format) {
  // Runs first, so an unsupported format is reported even when the pixels are null too.
  const int channels = cameraFrameChannels(format);
  checkPixels(width, height, pixels, "camera frame");
  // Only read: the image operations take non-constant images.
  return accelerated::cpu::Image::createReference(width, height, channels,
                                                  accelerated::ImageTypeSpec::DataType::UFIXED8,
                                                  const_cast<std::uint8_t *>(pixels));
}

void checkDepthFormat(quilvane::ColorFormat format) {
  if (format != quilvane::ColorFormat::GRAY && format != quilvane::ColorFormat::GRAY16) {
    throw std::invalid_argument("Unsupported depth format " +
                                std::to_string(static_cast<int>(format)));
  }
}

cv::Mat wrapDepthImage(int width, int height, const std::uint8_t *depth,
                       quilvane::ColorFormat format) {
  // After this check the format is GRAY or GRAY16, which lets the choice of type below treat
  // everything but GRAY16 as one byte.
  checkDepthFormat(format);
  checkPixels(width, height, depth, "depth image");
  const int type = format == quilvane::ColorFormat::GRAY16 ? CV_16UC1 : CV_8UC1;
  // cv::Mat takes rows before columns, hence height first. Without a step argument it assumes
  // unpadded rows: 640 values of GRAY16 make 1280 bytes per row.
  return cv::Mat(height, width, type, const_cast<std::uint8_t *>(depth));
}

}  // namespace api
