/*
 * Builds the CPU versions of fill, swizzle, rescale, convolution and the affine operations as
 * callable functions. The factory checks the storage type of the specs, picks an implementation,
 * and wraps its body together with the processor; the body then checks the actual images each time
 * it runs. When input and output share an element type, swizzles and one-input affine combinations
 * resolve that type once and walk typed rows. The other operations visit each output element and
 * convert through float, which handles mixed types at the cost of a type switch per access. Bodies
 * capture their specs by value, so they do not depend on the arguments they were built from.
 */
#include "operations.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "../function.hpp"
#include "util/cpu_clones.hpp"

namespace accelerated {
namespace cpu {
namespace operations {
namespace {

namespace ops = accelerated::operations;
using FillSpec = ops::fill::Spec;
using SwizzleSpec = ops::swizzle::Spec;
using RescaleSpec = ops::rescale::Spec;
using FixedConvolution2DSpec = ops::fixedConvolution2D::Spec;
using ChannelwiseAffineSpec = ops::channelwiseAffine::Spec;
using PixelwiseAffineCombinationSpec = ops::pixelwiseAffineCombination::Spec;
using DataType = ImageTypeSpec::DataType;

void checkSpec(const ImageTypeSpec &spec) {
  ACCELERATED_ASSERT(spec.storageType == ImageTypeSpec::StorageType::CPU);
}

// Passes a type as an ordinary argument, so that a generic lambda can recover it with
// decltype(tag)::type without needing a value of that type.
template <class T>
struct TypeTag {
  using type = T;
};

// Calls visitor(TypeTag<T>) with the element type T of the data type.
template <class Visitor>
auto visitDataType(DataType dataType, Visitor &&visitor) {
  // The return type is deduced from all these branches, so the visitor must return the same type
  // for every element type. The callers here return Unary, which hides the typed lambda inside.
  switch (dataType) {
    case DataType::UINT8:
      return visitor(TypeTag<std::uint8_t>());
    case DataType::INT8:
      return visitor(TypeTag<std::int8_t>());
    case DataType::UINT16:
      return visitor(TypeTag<std::uint16_t>());
    case DataType::INT16:
      return visitor(TypeTag<std::int16_t>());
    case DataType::UINT32:
      return visitor(TypeTag<std::uint32_t>());
    case DataType::INT32:
      return visitor(TypeTag<std::int32_t>());
    case DataType::FLOAT32:
      return visitor(TypeTag<float>());
    case DataType::UFIXED8:
      return visitor(TypeTag<FixedPoint<std::uint8_t>>());
    case DataType::FIXED8:
      return visitor(TypeTag<FixedPoint<std::int8_t>>());
    case DataType::UFIXED16:
      return visitor(TypeTag<FixedPoint<std::uint16_t>>());
    case DataType::FIXED16:
      return visitor(TypeTag<FixedPoint<std::int16_t>>());
    case DataType::UFIXED32:
      return visitor(TypeTag<FixedPoint<std::uint32_t>>());
    case DataType::FIXED32:
      return visitor(TypeTag<FixedPoint<std::int32_t>>());
  }
  ACCELERATED_ASSERT(false && "invalid data type");
  return visitor(TypeTag<std::uint8_t>());
}

// Inputs read at the output's coordinates must cover the output.
bool sameSize(const Image &a, const Image &b) {
  return a.width == b.width && a.height == b.height;
}

// Float to int without undefined behaviour: NaN and far-away values end up outside any
// image, where the border rule decides.
int toCoordinate(double value) {
  constexpr double limit = 1 << 30;
  // The negated comparison is what catches NaN: every comparison with NaN is false, so it lands
  // here and becomes -2^30. Writing value <= -limit instead would let NaN reach the cast.
  if (!(value > -limit)) return -int(limit);
  if (value > limit) return int(limit);
  return int(value);
}

double interpolateFloat(Image &image, double x, double y, int channel, Image::Interpolation i,
                        Image::Border border) {
  // Sampling is nearest-neighbour, and an undefined interpolation is accepted as meaning the same.
  // Other modes stop here.
  ACCELERATED_ASSERT(i == Image::Interpolation::NEAREST || i == Image::Interpolation::UNDEFINED);
  // Adding one half before the truncation picks the nearest pixel: 2.6 becomes 3.1 and then 3,
  // while 2.4 becomes 2.9 and then 2.
  int ix = toCoordinate(x + 0.5);
  int iy = toCoordinate(y + 0.5);
  // A sample that the border rule leaves outside counts as zero, and the pixel read is skipped
  // because its index would be out of range.
  if (!image.applyBorder(ix, iy, border)) return 0.0;
  return image.get<float>(ix, iy, channel);
}

namespace impl {

// Typed walk over two images of one element type, row by row; the row function gets the
// first element of each row and the width. Rows step by each image's own row width, so
// region references and OpenCV ROIs touch only their own pixels.
template <class T, class RowFunction>
void forEachRowFast(Image &in, Image &out, const ImageTypeSpec &inSpec,
                    const ImageTypeSpec &outSpec, RowFunction &&rowFunction) {
  // The row function receives a single width and both images share one row counter, so equal sizes
  // are what keep the walk inside both buffers.
  ACCELERATED_ASSERT(in.width == out.width && in.height == out.height);
  ACCELERATED_ASSERT(in == inSpec);
  ACCELERATED_ASSERT(out == outSpec);
  in.checkType<T>();
  out.checkType<T>();
  const T *inData = reinterpret_cast<const T *>(in.getDataRaw());
  T *outData = reinterpret_cast<T *>(out.getDataRaw());
  // Strides count elements, not bytes, since they are added to typed pointers. A row width of 10
  // pixels with 3 channels gives a stride of 30, even if the image itself is only 6 pixels wide.
  const std::size_t inRowStride = in.rowWidth * std::size_t(inSpec.channels);
  const std::size_t outRowStride = out.rowWidth * std::size_t(outSpec.channels);
  for (int y = 0; y < in.height; ++y) {
    rowFunction(inData + std::size_t(y) * inRowStride, outData + std::size_t(y) * outRowStride,
                in.width);
  }
}

// The pixel function is called once per pixel with the first input and output element;
// the pointers step by the channel counts. It is a template, not a std::function, so that
// it is inlined into the loop.
template <class T, class PixelFunction>
void forEachPixelFast(Image &in, Image &out, const ImageTypeSpec &inSpec,
                      const ImageTypeSpec &outSpec, PixelFunction &&pixelFunction) {
  const std::size_t inStep = std::size_t(inSpec.channels);
  const std::size_t outStep = std::size_t(outSpec.channels);
  forEachRowFast<T>(in, out, inSpec, outSpec, [&](const T *inRow, T *outRow, int width) {
    for (int x = 0; x < width; ++x) pixelFunction(inRow + x * inStep, outRow + x * outStep);
  });
}

// Every element of the image, rows, then columns, then channels.
template <class ElementFunction>
void forEachPixel(Image &image, ElementFunction &&function) {
  // The callback gets coordinates instead of pointers, so the walk needs no element type and the
  // callback may read other images of any type at the same position.
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < image.channels; ++c) function(image, x, y, c);
}

// The constant c written into an element of type T: integer types keep its low bits,
// fixed-point types take c as a real number.
template <class T>
T swizzleConstant(int c) {
  if constexpr (std::is_integral<T>::value || std::is_floating_point<T>::value) {
    // For UINT8 the constant 300 becomes 44 and -1 becomes 255.
    return static_cast<T>(c);
  } else {
    return T::fromFloat(double(c));
  }
}

void checkSwizzleChannels(const SwizzleSpec &spec, const ImageTypeSpec &inSpec) {
  // Channel -1 stands for a constant; any other entry must name an existing input channel, because
  // the pixel loops index with it unchecked.
  for (int channel : spec.channelList)
    ACCELERATED_ASSERT(channel == -1 || (channel >= 0 && channel < inSpec.channels));
}

template <class T>
Unary swizzle(const SwizzleSpec &spec, const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec) {
  ACCELERATED_ASSERT(int(spec.channelList.size()) == outSpec.channels);
  checkSwizzleChannels(spec, inSpec);
  std::vector<T> constants(spec.channelList.size());
  // Identity needs equal channel counts as well as matching indices. The list {0, 1} on a
  // three-channel input keeps its order but drops a channel, so whole rows cannot be copied.
  bool identity = inSpec.channels == outSpec.channels;
  for (std::size_t i = 0; i < spec.channelList.size(); ++i) {
    const int channel = spec.channelList[i];
    // Constants are indexed by output channel, not by how many constants came before. The list {0,
    // 1, -1} therefore needs three constants, of which only the last is used.
    ACCELERATED_ASSERT(channel != -1 || i < spec.constants.size());
    // Constants are converted to the element type while the function is built, so the pixel loop
    // only copies elements.
    if (channel == -1) constants[i] = swizzleConstant<T>(spec.constants[i]);
    identity = identity && channel == int(i);
  }
  const SwizzleSpec specCopy = spec;
  return [specCopy, constants, identity, inSpec, outSpec](Image &input, Image &output) {
    if (identity) {
      // A same-type copy: whole rows at once (memmove: input and output may be one image).
      forEachRowFast<T>(input, output, inSpec, outSpec, [&](const T *inRow, T *outRow, int width) {
        std::memmove(outRow, inRow, sizeof(T) * std::size_t(width) * std::size_t(outSpec.channels));
      });
      return;
    }
    const int count = int(specCopy.channelList.size());
    const int *channelList = specCopy.channelList.data();
    const T *constantValues = constants.data();
    forEachPixelFast<T>(input, output, inSpec, outSpec, [&](const T *in, T *out) {
      for (int i = 0; i < count; ++i) {
        const int channel = channelList[i];
        out[i] = channel == -1 ? constantValues[i] : in[channel];
      }
    });
  };
}

// Used when the element types differ. Values travel as real numbers in float, so UINT8 128 becomes
// 128.0 in a float image, and 32-bit integers beyond 2^24 can lose their low digits: 16777217
// arrives as 16777216.
Unary swizzleGeneric(const SwizzleSpec &spec, const ImageTypeSpec &inSpec,
                     const ImageTypeSpec &outSpec) {
  ACCELERATED_ASSERT(int(spec.channelList.size()) == outSpec.channels);
  checkSwizzleChannels(spec, inSpec);
  return [spec, inSpec, outSpec](Image &input, Image &output) {
    ACCELERATED_ASSERT(input == inSpec);
    ACCELERATED_ASSERT(output == outSpec);
    ACCELERATED_ASSERT(sameSize(input, output));
    forEachPixel(output, [&](Image &out, int x, int y, int c) {
      const int channel = spec.channelList.at(c);
      if (channel == -1) {
        out.set<float>(x, y, c, float(spec.constants.at(c)));
      } else {
        out.set<float>(x, y, c, input.get<float>(x, y, channel));
      }
    });
  };
}

// Coefficients of the one-input affine path, converted to float once and padded to a
// dense outChannels x inChannels matrix (missing entries are 0).
struct AffineCoefficients {
  int inChannels;
  int outChannels;
  std::vector<float> offsets;
  std::vector<float> weights;  // row-major
};

AffineCoefficients makeAffineCoefficients(const PixelwiseAffineCombinationSpec &spec,
                                          const ImageTypeSpec &inSpec,
                                          const ImageTypeSpec &outSpec) {
  AffineCoefficients coefficients;
  coefficients.inChannels = inSpec.channels;
  coefficients.outChannels = outSpec.channels;
  // Only the first matrix is read, which is why the caller asserts that there is exactly one.
  const auto &matrix = spec.linear.front();
  for (int c = 0; c < outSpec.channels; ++c) {
    coefficients.offsets.push_back(std::size_t(c) < spec.bias.size() ? float(spec.bias[c]) : 0.f);
    for (int k = 0; k < inSpec.channels; ++k) {
      // A short row or a short matrix is allowed. Three weights on a four-channel input give the
      // fourth channel weight 0, so it has no influence on the result.
      const bool present = std::size_t(c) < matrix.size() && std::size_t(k) < matrix[c].size();
      coefficients.weights.push_back(present ? float(matrix[c][k]) : 0.f);
    }
  }
  return coefficients;
}

// Largest magnitude of the real value of an element of type T.
template <class T>
double largestMagnitude() {
  if constexpr (std::is_integral<T>::value) {
    // The two ends differ for signed types: INT8 reaches -128 but only 127, so the bound must use
    // 128.
    return std::max(std::fabs(double(std::numeric_limits<T>::min())),
                    double(std::numeric_limits<T>::max()));
  } else {
    return 1.0;  // float elements never take the integer conversion; fixed point is in [-1, 1]
  }
}

// Whether every result of one output channel stays inside the 32-bit range for any input
// of type T, so that plain 32-bit truncation gives the same element as the general rule.
template <class T>
bool resultsFitInt32(const float *weights, int n, float offset) {
  // The bound adds the offset and each weight at the largest possible input. UINT8 weights 0.299,
  // 0.587 and 0.114 give about 255, which fits; UINT32 with weight 1 gives about 4.29e9, which
  // does not. A NaN or infinite coefficient makes the final comparison false and so selects the
  // general conversion.
  double bound = std::fabs(double(offset));
  for (int k = 0; k < n; ++k) bound += std::fabs(double(weights[k])) * largestMagnitude<T>();
  return bound < 0.99 * 2147483648.0;  // the margin covers single-precision rounding
}

template <class T>
struct Int32Conversion {
  // Converting a float outside the int32 range is undefined, so this may be used only after
  // resultsFitInt32 has agreed. Going through uint32 keeps the low bits for narrow types: -3.7
  // truncates to -3, which is stored as 253 in UINT8.
  T operator()(float value) const { return T(std::uint32_t(std::int32_t(value))); }
};
template <class T>
struct GeneralConversion {
  // Clamps to 64 bits and maps NaN to 0 for integer types, and also serves float and fixed-point
  // elements, for which the 32-bit shortcut is not offered.
  T operator()(float value) const { return element::fromFloat<T>(value); }
};

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Shifting a loaded word right by 8 * k yields channel k only when the first byte in memory is the
// lowest one. Where the byte order is big-endian or not announced by these macros, the per-element
// path is taken.
constexpr bool kLoadBytePixelsAsWords = true;
#else
constexpr bool kLoadBytePixelsAsWords = false;
#endif

// The real value of the one-byte element held in the low byte of a word; integer types
// go through int, which vectorises without widening steps.
template <class T>
float byteElementValue(std::uint32_t word) {
  const auto byte = std::uint8_t(word & 0xFF);
  if constexpr (std::is_same<T, std::uint8_t>::value) {
    return float(std::int32_t(byte));
  } else if constexpr (std::is_same<T, std::int8_t>::value) {
    return float(std::int32_t(std::int8_t(byte)));
  } else {
    // The byte is the stored representation of a fixed-point element, not its real value, so it is
    // put back into the type's raw field before toFloat interprets it.
    return element::toFloat(T{static_cast<decltype(T::value)>(byte)});
  }
}

// One output channel from N input channels in single precision, with N a compile-time
// constant: a row of the grey conversions, written so that the loop vectorises. The
// weights come by value: stores through the output pointer cannot alias them.
template <class T, int N, class Conversion>
QUILVANE_AVX2_CLONES void affineRowToOneChannel(const T *inRow, T *outRow, int width,
                                                const std::array<float, N> w, const float b) {
  const Conversion convert;
  for (int x = 0; x < width; ++x) {
    float acc = b;
    // The word path needs exactly four one-byte channels, so that one 32-bit load covers one pixel
    // and never reads past the end of the row.
    if constexpr (kLoadBytePixelsAsWords && sizeof(T) == 1 && N == 4) {
      // One 32-bit load per pixel vectorises far better than four strided byte loads.
      std::uint32_t word;
      // memcpy makes the load valid for rows at any byte address and avoids reading T objects
      // through an unrelated pointer type.
      std::memcpy(&word, inRow + x * N, sizeof(word));
#pragma GCC unroll 4
      for (int k = 0; k < N; ++k) acc += byteElementValue<T>(word >> (8 * k)) * w[k];
    } else {
      const T *in = inRow + x * N;
#pragma GCC unroll 4
      // Terms are added in the same channel order as in the word path, starting from the offset,
      // so both paths follow the same sequence of float operations.
      for (int k = 0; k < N; ++k) acc += element::toFloat(in[k]) * w[k];
    }
    outRow[x] = convert(acc);
  }
}

template <class T, int N, class Conversion>
void affineRowsToOneChannel(Image &input, Image &output, const ImageTypeSpec &inSpec,
                            const ImageTypeSpec &outSpec, const std::array<float, N> &weights,
                            float offset) {
  forEachRowFast<T>(input, output, inSpec, outSpec, [&](const T *inRow, T *outRow, int width) {
    affineRowToOneChannel<T, N, Conversion>(inRow, outRow, width, weights, offset);
  });
}

template <class T, int N>
void affinePixelsToOneChannel(Image &input, Image &output, const ImageTypeSpec &inSpec,
                              const ImageTypeSpec &outSpec, const AffineCoefficients &co) {
  std::array<float, N> weights;
  // With a single output channel the dense matrix is one row, so its first N entries are all the
  // weights. N must equal the input channel count.
  for (int k = 0; k < N; ++k) weights[k] = co.weights[k];
  const float offset = co.offsets[0];
  if constexpr (std::is_integral<T>::value) {
    // The conversion is chosen once per call, which keeps the range test out of the pixel loop.
    // Both choices store the same element whenever the bound holds.
    if (resultsFitInt32<T>(weights.data(), N, offset)) {
      return affineRowsToOneChannel<T, N, Int32Conversion<T>>(input, output, inSpec, outSpec,
                                                              weights, offset);
    }
  }
  affineRowsToOneChannel<T, N, GeneralConversion<T>>(input, output, inSpec, outSpec, weights,
                                                     offset);
}

template <class T>
Unary pixelwiseAffineUnary(const PixelwiseAffineCombinationSpec &spec, const ImageTypeSpec &inSpec,
                           const ImageTypeSpec &outSpec) {
  ACCELERATED_ASSERT(int(spec.linear.size()) == 1);
  // Padding and float conversion happen once, while the function is built; the lambda below owns
  // its copy of the result.
  const AffineCoefficients co = makeAffineCoefficients(spec, inSpec, outSpec);
  return [co, inSpec, outSpec](Image &input, Image &output) {
    if (co.outChannels == 1) {
      // Turns the run-time channel count into a template argument for one to four inputs. Larger
      // counts, and outputs with several channels, fall through to the general loop below.
      switch (co.inChannels) {
        case 1:
          return affinePixelsToOneChannel<T, 1>(input, output, inSpec, outSpec, co);
        case 2:
          return affinePixelsToOneChannel<T, 2>(input, output, inSpec, outSpec, co);
        case 3:
          return affinePixelsToOneChannel<T, 3>(input, output, inSpec, outSpec, co);
        case 4:
          return affinePixelsToOneChannel<T, 4>(input, output, inSpec, outSpec, co);
        default:
          break;
      }
    }
    const int nIn = co.inChannels;
    const int nOut = co.outChannels;
    const float *weights = co.weights.data();
    const float *offsets = co.offsets.data();
    forEachPixelFast<T>(input, output, inSpec, outSpec, [&](const T *in, T *out) {
      for (int c = 0; c < nOut; ++c) {
        float acc = offsets[c];
        // The matrix is stored row by row: with three inputs, output 1 and input 2 use weight 1 *
        // 3 + 2 = 5.
        for (int k = 0; k < nIn; ++k) acc += element::toFloat(in[k]) * weights[c * nIn + k];
        out[c] = element::fromFloat<T>(acc);
      }
    });
  };
}

NAry pixelwiseAffineCombination(const PixelwiseAffineCombinationSpec &spec,
                                const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec) {
  return [spec, inSpec, outSpec](Image **inputs, int nInputs, Image &output) {
    // Handles several inputs, or a single one whose element type differs from the output. All
    // inputs share one spec and must match the output's size, as they are read at the output's
    // coordinates.
    ACCELERATED_ASSERT(int(spec.linear.size()) == nInputs);
    ACCELERATED_ASSERT(output == outSpec);
    for (int i = 0; i < nInputs; ++i) {
      ACCELERATED_ASSERT(*inputs[i] == inSpec);
      ACCELERATED_ASSERT(sameSize(*inputs[i], output));
    }
    forEachPixel(output, [&](Image &out, int x, int y, int c) {
      // An empty bias means zero for all channels; a non-empty one must have an entry for each
      // output channel, since at() throws otherwise.
      float sum = spec.bias.empty() ? 0.f : float(spec.bias.at(c));
      for (int i = 0; i < nInputs; ++i) {
        const Image &input = *inputs[i];
        const std::vector<double> &matRow = spec.linear.at(i).at(c);
        // Matrix rows must match the channel count exactly here, whereas the one-input typed path
        // pads short rows with zeros.
        ACCELERATED_ASSERT(int(matRow.size()) == input.channels);
        for (int k = 0; k < input.channels; ++k) {
          // Each product and addition is done in double, but the running sum is rounded back to
          // float after every term.
          sum = float(double(sum) + double(input.get<float>(x, y, k)) * matRow[k]);
        }
      }
      out.set<float>(x, y, c, sum);
    });
  };
}

Nullary fill(const FillSpec &spec, const ImageTypeSpec &outSpec) {
  ACCELERATED_ASSERT(int(spec.value.size()) == outSpec.channels);
  return [spec, outSpec](Image &output) {
    ACCELERATED_ASSERT(output == outSpec);
    forEachPixel(output, [&](Image &out, int x, int y, int c) {
      // The fill value is a real number, converted by the output's type: 0.5 is kept in a float
      // image but truncates to 0 in UINT8.
      out.set<float>(x, y, c, float(spec.value[c]));
    });
  };
}

Unary rescale(const RescaleSpec &spec, const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec) {
  return [spec, inSpec, outSpec](Image &input, Image &output) {
    ACCELERATED_ASSERT(output.channels == input.channels);
    ACCELERATED_ASSERT(input == inSpec);
    ACCELERATED_ASSERT(output == outSpec);
    forEachPixel(output, [&](Image &out, int x, int y, int c) {
      // Positions are normalised by the output size and scaled back by the input size, so the
      // spec's scale and translation are fractions of an image. From 8 input columns to 4 output
      // columns, with scale 1 and no translation, x = 1 gives 0.25 and samples column 2.
      const float u = float(x) / float(out.width);
      const float v = float(y) / float(out.height);
      const float sx = float((u * spec.xScale + spec.xTranslate) * input.width);
      const float sy = float((v * spec.yScale + spec.yTranslate) * input.height);
      const double sample = interpolateFloat(input, sx, sy, c, spec.interpolation, spec.border);
      out.set<float>(x, y, c, float(sample));
    });
  };
}

Unary channelwiseAffine(const ChannelwiseAffineSpec &spec, const ImageTypeSpec &inSpec,
                        const ImageTypeSpec &outSpec) {
  return [spec, inSpec, outSpec](Image &input, Image &output) {
    ACCELERATED_ASSERT(output.channels == input.channels);
    ACCELERATED_ASSERT(input == inSpec);
    ACCELERATED_ASSERT(output == outSpec);
    ACCELERATED_ASSERT(sameSize(input, output));
    forEachPixel(output, [&](Image &out, int x, int y, int c) {
      const double value = input.get<float>(x, y, c);
      // One scale and one bias apply to every channel. Integer outputs keep the low bits instead
      // of saturating: 200 with scale 2 and bias 0 gives 400, stored as 144 in UINT8.
      out.set<float>(x, y, c, float(value * spec.scale + spec.bias));
    });
  };
}

Unary fixedConvolution2D(const FixedConvolution2DSpec &spec, const ImageTypeSpec &inSpec,
                         const ImageTypeSpec &outSpec) {
  ACCELERATED_ASSERT(!spec.kernel.empty());
  // Output channel c reads input channel c.
  ACCELERATED_ASSERT(outSpec.channels <= inSpec.channels);
  return [spec, inSpec, outSpec](Image &input, Image &output) {
    ACCELERATED_ASSERT(input == inSpec);
    ACCELERATED_ASSERT(output == outSpec);
    // Shifts the kernel so that its middle lies on the output position. A width of 3 starts at -1
    // and covers -1, 0, 1; a width of 4 starts at -2 and covers -2 to 1. The first row's width
    // sets this start for all rows.
    const int x0 = spec.xOffset - int(spec.kernel.front().size()) / 2;
    const int y0 = spec.yOffset - int(spec.kernel.size()) / 2;
    forEachPixel(output, [&](Image &out, int x, int y, int c) {
      float sum = float(spec.bias);
      for (std::size_t i = 0; i < spec.kernel.size(); ++i) {
        const std::vector<double> &row = spec.kernel[i];
        for (std::size_t j = 0; j < row.size(); ++j) {
          // With stride 2, a kernel width of 3 and no offset, output x = 3 reads columns 5, 6 and
          // 7. The kernel is applied unflipped. Both coordinates are computed afresh for each tap
          // because applyBorder overwrites them.
          int xi = x * spec.xStride + int(j) + x0;
          int yi = y * spec.yStride + int(i) + y0;
          const float s =
              input.applyBorder(xi, yi, spec.border) ? input.get<float>(xi, yi, c) : 0.f;
          sum = float(double(sum) + double(s) * row[j]);
        }
      }
      out.set<float>(x, y, c, sum);
    });
  };
}

}  // namespace impl

class CpuFactory : public Factory {
 public:
  // Only a reference is kept, so the processor must outlive the factory. The using declaration
  // below keeps the inherited create overloads visible, which the overrides would otherwise hide.
  explicit CpuFactory(Processor &processor) : processor(processor) {}

  using StandardFactory::create;

  ops::Function create(const FillSpec &spec, const ImageTypeSpec &outSpec) final {
    checkSpec(outSpec);
    return wrap(ops::sync::convert<Image>(impl::fill(spec, outSpec)));
  }

  ops::Function create(const SwizzleSpec &spec, const ImageTypeSpec &inSpec,
                       const ImageTypeSpec &outSpec) final {
    checkSpec(inSpec);
    checkSpec(outSpec);
    Unary body;
    // The typed version needs a single element type for both images; with different types the
    // elements must be converted through float.
    if (inSpec.dataType == outSpec.dataType) {
      body = visitDataType(inSpec.dataType, [&](auto tag) {
        return impl::swizzle<typename decltype(tag)::type>(spec, inSpec, outSpec);
      });
    } else {
      body = impl::swizzleGeneric(spec, inSpec, outSpec);
    }
    return wrap(ops::sync::convert<Image>(body));
  }

  ops::Function create(const RescaleSpec &spec, const ImageTypeSpec &inSpec,
                       const ImageTypeSpec &outSpec) final {
    checkSpec(inSpec);
    checkSpec(outSpec);
    return wrap(ops::sync::convert<Image>(impl::rescale(spec, inSpec, outSpec)));
  }

  ops::Function create(const FixedConvolution2DSpec &spec, const ImageTypeSpec &inSpec,
                       const ImageTypeSpec &outSpec) final {
    checkSpec(inSpec);
    checkSpec(outSpec);
    return wrap(ops::sync::convert<Image>(impl::fixedConvolution2D(spec, inSpec, outSpec)));
  }

  ops::Function create(const PixelwiseAffineCombinationSpec &spec, const ImageTypeSpec &inSpec,
                       const ImageTypeSpec &outSpec) final {
    checkSpec(inSpec);
    checkSpec(outSpec);
    // One matrix means one input, and equal element types allow the typed rows. Anything else goes
    // to the general version, which already takes an input array and so needs no convert step.
    if (spec.linear.size() == 1 && inSpec.dataType == outSpec.dataType) {
      const Unary body = visitDataType(inSpec.dataType, [&](auto tag) {
        return impl::pixelwiseAffineUnary<typename decltype(tag)::type>(spec, inSpec, outSpec);
      });
      return wrap(ops::sync::convert<Image>(body));
    }
    return wrap(impl::pixelwiseAffineCombination(spec, inSpec, outSpec));
  }

  ops::Function create(const ChannelwiseAffineSpec &spec, const ImageTypeSpec &inSpec,
                       const ImageTypeSpec &outSpec) final {
    checkSpec(inSpec);
    checkSpec(outSpec);
    return wrap(ops::sync::convert<Image>(impl::channelwiseAffine(spec, inSpec, outSpec)));
  }

  // Accepts a ready-made body, with no spec to check at this point, and gives it the same wrapping
  // as the built-in operations.
  ops::Function wrapNAry(const NAry &body) final { return wrap(body); }

 private:
  // Single place where a body is tied to the processor; unary and nullary bodies are first adapted
  // to the input-array form by convert.
  ops::Function wrap(const NAry &body) { return ops::sync::wrap<Image>(body, processor); }

  Processor &processor;
};

}  // namespace

std::unique_ptr<Factory> createFactory(Processor &processor) {
  return std::make_unique<CpuFactory>(processor);
}

}  // namespace operations
}  // namespace cpu
}  // namespace accelerated
