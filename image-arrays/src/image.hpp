#ifndef ACCELERATED_IMAGE_HPP
#define ACCELERATED_IMAGE_HPP

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "future.hpp"

namespace accelerated {

// Every failed check of the image library ends here: it writes
// "ERROR: assertion <expression> failed in <function> (<file>:<line>)" to standard error
// and aborts.
[[noreturn]] void assert_fail(const char *expression, const char *file, unsigned int line,
                              const char *function);

}  // namespace accelerated

#define ACCELERATED_ASSERT(condition) \
  (static_cast<bool>(condition)       \
       ? void(0)                      \
       : ::accelerated::assert_fail(#condition, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// Checks of per-element hot paths: compiled only into debug builds.
#ifdef NDEBUG
#define ACCELERATED_DEBUG_ASSERT(condition) void(0)
#else
#define ACCELERATED_DEBUG_ASSERT(condition) ACCELERATED_ASSERT(condition)
#endif

namespace accelerated {

// A normalised real number stored in the integer T, with M = 2^bits - 1:
//   unsigned: raw v stands for v / M, covering [0, 1];
//   signed:   raw v stands for (2v + 1) / M, limited to [-1, 1] (zero is not exact).
// The byte layout is that of T.
template <class T>
struct FixedPoint {
  static_assert(std::is_integral<T>::value, "FixedPoint stores an integer");
  T value;

  static constexpr double scale() {
    return double(std::numeric_limits<typename std::make_unsigned<T>::type>::max());
  }

  float toFloat() const {
    if constexpr (std::is_signed<T>::value) {
      const double real = (2.0 * double(value) + 1.0) / scale();
      if (real < -1.0) return -1.0f;
      if (real > 1.0) return 1.0f;
      return float(real);
    }
    const double real = double(value) / scale();
    return real > 1.0 ? 1.0f : float(real);
  }

  // NaN stores 0; the rounding rules are the library's storage convention.
  static FixedPoint fromFloat(double x) {
    constexpr T maxValue = std::numeric_limits<T>::max();
    if constexpr (std::is_signed<T>::value) {
      if (x < -1.0) return FixedPoint{T(-maxValue)};
      if (x > 1.0) return FixedPoint{maxValue};
      if (!(x == x)) return FixedPoint{0};
      return FixedPoint{T(std::int64_t((x * scale() - 1.0) * 0.5 + 0.5))};
    }
    if (x < 0.0) return FixedPoint{0};
    if (x > 1.0) return FixedPoint{maxValue};
    if (!(x == x)) return FixedPoint{0};
    return FixedPoint{T(std::int64_t(x * scale() + 0.5))};
  }
};

template <class T>
inline bool operator==(FixedPoint<T> a, FixedPoint<T> b) {
  return a.value == b.value;
}
template <class T>
inline bool operator!=(FixedPoint<T> a, FixedPoint<T> b) {
  return a.value != b.value;
}

struct ImageTypeSpec {
  enum class DataType : std::int32_t {
    UINT8 = 0,
    INT8 = 1,
    UINT16 = 2,
    INT16 = 3,
    UINT32 = 4,
    INT32 = 5,
    FLOAT32 = 6,
    UFIXED8 = 7,
    FIXED8 = 8,
    UFIXED16 = 9,
    FIXED16 = 10,
    UFIXED32 = 11,
    FIXED32 = 12
  };

  // Only CPU (host memory) is created by this build; other values stand for memory
  // that host routines cannot touch.
  enum class StorageType : std::int32_t { CPU = 0 };

  int channels;
  DataType dataType;
  StorageType storageType;

  std::size_t bytesPerChannel() const;
  std::size_t bytesPerPixel() const { return bytesPerChannel() * std::size_t(channels); }

  static bool isIntegerType(DataType dataType);
  static bool isSigned(DataType dataType);
  static bool isFixedPoint(DataType dataType);
  static bool isFloat(DataType dataType) { return dataType == DataType::FLOAT32; }

  template <class T>
  static constexpr DataType getType();
  template <class T>
  bool isType() const {
    return dataType == getType<T>();
  }
  template <class T>
  void checkType() const;
};

namespace detail {
// Data type and the expression text of the failed type check, per element type.
template <class T>
struct ElementTraits;
#define ACCELERATED_ELEMENT_TRAITS(TYPE, SPELLING, DATA_TYPE)                               \
  template <>                                                                               \
  struct ElementTraits<TYPE> {                                                              \
    static constexpr ImageTypeSpec::DataType dataType = ImageTypeSpec::DataType::DATA_TYPE; \
    static constexpr const char *typeCheck = "isType<" SPELLING ">()";                      \
  }
ACCELERATED_ELEMENT_TRAITS(std::uint8_t, "std::uint8_t", UINT8);
ACCELERATED_ELEMENT_TRAITS(std::int8_t, "std::int8_t", INT8);
ACCELERATED_ELEMENT_TRAITS(std::uint16_t, "std::uint16_t", UINT16);
ACCELERATED_ELEMENT_TRAITS(std::int16_t, "std::int16_t", INT16);
ACCELERATED_ELEMENT_TRAITS(std::uint32_t, "std::uint32_t", UINT32);
ACCELERATED_ELEMENT_TRAITS(std::int32_t, "std::int32_t", INT32);
ACCELERATED_ELEMENT_TRAITS(float, "float", FLOAT32);
ACCELERATED_ELEMENT_TRAITS(FixedPoint<std::uint8_t>, "FixedPoint<std::uint8_t>", UFIXED8);
ACCELERATED_ELEMENT_TRAITS(FixedPoint<std::int8_t>, "FixedPoint<std::int8_t>", FIXED8);
ACCELERATED_ELEMENT_TRAITS(FixedPoint<std::uint16_t>, "FixedPoint<std::uint16_t>", UFIXED16);
ACCELERATED_ELEMENT_TRAITS(FixedPoint<std::int16_t>, "FixedPoint<std::int16_t>", FIXED16);
ACCELERATED_ELEMENT_TRAITS(FixedPoint<std::uint32_t>, "FixedPoint<std::uint32_t>", UFIXED32);
ACCELERATED_ELEMENT_TRAITS(FixedPoint<std::int32_t>, "FixedPoint<std::int32_t>", FIXED32);
#undef ACCELERATED_ELEMENT_TRAITS
}  // namespace detail

template <class T>
constexpr ImageTypeSpec::DataType ImageTypeSpec::getType() {
  return detail::ElementTraits<T>::dataType;
}

template <class T>
void ImageTypeSpec::checkType() const {
  if (!isType<T>())
    assert_fail(detail::ElementTraits<T>::typeCheck, __FILE__, __LINE__, __PRETTY_FUNCTION__);
}

// Compares channels, data type and storage type (never an image's size).
inline bool operator==(const ImageTypeSpec &a, const ImageTypeSpec &b) {
  return a.channels == b.channels && a.dataType == b.dataType && a.storageType == b.storageType;
}
inline bool operator!=(const ImageTypeSpec &a, const ImageTypeSpec &b) {
  return !(a == b);
}

// An abstract 2-D image with interleaved channels. Raw transfers use packed rows:
// scalar (x, y, c) is at index (y * width + x) * channels + c.
class Image : public ImageTypeSpec {
 public:
  enum class Border : std::int32_t { UNDEFINED = 0, ZERO = 1, WRAP = 2, MIRROR = 3, CLAMP = 4 };
  // UNDEFINED and NEAREST both pick the nearest source pixel; LINEAR is not implemented
  // by the host-memory back end.
  enum class Interpolation : std::int32_t { UNDEFINED = 0, NEAREST = 1, LINEAR = 2 };

  const int width;
  const int height;

  virtual ~Image();
  virtual Future readRaw(std::uint8_t *outputData) = 0;
  virtual Future writeRaw(const std::uint8_t *inputData) = 0;
  virtual std::unique_ptr<Image> createRegionReference(int x0, int y0, int regionWidth,
                                                       int regionHeight) = 0;

  std::size_t numberOfScalars() const {
    return std::size_t(channels) * std::size_t(width) * std::size_t(height);
  }

  template <class T>
  Future read(T *output) {
    ACCELERATED_ASSERT(isType<T>());
    return readRaw(reinterpret_cast<std::uint8_t *>(output));
  }
  template <class T>
  Future read(std::vector<T> &output) {
    output.resize(numberOfScalars());
    return read(output.data());
  }
  template <class T>
  Future write(const T *input) {
    ACCELERATED_ASSERT(isType<T>());
    return writeRaw(reinterpret_cast<const std::uint8_t *>(input));
  }
  template <class T>
  Future write(const std::vector<T> &input) {
    ACCELERATED_ASSERT(input.size() == numberOfScalars());
    return write(input.data());
  }

  class Factory {
   public:
    virtual ~Factory();
    virtual std::unique_ptr<Image> create(int width, int height, int channels,
                                          DataType dataType) = 0;
    virtual ImageTypeSpec getSpec(int channels, DataType dataType) = 0;

    // An image of this factory's back end with the model's size and type.
    std::unique_ptr<Image> createLike(const Image &image) {
      return create(image.width, image.height, image.channels, image.dataType);
    }
    template <class T, int N>
    std::unique_ptr<Image> create(int width, int height) {
      static_assert(N >= 1 && N <= 4, "images have 1 to 4 channels");
      return create(width, height, N, getType<T>());
    }
    template <class T, int N>
    ImageTypeSpec getSpec() {
      static_assert(N >= 1 && N <= 4, "images have 1 to 4 channels");
      return getSpec(N, getType<T>());
    }
  };

 protected:
  Image(int width, int height, const ImageTypeSpec &spec);
};

}  // namespace accelerated

#endif
