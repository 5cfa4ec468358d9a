/*
 * Holds the failure exit behind the library's assertions and the lookups that classify an image's
 * data type. The switches list each enumerator and have no default, so a new DataType needs a case
 * in all four. A value outside the enum passes through the switch and aborts at the assertion
 * after it.
 */
#include "image.hpp"

#include <cstdio>
#include <cstdlib>

namespace accelerated {

void assert_fail(const char *expression, const char *file, unsigned int line,
                 const char *function) {
  std::fprintf(stderr, "ERROR: ");
  std::fprintf(stderr, "assertion %s failed in %s (%s:%u)\n", expression, function, file, line);
  std::abort();
}

// Size of one scalar, where a fixed-point type takes the size of the integer that stores it.
// bytesPerPixel multiplies this by the channel count, so three FLOAT32 channels give 4 * 3 = 12
// bytes.
std::size_t ImageTypeSpec::bytesPerChannel() const {
  switch (dataType) {
    case DataType::UINT8:
    case DataType::INT8:
    case DataType::UFIXED8:
    case DataType::FIXED8:
      return 1;
    case DataType::UINT16:
    case DataType::INT16:
    case DataType::UFIXED16:
    case DataType::FIXED16:
      return 2;
    case DataType::UINT32:
    case DataType::INT32:
    case DataType::FLOAT32:
    case DataType::UFIXED32:
    case DataType::FIXED32:
      return 4;
  }
  // The string literal is a non-null pointer and leaves the condition false; it is there to appear
  // in the printed expression.
  ACCELERATED_ASSERT(false && "invalid data type");
  return 0;
}

// Fixed-point types answer false although integers store them, because their values are real
// numbers. Each declared type satisfies exactly one of isIntegerType, isFixedPoint and isFloat.
bool ImageTypeSpec::isIntegerType(DataType dataType) {
  switch (dataType) {
    case DataType::UINT8:
    case DataType::INT8:
    case DataType::UINT16:
    case DataType::INT16:
    case DataType::UINT32:
    case DataType::INT32:
      return true;
    case DataType::FLOAT32:
    case DataType::UFIXED8:
    case DataType::FIXED8:
    case DataType::UFIXED16:
    case DataType::FIXED16:
    case DataType::UFIXED32:
    case DataType::FIXED32:
      return false;
  }
  ACCELERATED_ASSERT(false);
  return false;
}

bool ImageTypeSpec::isSigned(DataType dataType) {
  switch (dataType) {
    case DataType::INT8:
    case DataType::INT16:
    case DataType::INT32:
    case DataType::FLOAT32:
    case DataType::FIXED8:
    case DataType::FIXED16:
    case DataType::FIXED32:
      return true;
    case DataType::UINT8:
    case DataType::UINT16:
    case DataType::UINT32:
    case DataType::UFIXED8:
    case DataType::UFIXED16:
    case DataType::UFIXED32:
      return false;
  }
  ACCELERATED_ASSERT(false);
  return false;
}

bool ImageTypeSpec::isFixedPoint(DataType dataType) {
  switch (dataType) {
    case DataType::UFIXED8:
    case DataType::FIXED8:
    case DataType::UFIXED16:
    case DataType::FIXED16:
    case DataType::UFIXED32:
    case DataType::FIXED32:
      return true;
    case DataType::UINT8:
    case DataType::INT8:
    case DataType::UINT16:
    case DataType::INT16:
    case DataType::UINT32:
    case DataType::INT32:
    case DataType::FLOAT32:
      return false;
  }
  ACCELERATED_ASSERT(false);
  return false;
}

Image::Image(int width, int height, const ImageTypeSpec &spec)
    : ImageTypeSpec(spec), width(width), height(height) {}

Image::~Image() = default;
Image::Factory::~Factory() = default;

}  // namespace accelerated
