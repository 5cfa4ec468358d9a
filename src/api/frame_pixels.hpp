#ifndef QUILVANE_API_FRAME_PIXELS_HPP
#define QUILVANE_API_FRAME_PIXELS_HPP

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "image-arrays/cpu/image.hpp"
#include "quilvane/types.hpp"

// The caller's pixel memory as the engine reads it: rows of width pixels back to back, wrapped
// without copying. Formats are checked before any pixel is read.
namespace api {

// Channels of a camera frame: GRAY 1, RGB 3, RGBA 4; std::invalid_argument
// "Unsupported ColorFormat GRAY16 (5) for a camera frame: give GRAY, RGB or RGBA" for any other
// format.
int cameraFrameChannels(quilvane::ColorFormat format);

// A camera frame as a host-memory image of 8-bit fixed-point channels. std::invalid_argument
// for a format cameraFrameChannels refuses, null pixels or an empty size.
std::unique_ptr<accelerated::cpu::Image> wrapCameraFrame(int width, int height,
                                                         const std::uint8_t *pixels,
                                                         quilvane::ColorFormat format);

// A depth image: GRAY one byte, GRAY16 two bytes per value; std::invalid_argument
// "Unsupported depth format 2" (the format's number) for any other format.
cv::Mat wrapDepthImage(int width, int height, const std::uint8_t *depth,
                       quilvane::ColorFormat format);

// Refuses a depth format other than GRAY and GRAY16, as wrapDepthImage does.
void checkDepthFormat(quilvane::ColorFormat format);

}  // namespace api

#endif
