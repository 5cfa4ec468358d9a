#ifndef QUILVANE_BITMAP_HPP
#define QUILVANE_BITMAP_HPP

#include <cstdint>
#include <memory>

#include <opencv2/core/mat.hpp>

#include "types.hpp"

namespace quilvane {

// An image crossing the public interface: 8-bit channels, GRAY (1), RGB (3) or RGBA (4), that
// either owns its pixels or refers to memory of the caller's. Unsupported formats and negative
// sizes are refused with std::invalid_argument.
class Bitmap {
 public:
  virtual ~Bitmap() = default;
  virtual int getWidth() const = 0;
  virtual int getHeight() const = 0;
  virtual ColorFormat getColorFormat() const = 0;
  virtual const std::uint8_t *getDataRaw() const = 0;
  virtual std::uint8_t *getDataRaw() = 0;

  // Zero-filled pixels, rows back to back.
  static std::unique_ptr<Bitmap> create(int width, int height, ColorFormat colorFormat);
  // Over the caller's pixels (rows back to back), which must outlive the bitmap; a null data
  // pointer makes an owning bitmap as create does.
  static std::unique_ptr<Bitmap> createReference(int width, int height, ColorFormat colorFormat,
                                                 std::uint8_t *data);
  // Over the matrix's pixels, keeping its row stride; the matrix's memory must outlive the
  // bitmap. 8-bit matrices of 1, 3 or 4 channels.
  static std::unique_ptr<Bitmap> createReference(cv::Mat &matrix);

  // A matrix header over the pixels (with the bitmap's row stride); nothing is copied.
  cv::Mat asOpenCV();
};

}  // namespace quilvane

#endif
