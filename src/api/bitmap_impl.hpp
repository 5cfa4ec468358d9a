#ifndef QUILVANE_API_BITMAP_IMPL_HPP
#define QUILVANE_API_BITMAP_IMPL_HPP

#include <cstddef>
#include <memory>

#include "quilvane/bitmap.hpp"

namespace accelerated {
class Image;
namespace cpu {
class Image;
}
}  // namespace accelerated

namespace quilvane {

// The one implementation of the public bitmap: an owned host-memory image (which may itself
// refer to someone else's pixels).
class BitmapImpl : public Bitmap {
 public:
  // std::invalid_argument ("unsupported image type") unless the image has 1, 3 or 4 channels of
  // 8-bit unsigned data (plain or fixed point).
  explicit BitmapImpl(std::unique_ptr<accelerated::Image> image);
  ~BitmapImpl() override;

  int getWidth() const override;
  int getHeight() const override;
  ColorFormat getColorFormat() const override;
  const std::uint8_t *getDataRaw() const override;
  std::uint8_t *getDataRaw() override;

  std::size_t bytesPerRow() const;
  accelerated::Image &getImage();

 private:
  const std::unique_ptr<accelerated::Image> image;
  accelerated::cpu::Image &pixels;
  const ColorFormat colorFormat;
};

}  // namespace quilvane

#endif
