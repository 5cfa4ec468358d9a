/*
 * Implements images held in host memory: buffers that an image owns, buffers that it borrows,
 * rectangular views, whole-image copies and border handling. Both kinds of storage sit on a shared
 * base that exposes a raw pointer and a row width in pixels, so pixel access works the same
 * whoever owns the memory. The factory makes owning images; createReference makes borrowed ones,
 * and a region is such a reference into its parent's buffer that keeps the parent's row width.
 * Whole-image transfers move one block with memcpy, so they assert packed rows first.
 */
#include "image.hpp"

#include <cstring>
#include <vector>

namespace accelerated {
namespace cpu {
namespace {

// Storage type is left out of the comparison on purpose of the callers: copyFrom and copyTo also
// accept an image that does not live in host memory.
bool isCopyCompatible(const accelerated::Image &a, const accelerated::Image &b) {
  return a.channels == b.channels && a.dataType == b.dataType && a.width == b.width &&
         a.height == b.height;
}

class ImplementationBase : public Image {
 public:
  ImplementationBase(int width, int height, int channels, DataType dataType)
      : Image(width, height, channels, dataType) {}

  std::unique_ptr<accelerated::Image> createRegionReference(int x0, int y0, int regionWidth,
                                                            int regionHeight) final {
    // The bounds are tested by subtraction because x0 + regionWidth could overflow an int, while
    // width - x0 cannot once x0 is known to be non-negative.
    ACCELERATED_ASSERT(x0 >= 0 && y0 >= 0 && regionWidth >= 0 && regionHeight >= 0 &&
                       regionWidth <= width - x0 && regionHeight <= height - y0);
    // With a row width of 10, 4 bytes per pixel and the corner (3, 2), the offset is (2 * 10 + 3)
    // * 4 = 92 bytes. The view does not keep the parent's buffer alive.
    const std::size_t offset = (std::size_t(y0) * rowWidth + std::size_t(x0)) * bytesPerPixel();
    return createReference(regionWidth, regionHeight, channels, dataType, data + offset, rowWidth);
  }
};

class ImageWithData : public ImplementationBase {
 public:
  ImageWithData(int width, int height, int channels, DataType dataType)
      : ImplementationBase(width, height, channels, dataType),
        pixels(bytesPerPixel() * std::size_t(width) * std::size_t(height)) {
    data = pixels.data();
  }

 private:
  std::vector<std::uint8_t> pixels;
};

class ImageReference : public ImplementationBase {
 public:
  ImageReference(int width, int height, int channels, DataType dataType)
      : ImplementationBase(width, height, channels, dataType) {}

  void setRowWidth(std::size_t rowWidthPixels) {
    // The constructor set rowWidth to the image width, so this refuses rows that would overlap.
    ACCELERATED_ASSERT(rowWidthPixels >= rowWidth);
    rowWidth = rowWidthPixels;
  }

  void setData(std::uint8_t *pixels) {
    data = pixels;
    // Typed access reinterprets these bytes as elements, so a 16-bit image cannot start at an odd
    // address.
    ACCELERATED_ASSERT(reinterpret_cast<std::uintptr_t>(data) % bytesPerChannel() == 0);
  }
};

class ImageFactory : public accelerated::Image::Factory {
 public:
  std::unique_ptr<accelerated::Image> create(int width, int height, int channels,
                                             ImageTypeSpec::DataType dataType) final {
    return std::make_unique<ImageWithData>(width, height, channels, dataType);
  }
  ImageTypeSpec getSpec(int channels, ImageTypeSpec::DataType dataType) final {
    return Image::getSpec(channels, dataType);
  }
};

}  // namespace

// Rows start out packed and data stays null until the derived class supplies a buffer.
Image::Image(int width, int height, int channels, DataType dataType)
    : accelerated::Image(width, height, getSpec(channels, dataType)), rowWidth(width) {}

std::unique_ptr<accelerated::Image::Factory> Image::createFactory() {
  return std::make_unique<ImageFactory>();
}

std::unique_ptr<Image> Image::createReference(int width, int height, int channels,
                                              DataType dataType, std::uint8_t *data) {
  auto image = std::make_unique<ImageReference>(width, height, channels, dataType);
  image->setData(data);
  return image;
}

std::unique_ptr<Image> Image::createReference(int width, int height, int channels,
                                              DataType dataType, std::uint8_t *data,
                                              std::size_t rowWidthPixels) {
  ACCELERATED_ASSERT(rowWidthPixels > 0);
  auto image = std::make_unique<ImageReference>(width, height, channels, dataType);
  image->setRowWidth(rowWidthPixels);
  image->setData(data);
  return image;
}

Image &Image::castFrom(accelerated::Image &image) {
  // The storage tag is the only evidence for the downcast, as static_cast does no check at run
  // time.
  ACCELERATED_ASSERT(image.storageType == StorageType::CPU);
  return static_cast<Image &>(image);
}

const Image &Image::castFrom(const accelerated::Image &image) {
  ACCELERATED_ASSERT(image.storageType == StorageType::CPU);
  return static_cast<const Image &>(image);
}

Future Image::readRaw(std::uint8_t *outputData) {
  const Image &impl = *this;
  ACCELERATED_ASSERT(impl.isContiguous());
  std::memcpy(outputData, data, numberOfScalars() * bytesPerChannel());
  return Future::instantlyResolved();
}

Future Image::writeRaw(const std::uint8_t *inputData) {
  const Image &impl = *this;
  ACCELERATED_ASSERT(impl.isContiguous());
  std::memcpy(data, inputData, numberOfScalars() * bytesPerChannel());
  return Future::instantlyResolved();
}

Future Image::copyFrom(accelerated::Image &other) {
  const Image &impl = *this;
  ACCELERATED_ASSERT(impl.isContiguous());
  ACCELERATED_ASSERT(isCopyCompatible(*this, other));
  // The other image performs the transfer into this buffer, so its own readRaw requirements apply
  // too.
  return other.readRaw(data);
}

Future Image::copyTo(accelerated::Image &other) const {
  const Image &impl = *this;
  ACCELERATED_ASSERT(impl.isContiguous());
  ACCELERATED_ASSERT(isCopyCompatible(*this, other));
  return other.writeRaw(data);
}

namespace {

// Maps one coordinate into [0, size); false when the rule leaves it outside.
bool applyBorderToCoordinate(int &c, int size, Image::Border border) {
  if (c >= 0 && c < size) return true;
  // An empty dimension has no valid coordinate, and the modulo below would divide by zero.
  if (size <= 0) return false;
  switch (border) {
    case Image::Border::WRAP:
      c %= size;
      // The remainder keeps the sign of c: for size 5, -1 % 5 is -1, which becomes 4.
      if (c < 0) c += size;
      return true;
    case Image::Border::MIRROR: {
      // Reflection without repeating the edge pixel has the period 2 * size - 2; folding
      // into one period keeps far-away coordinates inside too.
      if (size == 1) {
        c = 0;
        return true;
      }
      const long long period = 2LL * size - 2;
      long long folded = c % period;
      if (folded < 0) folded += period;
      // For size 5 the period is 8: c = 5 folds to 8 - 5 = 3, and c = -1 first becomes 7 and then
      // 1.
      c = int(folded < size ? folded : period - folded);
      return true;
    }
    case Image::Border::CLAMP:
      c = c < 0 ? 0 : size - 1;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool Image::applyBorder(int &x, int &y, Border border) const {
  // When x cannot be mapped, y is not touched.
  return applyBorderToCoordinate(x, width, border) && applyBorderToCoordinate(y, height, border);
}

}  // namespace cpu
}  // namespace accelerated
