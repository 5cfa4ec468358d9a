#include "tracker/features/lucas_kanade_flow.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "util/logging.hpp"

// OpenCV's arithmetic is reproduced with the 128-bit vectors of every x86-64 processor. GCC
// and Clang add a 256-bit version for processors with AVX2, chosen at run time; the binary
// needs no global instruction-set flags.
#if defined(__x86_64__)
#include <emmintrin.h>
#define QUILVANE_LUCAS_KANADE_VECTORS 1
#else
#define QUILVANE_LUCAS_KANADE_VECTORS 0
#endif
#if QUILVANE_LUCAS_KANADE_VECTORS && defined(__GNUC__)
#include <immintrin.h>
#define QUILVANE_LUCAS_KANADE_AVX2 1
#else
#define QUILVANE_LUCAS_KANADE_AVX2 0
#endif

namespace tracker {
namespace {

// The flow runs on pyramids of 8-bit images with 16-bit derivative pairs (x, y).
constexpr int IMAGE_TYPE = CV_8UC1;
constexpr int GRADIENT_TYPE = CV_16SC2;
// Window columns are taken eight at a time, as in OpenCV's 128-bit vector loop.
constexpr int CHUNK = 8;
// Windows taken: the tail is read as the last eight columns, and the chunks of a row are
// listed in a small array.
constexpr int MIN_WINDOW = CHUNK, MAX_WINDOW = 255;

// A level of both pyramids, padded by at least the window on every side (checked).
bool paddedBy(const cv::Mat &level, int margin) {
  cv::Size whole;
  cv::Point offset;
  level.locateROI(whole, offset);
  return offset.x >= margin && offset.y >= margin && offset.x + level.cols + margin <= whole.width &&
         offset.y + level.rows + margin <= whole.height;
}

// Levels in a pyramid of the cv::buildOpticalFlowPyramid layout with derivatives (image,
// derivatives, image, ...), or -1 for any other layout.
int levelsWithDerivatives(const std::vector<cv::Mat> &pyramid) {
  if (pyramid.size() < 2 || pyramid.size() % 2 != 0) return -1;
  for (std::size_t i = 0; i < pyramid.size(); i += 2) {
    if (pyramid[i].type() != IMAGE_TYPE || pyramid[i + 1].type() != GRADIENT_TYPE ||
        pyramid[i].size() != pyramid[i + 1].size()) {
      return -1;
    }
  }
  return int(pyramid.size() / 2) - 1;
}

#if QUILVANE_LUCAS_KANADE_VECTORS

// Bilinear weights in 14-bit fixed point; interpolated intensities keep 5 fractional bits,
// interpolated derivatives none, and sums of their products are scaled by 2^-20.
constexpr int WEIGHT_BITS = 14;
constexpr int INTENSITY_SHIFT = WEIGHT_BITS - 5;
constexpr float SUM_SCALE = 1.f / (1 << 20);
// Floats hold every integer up to 2^24: a float sum of integers whose magnitudes add up to less
// than that never rounds, in any order, and equals the integer sum.
constexpr float EXACT_FLOAT_LIMIT = 16777216.f;

// The floor of a coordinate for the window bound tests. Values that an int cannot hold (and
// NaN) fail those tests, as they do in OpenCV.
int floorToInt(float value) {
  if (!(value >= -2147483648.f && value < 2147483648.f)) return INT_MIN;
  return int(std::floor(value));
}

// The four bilinear weights of a window whose top-left corner lies at fraction (a, b) past a
// pixel, rounded as OpenCV rounds them; the last takes the rounding remainder.
struct Weights {
  int w00, w01, w10, w11;
};

Weights bilinearWeights(float a, float b) {
  constexpr float ONE = float(1 << WEIGHT_BITS);
  Weights w;
  w.w00 = int(std::lrint((1.f - a) * (1.f - b) * ONE));
  w.w01 = int(std::lrint(a * (1.f - b) * ONE));
  w.w10 = int(std::lrint((1.f - a) * b * ONE));
  w.w11 = (1 << WEIGHT_BITS) - w.w00 - w.w01 - w.w10;
  return w;
}

// Two 16-bit weights repeated in every 32-bit lane, for _mm_madd_epi16 on pixel pairs.
__m128i weightPair(int first, int second) {
  return _mm_set1_epi32(int((std::uint32_t(first) & 0xffffu) | (std::uint32_t(second) << 16)));
}

struct PackedWeights {
  explicit PackedWeights(const Weights &w)
      : top(weightPair(w.w00, w.w01)), bottom(weightPair(w.w10, w.w11)) {}
  __m128i top, bottom;
};

// Intensities of eight pixels from row[0..8] and the row below, with 5 fractional bits.
inline __m128i blendIntensities(const std::uint8_t *row, std::ptrdiff_t step,
                                const PackedWeights &w) {
  const __m128i zero = _mm_setzero_si128();
  const auto load = [&](const std::uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
  };
  const __m128i p00 = load(row), p01 = load(row + 1);
  const __m128i p10 = load(row + step), p11 = load(row + step + 1);
  const __m128i rounding = _mm_set1_epi32(1 << (INTENSITY_SHIFT - 1));
  const __m128i low = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p00, p01), w.top), rounding),
      _mm_madd_epi16(_mm_unpacklo_epi16(p10, p11), w.bottom));
  const __m128i high = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p00, p01), w.top), rounding),
      _mm_madd_epi16(_mm_unpackhi_epi16(p10, p11), w.bottom));
  return _mm_packs_epi32(_mm_srai_epi32(low, INTENSITY_SHIFT),
                         _mm_srai_epi32(high, INTENSITY_SHIFT));
}

// Derivative pairs (x0 y0 x1 y1 x2 y2 x3 y3) of four pixels from row[0..9] and the row below.
inline __m128i blendGradients(const std::int16_t *row, std::ptrdiff_t step,
                              const PackedWeights &w) {
  const auto load = [](const std::int16_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  };
  const __m128i g00 = load(row), g01 = load(row + 2);
  const __m128i g10 = load(row + step), g11 = load(row + step + 2);
  const __m128i rounding = _mm_set1_epi32(1 << (WEIGHT_BITS - 1));
  const __m128i low = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(g00, g01), w.top), rounding),
      _mm_madd_epi16(_mm_unpacklo_epi16(g10, g11), w.bottom));
  const __m128i high = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(g00, g01), w.top), rounding),
      _mm_madd_epi16(_mm_unpackhi_epi16(g10, g11), w.bottom));
  return _mm_packs_epi32(_mm_srai_epi32(low, WEIGHT_BITS), _mm_srai_epi32(high, WEIGHT_BITS));
}

inline void store(std::int16_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

inline __m128i load(const std::int16_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// x and y derivatives of four pixels as floats, from their pairs.
inline void derivativeFloats(__m128i pairs, __m128 &x, __m128 &y) {
  x = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16));
  y = _mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16));
}

// The lanes of OpenCV's horizontal sum: (v0 + v2) + (v1 + v3).
inline float laneSum(__m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  return (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
}

// The window's column layout: full chunks of eight, then the tail, taken as the last eight
// columns of which the lanes from firstTailLane on are new.
//
// The window's derivatives are kept as OpenCV pairs them with the differences: each 32-bit
// lane holds pixel k and pixel k + 4 of a chunk, x then y, for pixels 0, 1, 4, 5 (the first
// pairs) and 2, 3, 6, 7 (the second). Chunks are stored two by two, the first pairs of both
// then the second pairs of both, so that one 256-bit load takes the same pairs of two chunks;
// an odd last chunk stands alone.
struct WindowLayout {
  explicit WindowLayout(int size)
      : size(size),
        fullChunks(size / CHUNK),
        tailChunk(size - CHUNK),
        firstTailLane(CHUNK * (size / CHUNK) - (size - CHUNK)),
        hasTail(size % CHUNK != 0),
        chunks(fullChunks + int(hasTail)),
        pairedChunks(chunks & ~1),
        gradientRow(2 * CHUNK * chunks) {}
  int start(int chunk) const { return chunk < fullChunks ? CHUNK * chunk : tailChunk; }
  int firstPairs(int chunk) const {
    return chunk < pairedChunks ? 4 * CHUNK * (chunk / 2) + CHUNK * (chunk % 2)
                                : 2 * CHUNK * chunk;
  }
  int secondPairs(int chunk) const {
    return firstPairs(chunk) + (chunk < pairedChunks ? 2 * CHUNK : CHUNK);
  }
  // The derivatives (x, y) of pixel `lane` of a chunk, from its row of window derivatives.
  void derivatives(const std::int16_t *row, int chunk, int lane, int &x, int &y) const {
    const std::int16_t *pairs = row + ((lane & 3) < 2 ? firstPairs(chunk) : secondPairs(chunk));
    const int offset = 4 * (lane & 1) + lane / 4;
    x = pairs[offset];
    y = pairs[offset + 2];
  }

  int size, fullChunks, tailChunk, firstTailLane;
  bool hasTail;
  int chunks, pairedChunks;
  int gradientRow;  // values per row of the window derivatives
};

// Stores a chunk's derivative pairs (two halves of four pixels) in the window's layout.
inline void storePairs(std::int16_t *row, const WindowLayout &layout, int chunk,
                       const __m128i halves[2]) {
  store(row + layout.firstPairs(chunk), _mm_unpacklo_epi16(halves[0], halves[1]));
  store(row + layout.secondPairs(chunk), _mm_unpackhi_epi16(halves[0], halves[1]));
}

// All ones in the tail's new lanes of a chunk of eight 16-bit values, and of eight pairs.
inline __m128i tailLanes(const WindowLayout &layout) {
  return _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                         _mm_set1_epi16(short(layout.firstTailLane - 1)));
}
inline __m128i tailPairLanes(const WindowLayout &layout, int half) {
  const short first = short(2 * (layout.firstTailLane - 4 * half) - 1);
  return _mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(first));
}

// The covariance sums of the tail pixels of one row, pixel by pixel, from the derivative pairs
// of the two halves of the tail chunk.
inline __m128 addTailCovariances(__m128 tail, const __m128i halves[2], int firstLane) {
  __m128 pixelSums[CHUNK];
  for (int half = 0; half < 2; ++half) {
    __m128 dx, dy;
    derivativeFloats(halves[half], dx, dy);
    __m128 p0 = _mm_mul_ps(dx, dx), p1 = _mm_mul_ps(dx, dy), p2 = _mm_mul_ps(dy, dy);
    __m128 p3 = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    pixelSums[4 * half] = p0;
    pixelSums[4 * half + 1] = p1;
    pixelSums[4 * half + 2] = p2;
    pixelSums[4 * half + 3] = p3;
  }
  for (int lane = firstLane; lane < CHUNK; ++lane) tail = _mm_add_ps(tail, pixelSums[lane]);
  return tail;
}

// Running covariance sums of a window: OpenCV's four lanes per product over the full chunks,
// and the tail's (xx, xy, yy, 0) pixel by pixel. For the tail pixels it also keeps the larger
// derivative magnitude of each (eight per row), which bounds the terms of the mismatch sums.
struct CovarianceSums {
  explicit CovarianceSums(const WindowLayout &layout)
      : firstTailLane(layout.firstTailLane),
        tailMasks{tailPairLanes(layout, 0), tailPairLanes(layout, 1)} {}

  const int firstTailLane;
  const __m128i tailMasks[2];
  __m128 xx = _mm_setzero_ps(), xy = _mm_setzero_ps(), yy = _mm_setzero_ps();
  __m128 tail = _mm_setzero_ps();
  __m128i tailLowest = _mm_setzero_si128();

  void addHalf(__m128 dx, __m128 dy) {
    yy = _mm_add_ps(_mm_mul_ps(dy, dy), yy);
    xy = _mm_add_ps(_mm_mul_ps(dx, dy), xy);
    xx = _mm_add_ps(_mm_mul_ps(dx, dx), xx);
  }
#if QUILVANE_LUCAS_KANADE_AVX2
  // A full chunk's derivative pairs, pixels 0-3 in the low half.
  __attribute__((target("avx2"))) void addChunk(__m256i pairs) {
    const __m256 dx = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
    const __m256 dy = _mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 16));
    const __m256 pxx = _mm256_mul_ps(dx, dx), pxy = _mm256_mul_ps(dx, dy);
    const __m256 pyy = _mm256_mul_ps(dy, dy);
    yy = _mm_add_ps(_mm256_castps256_ps128(pyy), yy);
    xy = _mm_add_ps(_mm256_castps256_ps128(pxy), xy);
    xx = _mm_add_ps(_mm256_castps256_ps128(pxx), xx);
    yy = _mm_add_ps(_mm256_extractf128_ps(pyy, 1), yy);
    xy = _mm_add_ps(_mm256_extractf128_ps(pxy, 1), xy);
    xx = _mm_add_ps(_mm256_extractf128_ps(pxx, 1), xx);
  }
#endif
  void addTail(const __m128i halves[2], std::int16_t *magnitudes) {
    tail = addTailCovariances(tail, halves, firstTailLane);
    addTailMagnitudes(_mm_and_si128(halves[0], tailMasks[0]),
                      _mm_and_si128(halves[1], tailMasks[1]), magnitudes);
  }
  // The tail's derivative pairs, lanes before the tail zeroed.
  void addTailMagnitudes(__m128i first, __m128i second, std::int16_t *magnitudes) {
    tailLowest = _mm_min_epi16(tailLowest, _mm_min_epi16(first, second));
    store(magnitudes, _mm_packs_epi32(largerMagnitudes(first), largerMagnitudes(second)));
  }
  // The larger of |x| and |y| of four pairs, in 32-bit lanes.
  static __m128i largerMagnitudes(__m128i pairs) {
    const __m128i magnitude = _mm_max_epi16(pairs, _mm_sub_epi16(_mm_setzero_si128(), pairs));
    return _mm_and_si128(_mm_max_epi16(magnitude, _mm_srli_epi32(magnitude, 16)),
                         _mm_set1_epi32(0xffff));
  }
  // sums: xx, xy, yy as OpenCV totals them. Returns whether the tail magnitudes are exact: a
  // derivative of -32768 has none in 16 bits.
  bool finish(float sums[3]) const {
    alignas(16) float tailSums[4];
    _mm_store_ps(tailSums, tail);
    sums[0] = tailSums[0] + laneSum(xx);
    sums[1] = tailSums[1] + laneSum(xy);
    sums[2] = tailSums[2] + laneSum(yy);
    const __m128i lowest = _mm_set1_epi16(SHRT_MIN);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(tailLowest, lowest)) == 0;
  }
};

// Interpolates the window of the previous image and its derivatives at the weights' position
// (image and gradients point at the window's top-left pixel) into the window buffers, with the
// tail magnitudes. Returns whether those are exact, and the sums of the squared derivatives
// (xx, xy, yy), unscaled, as OpenCV adds them.
bool extractWindow(const std::uint8_t *image, std::ptrdiff_t imageStep,
                   const std::int16_t *gradients, std::ptrdiff_t gradientStep,
                   const WindowLayout &windowLayout, const Weights &weights, std::int16_t *intensities,
                   std::int16_t *windowGradients, std::int16_t *tailMagnitudes, float sums[3]) {
  // A copy that the buffer stores cannot alias.
  const WindowLayout layout = windowLayout;
  const PackedWeights w(weights);
  const int size = layout.size;
  CovarianceSums covariances(layout);
  for (int y = 0; y < size; ++y) {
    const std::uint8_t *pixels = image + y * imageStep;
    const std::int16_t *derivatives = gradients + y * gradientStep;
    std::int16_t *intensityRow = intensities + y * size;
    std::int16_t *gradientRow = windowGradients + y * layout.gradientRow;
    for (int c = 0; c < layout.chunks; ++c) {
      const bool tail = c == layout.fullChunks;
      const int x = layout.start(c);
      store(intensityRow + x, blendIntensities(pixels + x, imageStep, w));
      __m128i halves[2];
      for (int half = 0; half < 2; ++half) {
        halves[half] = blendGradients(derivatives + 2 * (x + 4 * half), gradientStep, w);
        if (tail) continue;
        __m128 dx, dy;
        derivativeFloats(halves[half], dx, dy);
        covariances.addHalf(dx, dy);
      }
      storePairs(gradientRow, layout, c, halves);
      if (tail) covariances.addTail(halves, tailMagnitudes + y * CHUNK);
    }
  }
  return covariances.finish(sums);
}

// The products of a chunk's eight differences with its pixels' derivatives, in OpenCV's
// pairing: each lane adds pixel k and pixel k + 4, (d0 x0 + d4 x4, d0 y0 + d4 y4, d1 x1 + d5 x5,
// ...) in `first`, pixels 2, 3, 6, 7 in `second`.
inline void pairedProducts(__m128i diff, const std::int16_t *row, const WindowLayout &layout,
                           int chunk, __m128i &first, __m128i &second) {
  const __m128i low = _mm_unpacklo_epi16(diff, diff), high = _mm_unpackhi_epi16(diff, diff);
  first = _mm_madd_epi16(_mm_unpacklo_epi16(low, high), load(row + layout.firstPairs(chunk)));
  second = _mm_madd_epi16(_mm_unpackhi_epi16(low, high), load(row + layout.secondPairs(chunk)));
}

// Running mismatch sums of a window: OpenCV's two sets of float lanes over the full chunks, and
// for the tail the integer sums, a bound of the magnitudes of their terms and the differences
// themselves (eight per row) for adding them again in order.
struct MismatchSums {
  __m128 lanes0 = _mm_setzero_ps(), lanes1 = _mm_setzero_ps();
  __m128i tailIntegers = _mm_setzero_si128();
  __m128 tailBound = _mm_setzero_ps();

  void addFull(__m128i first, __m128i second) {
    lanes0 = _mm_add_ps(lanes0, _mm_cvtepi32_ps(first));
    lanes1 = _mm_add_ps(lanes1, _mm_cvtepi32_ps(second));
  }
#if QUILVANE_LUCAS_KANADE_AVX2
  // Two chunks, the low half's first.
  __attribute__((target("avx2"))) void addFullPair(__m256i first, __m256i second) {
    const __m256 firstTerms = _mm256_cvtepi32_ps(first), secondTerms = _mm256_cvtepi32_ps(second);
    lanes0 = _mm_add_ps(lanes0, _mm256_castps256_ps128(firstTerms));
    lanes1 = _mm_add_ps(lanes1, _mm256_castps256_ps128(secondTerms));
    lanes0 = _mm_add_ps(lanes0, _mm256_extractf128_ps(firstTerms, 1));
    lanes1 = _mm_add_ps(lanes1, _mm256_extractf128_ps(secondTerms, 1));
  }
#endif
  // diff holds zeros outside the tail's lanes; magnitudes are the row's tail magnitudes.
  void addTail(__m128i diff, __m128i first, __m128i second, const std::int16_t *magnitudes,
               std::int16_t *differences) {
    tailIntegers = _mm_add_epi32(tailIntegers, _mm_add_epi32(first, second));
    const __m128i magnitude = _mm_max_epi16(diff, _mm_sub_epi16(_mm_setzero_si128(), diff));
    tailBound = _mm_add_ps(tailBound,
                           _mm_cvtepi32_ps(_mm_madd_epi16(magnitude, load(magnitudes))));
    store(differences, diff);
  }

  // sums: x, y as OpenCV totals them. The tail's float sums equal its integer sums when the
  // magnitudes of its terms add up to less than 2^24 (a float sum of non-negative terms reaches
  // 2^24 exactly when their true sum does, whatever its rounding); otherwise they are added
  // again pixel by pixel.
  void finish(const WindowLayout &layout, bool tailBounded, const std::int16_t *differences,
              const std::int16_t *windowGradients, float sums[2]) const {
    float tailX = 0.f, tailY = 0.f;
    if (layout.hasTail) {
      alignas(16) std::int32_t integers[4];
      alignas(16) float bounds[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(integers), tailIntegers);
      _mm_store_ps(bounds, tailBound);
      if (tailBounded && (bounds[0] + bounds[1]) + (bounds[2] + bounds[3]) < EXACT_FLOAT_LIMIT) {
        tailX = float(integers[0] + integers[2]);
        tailY = float(integers[1] + integers[3]);
      } else {
        for (int y = 0; y < layout.size; ++y) {
          const std::int16_t *diff = differences + y * CHUNK;
          const std::int16_t *row = windowGradients + y * layout.gradientRow;
          for (int lane = layout.firstTailLane; lane < CHUNK; ++lane) {
            int x, y;
            layout.derivatives(row, layout.fullChunks, lane, x, y);
            tailX += float(diff[lane] * x);
            tailY += float(diff[lane] * y);
          }
        }
      }
    }
    // OpenCV adds the two lane sets, then the x lanes (0, 2) and the y lanes (1, 3), each
    // with a zero lane, to the tail.
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_add_ps(lanes0, lanes1));
    sums[0] = tailX + ((lanes[0] + 0.f) + (lanes[2] + 0.f));
    sums[1] = tailY + ((lanes[1] + 0.f) + (lanes[3] + 0.f));
  }
};

// The sums of the intensity differences times the derivatives (x, y), unscaled, between the
// window buffers and the next image's window at the weights' position (image points at its
// top-left pixel), as OpenCV adds them.
void mismatchSums(const std::uint8_t *image, std::ptrdiff_t imageStep, const WindowLayout &windowLayout,
                  const Weights &weights, const std::int16_t *intensities,
                  const std::int16_t *windowGradients, const std::int16_t *tailMagnitudes,
                  bool tailBounded, std::int16_t *tailDifferences, float sums[2]) {
  // A copy that the buffer stores cannot alias.
  const WindowLayout layout = windowLayout;
  const PackedWeights w(weights);
  const int size = layout.size;
  const __m128i tailMask = tailLanes(layout);
  MismatchSums totals;
  for (int y = 0; y < size; ++y) {
    const std::uint8_t *pixels = image + y * imageStep;
    const std::int16_t *intensityRow = intensities + y * size;
    const std::int16_t *gradientRow = windowGradients + y * layout.gradientRow;
    for (int c = 0; c < layout.fullChunks; ++c) {
      const int x = c * CHUNK;
      const __m128i diff = _mm_subs_epi16(blendIntensities(pixels + x, imageStep, w),
                                          load(intensityRow + x));
      __m128i first, second;
      pairedProducts(diff, gradientRow, layout, c, first, second);
      totals.addFull(first, second);
    }
    if (!layout.hasTail) continue;
    const int x = layout.tailChunk;
    const __m128i diff = _mm_and_si128(
        _mm_subs_epi16(blendIntensities(pixels + x, imageStep, w), load(intensityRow + x)),
        tailMask);
    __m128i first, second;
    pairedProducts(diff, gradientRow, layout, layout.fullChunks, first, second);
    totals.addTail(diff, first, second, tailMagnitudes + y * CHUNK, tailDifferences + y * CHUNK);
  }
  totals.finish(layout, tailBounded, tailDifferences, windowGradients, sums);
}

#if QUILVANE_LUCAS_KANADE_AVX2

// The same two passes with 256-bit registers: two chunks side by side, each in its own
// 128-bit half, where every operation stays (the arithmetic of each half is that above).
#define QUILVANE_AVX2 __attribute__((target("avx2")))

QUILVANE_AVX2 inline __m256i loadPair(const std::int16_t *low, const std::int16_t *high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load(low)), load(high), 1);
}

QUILVANE_AVX2 inline __m256i pairWeights(__m128i weights) {
  return _mm256_broadcastsi128_si256(weights);
}

// Eight pixels at p[a..] in the low half and eight at p[b..] in the high, widened to 16 bits.
QUILVANE_AVX2 inline __m256i loadPixelPair(const std::uint8_t *p, int a, int b) {
  return _mm256_cvtepu8_epi16(
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + a)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + b))));
}

QUILVANE_AVX2 inline __m256i loadPixelRun(const std::uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

QUILVANE_AVX2 inline __m256i load256(const std::int16_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The blend of each pixel of p00 with its right (p01), lower (p10) and lower right (p11)
// neighbours, to intensities with 5 fractional bits.
QUILVANE_AVX2 inline __m256i blendIntensityVectors(__m256i p00, __m256i p01, __m256i p10,
                                                   __m256i p11, __m256i top, __m256i bottom) {
  const __m256i rounding = _mm256_set1_epi32(1 << (INTENSITY_SHIFT - 1));
  const __m256i low = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(p00, p01), top), rounding),
      _mm256_madd_epi16(_mm256_unpacklo_epi16(p10, p11), bottom));
  const __m256i high = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(p00, p01), top), rounding),
      _mm256_madd_epi16(_mm256_unpackhi_epi16(p10, p11), bottom));
  return _mm256_packs_epi32(_mm256_srai_epi32(low, INTENSITY_SHIFT),
                            _mm256_srai_epi32(high, INTENSITY_SHIFT));
}

// Intensities of the sixteen pixels at row[0..16] and the row below: a chunk in each half.
QUILVANE_AVX2 inline __m256i blendIntensityRun(const std::uint8_t *row, std::ptrdiff_t step,
                                               __m256i top, __m256i bottom) {
  const __m256i p00 = loadPixelRun(row), p01 = loadPixelRun(row + 1);
  const __m256i p10 = loadPixelRun(row + step), p11 = loadPixelRun(row + step + 1);
  return blendIntensityVectors(p00, p01, p10, p11, top, bottom);
}

// Intensities of the eight pixels at row[a..] in the low half and at row[b..] in the high.
QUILVANE_AVX2 inline __m256i blendIntensityPair(const std::uint8_t *row, std::ptrdiff_t step,
                                                int a, int b, __m256i top, __m256i bottom) {
  const __m256i p00 = loadPixelPair(row, a, b), p01 = loadPixelPair(row + 1, a, b);
  const __m256i p10 = loadPixelPair(row + step, a, b);
  const __m256i p11 = loadPixelPair(row + step + 1, a, b);
  return blendIntensityVectors(p00, p01, p10, p11, top, bottom);
}

// Derivative pairs of the eight pixels at row[0..17] and the row below: pixels 0-3 in the low
// half, 4-7 in the high.
QUILVANE_AVX2 inline __m256i blendGradientChunk(const std::int16_t *row, std::ptrdiff_t step,
                                                __m256i top, __m256i bottom) {
  const __m256i g00 = load256(row), g01 = load256(row + 2);
  const __m256i g10 = load256(row + step), g11 = load256(row + step + 2);
  const __m256i rounding = _mm256_set1_epi32(1 << (WEIGHT_BITS - 1));
  const __m256i low = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(g00, g01), top), rounding),
      _mm256_madd_epi16(_mm256_unpacklo_epi16(g10, g11), bottom));
  const __m256i high = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(g00, g01), top), rounding),
      _mm256_madd_epi16(_mm256_unpackhi_epi16(g10, g11), bottom));
  return _mm256_packs_epi32(_mm256_srai_epi32(low, WEIGHT_BITS),
                            _mm256_srai_epi32(high, WEIGHT_BITS));
}

// The tail's covariance terms of one row, (xx, xy, yy, 0) per pixel in order, added to the
// running sum; pairs holds the tail chunk's derivative pairs with the lanes before the tail
// zeroed, whose zero terms leave the sum as it is (it is never -0).
QUILVANE_AVX2 inline __m128 addTailCovariancesAvx2(__m128 tail, __m256i pairs) {
  const __m256 dx = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16));
  const __m256 dy = _mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 16));
  const __m256 xx = _mm256_mul_ps(dx, dx), xy = _mm256_mul_ps(dx, dy);
  const __m256 yy = _mm256_mul_ps(dy, dy), zero = _mm256_setzero_ps();
  const __m256 xxxy01 = _mm256_unpacklo_ps(xx, xy), xxxy23 = _mm256_unpackhi_ps(xx, xy);
  const __m256 yy01 = _mm256_unpacklo_ps(yy, zero), yy23 = _mm256_unpackhi_ps(yy, zero);
  // Pixels k (low half) and k + 4 (high half).
  const __m256 p04 = _mm256_shuffle_ps(xxxy01, yy01, 0x44);
  const __m256 p15 = _mm256_shuffle_ps(xxxy01, yy01, 0xee);
  const __m256 p26 = _mm256_shuffle_ps(xxxy23, yy23, 0x44);
  const __m256 p37 = _mm256_shuffle_ps(xxxy23, yy23, 0xee);
  tail = _mm_add_ps(tail, _mm256_castps256_ps128(p04));
  tail = _mm_add_ps(tail, _mm256_castps256_ps128(p15));
  tail = _mm_add_ps(tail, _mm256_castps256_ps128(p26));
  tail = _mm_add_ps(tail, _mm256_castps256_ps128(p37));
  tail = _mm_add_ps(tail, _mm256_extractf128_ps(p04, 1));
  tail = _mm_add_ps(tail, _mm256_extractf128_ps(p15, 1));
  tail = _mm_add_ps(tail, _mm256_extractf128_ps(p26, 1));
  return _mm_add_ps(tail, _mm256_extractf128_ps(p37, 1));
}

QUILVANE_AVX2 bool extractWindowAvx2(const std::uint8_t *image, std::ptrdiff_t imageStep,
                                     const std::int16_t *gradients, std::ptrdiff_t gradientStep,
                                     const WindowLayout &windowLayout, const Weights &weights,
                                     std::int16_t *intensities, std::int16_t *windowGradients,
                                     std::int16_t *tailMagnitudes, float sums[3]) {
  // A copy that the buffer stores cannot alias.
  const WindowLayout layout = windowLayout;
  const PackedWeights w(weights);
  const __m256i top = pairWeights(w.top), bottom = pairWeights(w.bottom);
  const int size = layout.size;
  // Intensities as the mismatch pass pairs chunks: full pairs side by side, then a full chunk
  // with the tail, or a last chunk alone.
  const bool tailPaired = layout.hasTail && layout.pairedChunks == layout.chunks;
  const int fullPairs = layout.pairedChunks / 2 - int(tailPaired);
  const int single = layout.pairedChunks < layout.chunks ? layout.chunks - 1 : -1;
  // Three passes over the rows, each with few values to keep in registers: intensities, the
  // full chunks' derivatives with their covariance lanes, the tail's.
  for (int y = 0; y < size; ++y) {
    const std::uint8_t *pixels = image + y * imageStep;
    std::int16_t *intensityRow = intensities + y * size;
    for (int k = 0; k < fullPairs; ++k) {
      const int x = 2 * k * CHUNK;
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(intensityRow + x),
                          blendIntensityRun(pixels + x, imageStep, top, bottom));
    }
    if (tailPaired) {
      const int a = layout.start(layout.chunks - 2), b = layout.tailChunk;
      const __m256i blend = blendIntensityPair(pixels, imageStep, a, b, top, bottom);
      store(intensityRow + a, _mm256_castsi256_si128(blend));
      store(intensityRow + b, _mm256_extracti128_si256(blend, 1));
    } else if (single >= 0) {
      const int x = layout.start(single);
      store(intensityRow + x, blendIntensities(pixels + x, imageStep, w));
    }
  }

  CovarianceSums covariances(layout);
  const int lastFull = layout.fullChunks - 1;
  for (int y = 0; y < size; ++y) {
    const std::int16_t *derivatives = gradients + y * gradientStep;
    std::int16_t *gradientRow = windowGradients + y * layout.gradientRow;
    // Two full chunks at a time: their pairs go to the layout in 256-bit stores.
    for (int k = 0; k < layout.fullChunks / 2; ++k) {
      const int x = 2 * k * CHUNK;
      const __m256i a = blendGradientChunk(derivatives + 2 * x, gradientStep, top, bottom);
      const __m256i b =
          blendGradientChunk(derivatives + 2 * x + 2 * CHUNK, gradientStep, top, bottom);
      const __m256i lowHalves = _mm256_permute2x128_si256(a, b, 0x20);
      const __m256i highHalves = _mm256_permute2x128_si256(a, b, 0x31);
      std::int16_t *pairs = gradientRow + 4 * k * CHUNK;
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(pairs),
                          _mm256_unpacklo_epi16(lowHalves, highHalves));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(pairs + 2 * CHUNK),
                          _mm256_unpackhi_epi16(lowHalves, highHalves));
      covariances.addChunk(a);
      covariances.addChunk(b);
    }
    if (layout.fullChunks % 2 != 0) {
      const __m256i pairs =
          blendGradientChunk(derivatives + 2 * lastFull * CHUNK, gradientStep, top, bottom);
      const __m128i halves[2] = {_mm256_castsi256_si128(pairs),
                                 _mm256_extracti128_si256(pairs, 1)};
      storePairs(gradientRow, layout, lastFull, halves);
      covariances.addChunk(pairs);
    }
  }

  if (layout.hasTail) {
    const int x = layout.tailChunk;
    const __m256i tailPairMask = _mm256_inserti128_si256(
        _mm256_castsi128_si256(tailPairLanes(layout, 0)), tailPairLanes(layout, 1), 1);
    for (int y = 0; y < size; ++y) {
      const std::int16_t *derivatives = gradients + y * gradientStep;
      std::int16_t *gradientRow = windowGradients + y * layout.gradientRow;
      const __m256i pairs = blendGradientChunk(derivatives + 2 * x, gradientStep, top, bottom);
      const __m128i halves[2] = {_mm256_castsi256_si128(pairs),
                                 _mm256_extracti128_si256(pairs, 1)};
      storePairs(gradientRow, layout, layout.fullChunks, halves);
      const __m256i tailPairs = _mm256_and_si256(pairs, tailPairMask);
      covariances.tail = addTailCovariancesAvx2(covariances.tail, tailPairs);
      covariances.addTailMagnitudes(_mm256_castsi256_si128(tailPairs),
                                    _mm256_extracti128_si256(tailPairs, 1),
                                    tailMagnitudes + y * CHUNK);
    }
  }
  return covariances.finish(sums);
}

// The products of two chunks' differences with their derivative pairs (at `pairs`, in the
// window's layout), in OpenCV's pairing, each chunk in its half.
QUILVANE_AVX2 inline void pairedProductsAvx2(__m256i diff, const std::int16_t *pairs,
                                             __m256i &first, __m256i &second) {
  const __m256i low = _mm256_unpacklo_epi16(diff, diff);
  const __m256i high = _mm256_unpackhi_epi16(diff, diff);
  first = _mm256_madd_epi16(_mm256_unpacklo_epi16(low, high), load256(pairs));
  second = _mm256_madd_epi16(_mm256_unpackhi_epi16(low, high), load256(pairs + 2 * CHUNK));
}

QUILVANE_AVX2 void mismatchSumsAvx2(const std::uint8_t *image, std::ptrdiff_t imageStep,
                                    const WindowLayout &windowLayout, const Weights &weights,
                                    const std::int16_t *intensities,
                                    const std::int16_t *windowGradients,
                                    const std::int16_t *tailMagnitudes, bool tailBounded,
                                    std::int16_t *tailDifferences, float sums[2]) {
  // A copy that the buffer stores cannot alias.
  const WindowLayout layout = windowLayout;
  const PackedWeights w(weights);
  const __m256i top = pairWeights(w.top), bottom = pairWeights(w.bottom);
  const int size = layout.size;
  const __m128i tailMask = tailLanes(layout);
  const __m256i tailPairMask = _mm256_inserti128_si256(_mm256_set1_epi16(-1), tailMask, 1);
  // Pairs of full chunks (side by side in the image), then a full chunk with the tail, or a
  // last chunk alone.
  const bool tailPaired = layout.hasTail && layout.pairedChunks == layout.chunks;
  const int fullPairColumns = (layout.pairedChunks - 2 * int(tailPaired)) * CHUNK;
  const int tailPairFirst = layout.start(layout.chunks - 2), tailPairSecond = layout.tailChunk;
  const int tailPairs = layout.firstPairs(layout.chunks - 2);
  const int single = layout.pairedChunks < layout.chunks ? layout.chunks - 1 : -1;
  const bool singleIsTail = single == layout.fullChunks;
  MismatchSums totals;
  const std::uint8_t *pixels = image;
  const std::int16_t *intensityRow = intensities, *gradientRow = windowGradients;
  const std::int16_t *magnitudes = tailMagnitudes;
  std::int16_t *differences = tailDifferences;
  for (int y = 0; y < size; ++y) {
    __m256i first, second;
    for (int x = 0; x < fullPairColumns; x += 2 * CHUNK) {
      const __m256i diff = _mm256_subs_epi16(blendIntensityRun(pixels + x, imageStep, top, bottom),
                                             load256(intensityRow + x));
      pairedProductsAvx2(diff, gradientRow + 2 * x, first, second);
      totals.addFullPair(first, second);
    }
    if (tailPaired) {
      const int a = tailPairFirst, b = tailPairSecond;
      const __m256i diff = _mm256_and_si256(
          _mm256_subs_epi16(blendIntensityPair(pixels, imageStep, a, b, top, bottom),
                            loadPair(intensityRow + a, intensityRow + b)),
          tailPairMask);
      pairedProductsAvx2(diff, gradientRow + tailPairs, first, second);
      totals.addFull(_mm256_castsi256_si128(first), _mm256_castsi256_si128(second));
      totals.addTail(_mm256_extracti128_si256(diff, 1), _mm256_extracti128_si256(first, 1),
                     _mm256_extracti128_si256(second, 1), magnitudes, differences);
    } else if (single >= 0) {
      const int x = layout.start(single);
      __m128i diff = _mm_subs_epi16(blendIntensities(pixels + x, imageStep, w),
                                    load(intensityRow + x));
      __m128i first128, second128;
      if (singleIsTail) diff = _mm_and_si128(diff, tailMask);
      pairedProducts(diff, gradientRow, layout, single, first128, second128);
      if (singleIsTail) {
        totals.addTail(diff, first128, second128, magnitudes, differences);
      } else {
        totals.addFull(first128, second128);
      }
    }
    pixels += imageStep;
    intensityRow += size;
    gradientRow += layout.gradientRow;
    magnitudes += CHUNK;
    differences += CHUNK;
  }
  totals.finish(layout, tailBounded, tailDifferences, windowGradients, sums);
}

#endif  // QUILVANE_LUCAS_KANADE_AVX2

struct LevelImages {
  const cv::Mat *image, *gradients, *target;
};

struct Criteria {
  int maxIterations;
  double squaredEpsilon;
  float minEigThreshold;
  bool useInitialFlow;
  bool wideVectors;  // the 256-bit path
};

struct WindowBuffers {
  std::int16_t *intensities, *gradients, *tailMagnitudes, *tailDifferences;
};

#if QUILVANE_LUCAS_KANADE_AVX2
const bool HAS_AVX2 = __builtin_cpu_supports("avx2");
#else
const bool HAS_AVX2 = false;
#endif

bool extractWindowOnThisProcessor(bool wide, const std::uint8_t *image, std::ptrdiff_t imageStep,
                                 const std::int16_t *gradients, std::ptrdiff_t gradientStep,
                                 const WindowLayout &layout, const Weights &weights,
                                 const WindowBuffers &buffers, float sums[3]) {
#if QUILVANE_LUCAS_KANADE_AVX2
  if (wide) {
    return extractWindowAvx2(image, imageStep, gradients, gradientStep, layout, weights,
                             buffers.intensities, buffers.gradients, buffers.tailMagnitudes,
                             sums);
  }
#endif
  return extractWindow(image, imageStep, gradients, gradientStep, layout, weights,
                       buffers.intensities, buffers.gradients, buffers.tailMagnitudes, sums);
}

void mismatchSumsOnThisProcessor(bool wide, const std::uint8_t *image, std::ptrdiff_t imageStep,
                                 const WindowLayout &layout, const Weights &weights,
                                 const WindowBuffers &buffers, bool tailBounded,
                                 float sums[2]) {
#if QUILVANE_LUCAS_KANADE_AVX2
  if (wide) {
    mismatchSumsAvx2(image, imageStep, layout, weights, buffers.intensities, buffers.gradients,
                     buffers.tailMagnitudes, tailBounded, buffers.tailDifferences, sums);
    return;
  }
#endif
  mismatchSums(image, imageStep, layout, weights, buffers.intensities, buffers.gradients,
               buffers.tailMagnitudes, tailBounded, buffers.tailDifferences, sums);
}

// One point through all levels, step for step as OpenCV's tracker does it. `next` holds the
// starting guess on entry with useInitialFlow.
void trackPoint(const LevelImages *levels, int maxLevel, const WindowLayout &layout,
                const Criteria &criteria, const WindowBuffers &buffers, cv::Point2f from,
                cv::Point2f &next, std::uint8_t &status) {
  const int size = layout.size;
  const cv::Point2f halfWindow((size - 1) * 0.5f, (size - 1) * 0.5f);
  for (int level = maxLevel; level >= 0; --level) {
    const LevelImages &images = levels[level];
    const float scale = float(1. / (1 << level));
    cv::Point2f previousPoint = from * scale;
    cv::Point2f nextPoint;
    if (level == maxLevel) {
      nextPoint = criteria.useInitialFlow ? next * scale : previousPoint;
    } else {
      nextPoint = next * 2.f;
    }
    next = nextPoint;

    previousPoint -= halfWindow;
    const int px = floorToInt(previousPoint.x), py = floorToInt(previousPoint.y);
    const cv::Mat &gradients = *images.gradients;
    if (px < -size || px >= gradients.cols || py < -size || py >= gradients.rows) {
      if (level == 0) status = 0;
      continue;
    }
    const Weights sourceWeights =
        bilinearWeights(previousPoint.x - float(px), previousPoint.y - float(py));
    const cv::Mat &image = *images.image;
    float sums[3];
    const bool tailBounded = extractWindowOnThisProcessor(
        criteria.wideVectors, image.ptr<std::uint8_t>() + py * std::ptrdiff_t(image.step1()) + px,
        std::ptrdiff_t(image.step1()),
        gradients.ptr<std::int16_t>() + py * std::ptrdiff_t(gradients.step1()) + 2 * px,
        std::ptrdiff_t(gradients.step1()), layout, sourceWeights, buffers, sums);
    const float a11 = sums[0] * SUM_SCALE, a12 = sums[1] * SUM_SCALE, a22 = sums[2] * SUM_SCALE;
    float determinant = a11 * a22 - a12 * a12;
    const float minEigenvalue =
        (a22 + a11 - std::sqrt((a11 - a22) * (a11 - a22) + 4.f * a12 * a12)) /
        float(2 * size * size);
    if (minEigenvalue < criteria.minEigThreshold || determinant < FLT_EPSILON) {
      if (level == 0) status = 0;
      continue;
    }
    const float inverse = 1.f / determinant;

    const cv::Mat &target = *images.target;
    const std::ptrdiff_t targetStep = std::ptrdiff_t(target.step1());
    nextPoint -= halfWindow;
    cv::Point2f previousDelta;
    for (int j = 0; j < criteria.maxIterations; ++j) {
      const int nx = floorToInt(nextPoint.x), ny = floorToInt(nextPoint.y);
      if (nx < -size || nx >= target.cols || ny < -size || ny >= target.rows) {
        if (level == 0) status = 0;
        break;
      }
      const Weights weights = bilinearWeights(nextPoint.x - float(nx), nextPoint.y - float(ny));
      float b[2];
      mismatchSumsOnThisProcessor(criteria.wideVectors, target.ptr<std::uint8_t>() + ny * targetStep + nx, targetStep,
                                  layout, weights, buffers, tailBounded, b);
      const float b1 = b[0] * SUM_SCALE, b2 = b[1] * SUM_SCALE;
      const cv::Point2f delta(float((a12 * b2 - a22 * b1) * inverse),
                              float((a12 * b1 - a11 * b2) * inverse));
      nextPoint += delta;
      next = nextPoint + halfWindow;
      if (delta.ddot(delta) <= criteria.squaredEpsilon) break;
      if (j > 0 && std::abs(delta.x + previousDelta.x) < 0.01 &&
          std::abs(delta.y + previousDelta.y) < 0.01) {
        next -= delta * 0.5f;
        break;
      }
      previousDelta = delta;
    }
  }
}

#endif  // QUILVANE_LUCAS_KANADE_VECTORS

// Points per stripe of work below which one thread does them all.
constexpr int POINTS_PER_STRIPE = 16;

// Whether OpenCV's flow sums as this one does, on a small textured scene with points inside,
// near and past the borders: builds of OpenCV for other processors add in another order.
bool agreesWithOpenCv() {
  static const bool agrees = [] {
    cv::Mat noise(96, 128, CV_8UC1);
    cv::RNG random(7);
    random.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat first, second;
    cv::GaussianBlur(noise, first, cv::Size(0, 0), 1.5);
    cv::normalize(first, first, 0, 255, cv::NORM_MINMAX);
    const cv::Matx23d motion(0.998, -0.05, 2.3, 0.05, 0.998, -1.6);
    cv::warpAffine(first, second, motion, first.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    LucasKanadeFlow::Settings settings;
    settings.window = 21;
    settings.maxLevel = 2;
    settings.maxIterations = 20;
    settings.epsilon = 0.01;
    settings.minEigThreshold = 1e-4;
    std::vector<cv::Mat> previous, current;
    const cv::Size window(settings.window, settings.window);
    cv::buildOpticalFlowPyramid(first, previous, window, settings.maxLevel, true,
                                cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
    cv::buildOpticalFlowPyramid(second, current, window, settings.maxLevel, true,
                                cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, true);
    std::vector<cv::Point2f> from;
    for (float y = -3.5f; y < 100.f; y += 7.3f) {
      for (float x = -2.25f; x < 132.f; x += 6.1f) from.emplace_back(x, y);
    }
    std::vector<cv::Point2f> expected, actual;
    std::vector<std::uint8_t> expectedStatus, actualStatus;
    cv::calcOpticalFlowPyrLK(previous, current, from, expected, expectedStatus, cv::noArray(),
                             window, settings.maxLevel,
                             cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                              settings.maxIterations, settings.epsilon),
                             0, settings.minEigThreshold);
    LucasKanadeFlow flow;
    flow.compute(previous, current, from, actual, actualStatus, settings);
    bool same = actualStatus == expectedStatus;
    for (std::size_t i = 0; same && i < from.size(); ++i) {
      same = actual[i].x == expected[i].x && actual[i].y == expected[i].y;
    }
    if (!same) {
      util::logWarn("OpenCV's optical flow sums differently from the built-in one; OpenCV's is used");
    }
    return same;
  }();
  return agrees;
}

}  // namespace

bool LucasKanadeFlow::reproduces(const std::vector<cv::Mat> &previous,
                                 const std::vector<cv::Mat> &current, const Settings &settings) {
  if (!QUILVANE_LUCAS_KANADE_VECTORS) return false;
  const int window = settings.window;
  if (window < MIN_WINDOW || window > MAX_WINDOW || settings.maxLevel < 0) return false;
  const int previousLevels = levelsWithDerivatives(previous);
  const int currentLevels = levelsWithDerivatives(current);
  if (previousLevels < 0 || currentLevels < 0) return false;
  const int levels = std::min({settings.maxLevel, previousLevels, currentLevels});
  for (int level = 0; level <= levels; ++level) {
    const cv::Mat &image = previous[std::size_t(2 * level)];
    const cv::Mat &gradients = previous[std::size_t(2 * level + 1)];
    const cv::Mat &target = current[std::size_t(2 * level)];
    if (target.size() != image.size() || !paddedBy(image, window) ||
        !paddedBy(gradients, window) || !paddedBy(target, window)) {
      return false;
    }
  }
  return agreesWithOpenCv();
}

void LucasKanadeFlow::compute(const std::vector<cv::Mat> &previous,
                              const std::vector<cv::Mat> &current,
                              const std::vector<cv::Point2f> &from, std::vector<cv::Point2f> &to,
                              std::vector<std::uint8_t> &status, const Settings &settings) {
#if QUILVANE_LUCAS_KANADE_VECTORS
  const int n = int(from.size());
  if (n == 0) {
    to.clear();
    status.clear();
    return;
  }
  if (settings.useInitialFlow) {
    CV_Assert(int(to.size()) == n);
  } else {
    to.resize(std::size_t(n));
  }
  status.assign(std::size_t(n), 1);

  const int maxLevel = std::min(
      {settings.maxLevel, levelsWithDerivatives(previous), levelsWithDerivatives(current)});
  LevelImages levels[32];
  CV_Assert(maxLevel < 32);
  for (int level = 0; level <= maxLevel; ++level) {
    levels[level] = {&previous[std::size_t(2 * level)], &previous[std::size_t(2 * level + 1)],
                     &current[std::size_t(2 * level)]};
  }
  Criteria criteria;
  criteria.maxIterations = std::min(std::max(settings.maxIterations, 0), 100);
  const double epsilon = std::min(std::max(settings.epsilon, 0.), 10.);
  criteria.squaredEpsilon = epsilon * epsilon;
  criteria.minEigThreshold = float(settings.minEigThreshold);
  criteria.useInitialFlow = settings.useInitialFlow;
  criteria.wideVectors = HAS_AVX2 && wideVectors;
  const WindowLayout layout(settings.window);

  const int threads = cv::getNumThreads();
  const int stripes = threads > 1 ? std::max(1, std::min(4 * threads, n / POINTS_PER_STRIPE)) : 1;
  if (int(scratch.size()) < stripes) scratch.resize(std::size_t(stripes));
  const std::size_t size = std::size_t(layout.size);
  for (int s = 0; s < stripes; ++s) {
    Scratch &buffers = scratch[std::size_t(s)];
    const auto atLeast = [](std::vector<std::int16_t> &buffer, std::size_t length) {
      if (buffer.size() < length) buffer.resize(length);
    };
    atLeast(buffers.intensities, size * size);
    atLeast(buffers.gradients, size * std::size_t(layout.gradientRow));
    atLeast(buffers.tailMagnitudes, size * CHUNK);
    atLeast(buffers.tailDifferences, size * CHUNK);
  }
  const auto trackStripes = [&](const cv::Range &range) {
    for (int s = range.start; s < range.end; ++s) {
      Scratch &buffers = scratch[std::size_t(s)];
      const WindowBuffers windowBuffers = {buffers.intensities.data(), buffers.gradients.data(),
                                           buffers.tailMagnitudes.data(),
                                           buffers.tailDifferences.data()};
      const int begin = int(std::int64_t(n) * s / stripes);
      const int end = int(std::int64_t(n) * (s + 1) / stripes);
      for (int i = begin; i < end; ++i) {
        trackPoint(levels, maxLevel, layout, criteria, windowBuffers, from[std::size_t(i)],
                   to[std::size_t(i)], status[std::size_t(i)]);
      }
    }
  };
  if (stripes == 1) {
    trackStripes(cv::Range(0, 1));
  } else {
    cv::parallel_for_(cv::Range(0, stripes), trackStripes, stripes);
  }
#else
  (void)previous;
  (void)current;
  (void)from;
  (void)to;
  (void)status;
  (void)settings;
  CV_Error(cv::Error::StsNotImplemented, "no vector flow on this processor");
#endif
}

}  // namespace tracker
