#ifndef ACCELERATED_CPU_IMAGE_HPP
#define ACCELERATED_CPU_IMAGE_HPP

#include <cstddef>
#include <cstdint>
#include <memory>

#include "../image.hpp"

namespace accelerated {
namespace cpu {

// Real-valued element conversions shared by Image::get<float>/set<float> and the typed
// operation loops, so that both paths store identical values.
namespace element {

// Truncation toward zero with the result clamped to the 64-bit range; NaN gives 0.
inline std::int64_t truncateToInt64(float value) {
  constexpr float limit = 9223372036854775808.0f;  // 2^63
  if (!(value == value)) return 0;
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value < -limit) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(value);
}

template <class T>
inline float toFloat(T value) {
  return float(value);
}
template <class T>
inline float toFloat(FixedPoint<T> value) {
  return value.toFloat();
}

// Integer channels keep the low bits of the truncated value: 300 stored as UINT8 is 44.
template <class T>
inline T fromFloat(float value) {
  static_assert(std::is_integral<T>::value, "integer element");
  return T(std::uint64_t(truncateToInt64(value)));
}
template <>
inline float fromFloat<float>(float value) {
  return value;
}
template <>
inline FixedPoint<std::uint8_t> fromFloat<FixedPoint<std::uint8_t>>(float value) {
  return FixedPoint<std::uint8_t>::fromFloat(value);
}
template <>
inline FixedPoint<std::int8_t> fromFloat<FixedPoint<std::int8_t>>(float value) {
  return FixedPoint<std::int8_t>::fromFloat(value);
}
template <>
inline FixedPoint<std::uint16_t> fromFloat<FixedPoint<std::uint16_t>>(float value) {
  return FixedPoint<std::uint16_t>::fromFloat(value);
}
template <>
inline FixedPoint<std::int16_t> fromFloat<FixedPoint<std::int16_t>>(float value) {
  return FixedPoint<std::int16_t>::fromFloat(value);
}
template <>
inline FixedPoint<std::uint32_t> fromFloat<FixedPoint<std::uint32_t>>(float value) {
  return FixedPoint<std::uint32_t>::fromFloat(value);
}
template <>
inline FixedPoint<std::int32_t> fromFloat<FixedPoint<std::int32_t>>(float value) {
  return FixedPoint<std::int32_t>::fromFloat(value);
}

}  // namespace element

// An image in host memory, owned or borrowed. Pixel (x, y) starts at scalar index
// (y * rowWidth + x) * channels; rowWidth >= width.
class Image : public accelerated::Image {
 public:
  static ImageTypeSpec getSpec(int channels, DataType dataType) {
    return ImageTypeSpec{channels, dataType, StorageType::CPU};
  }
  // Makes zero-filled images with packed rows.
  static std::unique_ptr<accelerated::Image::Factory> createFactory();
  // References over caller memory, which must stay alive and unmoved while they exist.
  static std::unique_ptr<Image> createReference(int width, int height, int channels,
                                                DataType dataType, std::uint8_t *data);
  static std::unique_ptr<Image> createReference(int width, int height, int channels,
                                                DataType dataType, std::uint8_t *data,
                                                std::size_t rowWidthPixels);
  static Image &castFrom(accelerated::Image &image);
  static const Image &castFrom(const accelerated::Image &image);

  std::uint8_t *getDataRaw() { return data; }
  const std::uint8_t *getDataRaw() const { return data; }
  std::size_t bytesPerRow() const { return rowWidth * bytesPerPixel(); }
  bool isContiguous() const { return rowWidth == std::size_t(width); }

  // Whole-image transfers need packed rows; the returned futures are already resolved.
  Future readRaw(std::uint8_t *outputData) final;
  Future writeRaw(const std::uint8_t *inputData) final;
  Future copyFrom(accelerated::Image &other);
  Future copyTo(accelerated::Image &other) const;

  // Typed element access; T must be the element type (float reads and writes any type
  // through its real value). Coordinates are checked in debug builds only.
  template <class T>
  T get(int x, int y, int channel) const {
    checkType<T>();
    return reinterpret_cast<const T *>(data)[elementIndex(x, y, channel)];
  }
  template <class T>
  void set(int x, int y, int channel, T value) {
    checkType<T>();
    reinterpret_cast<T *>(data)[elementIndex(x, y, channel)] = value;
  }

  // Maps (x, y) into the image by the border rule; true when the sample lies inside
  // afterwards. UNDEFINED and ZERO leave the coordinates as they are.
  bool applyBorder(int &x, int &y, Border border) const;

  std::uint8_t *data = nullptr;
  std::size_t rowWidth;

 protected:
  Image(int width, int height, int channels, DataType dataType);

 private:
  std::size_t elementIndex(int x, int y, int channel) const {
    ACCELERATED_DEBUG_ASSERT(x >= 0 && x < width && y >= 0 && y < height);
    ACCELERATED_DEBUG_ASSERT(channel >= 0 && channel < channels);
    return (std::size_t(y) * rowWidth + std::size_t(x)) * std::size_t(channels) +
           std::size_t(channel);
  }
  template <class T>
  float getAs(int x, int y, int channel) const {
    return element::toFloat(reinterpret_cast<const T *>(data)[elementIndex(x, y, channel)]);
  }
  template <class T>
  void setAs(int x, int y, int channel, float value) {
    reinterpret_cast<T *>(data)[elementIndex(x, y, channel)] = element::fromFloat<T>(value);
  }
};

template <>
inline float Image::get<float>(int x, int y, int channel) const {
  switch (dataType) {
    case DataType::UINT8:
      return getAs<std::uint8_t>(x, y, channel);
    case DataType::INT8:
      return getAs<std::int8_t>(x, y, channel);
    case DataType::UINT16:
      return getAs<std::uint16_t>(x, y, channel);
    case DataType::INT16:
      return getAs<std::int16_t>(x, y, channel);
    case DataType::UINT32:
      return getAs<std::uint32_t>(x, y, channel);
    case DataType::INT32:
      return getAs<std::int32_t>(x, y, channel);
    case DataType::FLOAT32:
      return getAs<float>(x, y, channel);
    case DataType::UFIXED8:
      return getAs<FixedPoint<std::uint8_t>>(x, y, channel);
    case DataType::FIXED8:
      return getAs<FixedPoint<std::int8_t>>(x, y, channel);
    case DataType::UFIXED16:
      return getAs<FixedPoint<std::uint16_t>>(x, y, channel);
    case DataType::FIXED16:
      return getAs<FixedPoint<std::int16_t>>(x, y, channel);
    case DataType::UFIXED32:
      return getAs<FixedPoint<std::uint32_t>>(x, y, channel);
    case DataType::FIXED32:
      return getAs<FixedPoint<std::int32_t>>(x, y, channel);
  }
  return 0.0f;
}

template <>
inline void Image::set<float>(int x, int y, int channel, float value) {
  switch (dataType) {
    case DataType::UINT8:
      return setAs<std::uint8_t>(x, y, channel, value);
    case DataType::INT8:
      return setAs<std::int8_t>(x, y, channel, value);
    case DataType::UINT16:
      return setAs<std::uint16_t>(x, y, channel, value);
    case DataType::INT16:
      return setAs<std::int16_t>(x, y, channel, value);
    case DataType::UINT32:
      return setAs<std::uint32_t>(x, y, channel, value);
    case DataType::INT32:
      return setAs<std::int32_t>(x, y, channel, value);
    case DataType::FLOAT32:
      return setAs<float>(x, y, channel, value);
    case DataType::UFIXED8:
      return setAs<FixedPoint<std::uint8_t>>(x, y, channel, value);
    case DataType::FIXED8:
      return setAs<FixedPoint<std::int8_t>>(x, y, channel, value);
    case DataType::UFIXED16:
      return setAs<FixedPoint<std::uint16_t>>(x, y, channel, value);
    case DataType::FIXED16:
      return setAs<FixedPoint<std::int16_t>>(x, y, channel, value);
    case DataType::UFIXED32:
      return setAs<FixedPoint<std::uint32_t>>(x, y, channel, value);
    case DataType::FIXED32:
      return setAs<FixedPoint<std::int32_t>>(x, y, channel, value);
  }
}

}  // namespace cpu
}  // namespace accelerated

#endif
