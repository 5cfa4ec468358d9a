#include "tracker/features/lucas_kanade_window.hpp"

#include <climits>
#include <cmath>

#include <opencv2/core.hpp>

#include "util/cpu_clones.hpp"

// The 128-bit path runs on every x86-64 processor; the 256-bit one is chosen at run time.
#if defined(__x86_64__)
#include <emmintrin.h>
#define QUILVANE_LUCAS_KANADE_VECTORS 1
#else
#define QUILVANE_LUCAS_KANADE_VECTORS 0
#endif
#if QUILVANE_LUCAS_KANADE_VECTORS && QUILVANE_HAS_AVX2_TARGET
#include <immintrin.h>
#define QUILVANE_LUCAS_KANADE_AVX2 1
#else
#define QUILVANE_LUCAS_KANADE_AVX2 0
#endif

namespace tracker {
namespace lucas_kanade {

Weights bilinearWeights(float a, float b) {
  constexpr float ONE = float(1 << WEIGHT_BITS);
  Weights w;
  w.w00 = int(std::lrint((1.f - a) * (1.f - b) * ONE));
  w.w01 = int(std::lrint(a * (1.f - b) * ONE));
  w.w10 = int(std::lrint((1.f - a) * b * ONE));
  w.w11 = (1 << WEIGHT_BITS) - w.w00 - w.w01 - w.w10;
  return w;
}

#if QUILVANE_LUCAS_KANADE_VECTORS
namespace {

// Interpolated intensities keep 5 fractional bits, interpolated derivatives none.
constexpr int INTENSITY_SHIFT = WEIGHT_BITS - 5;
// Floats hold every integer up to 2^24: a float sum of integers whose magnitudes add up to less
// than that never rounds, in any order, and equals the integer sum.
constexpr float EXACT_FLOAT_LIMIT = 16777216.f;

// Two 16-bit weights repeated in every 32-bit lane, for _mm_madd_epi16 on pixel pairs.
__m128i weightPair(int first, int second) {
  return _mm_set1_epi32(int((std::uint32_t(first) & 0xffffu) | (std::uint32_t(second) << 16)));
}

struct PackedWeights {
  explicit PackedWeights(const Weights &w)
      : top(weightPair(w.w00, w.w01)), bottom(weightPair(w.w10, w.w11)) {}
  __m128i top, bottom;
};

// The blend of each 16-bit value of p00 with its right (p01), lower (p10) and lower right
// (p11) neighbours, rounded and shifted right by SHIFT.
template <int SHIFT>
inline __m128i blend(__m128i p00, __m128i p01, __m128i p10, __m128i p11, const PackedWeights &w) {
  const __m128i rounding = _mm_set1_epi32(1 << (SHIFT - 1));
  const __m128i low =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p00, p01), w.top), rounding),
                    _mm_madd_epi16(_mm_unpacklo_epi16(p10, p11), w.bottom));
  const __m128i high =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p00, p01), w.top), rounding),
                    _mm_madd_epi16(_mm_unpackhi_epi16(p10, p11), w.bottom));
  return _mm_packs_epi32(_mm_srai_epi32(low, SHIFT), _mm_srai_epi32(high, SHIFT));
}

inline __m128i loadPixels(const std::uint8_t *p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                           _mm_setzero_si128());
}

inline __m128i load(const std::int16_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Intensities of eight pixels from row[0..8] and the row below, with 5 fractional bits.
inline __m128i blendIntensities(const std::uint8_t *row, std::ptrdiff_t step,
                                const PackedWeights &w) {
  return blend<INTENSITY_SHIFT>(loadPixels(row), loadPixels(row + 1), loadPixels(row + step),
                                loadPixels(row + step + 1), w);
}

// Derivative pairs (x0 y0 x1 y1 x2 y2 x3 y3) of four pixels from row[0..9] and the row below.
inline __m128i blendGradients(const std::int16_t *row, std::ptrdiff_t step,
                              const PackedWeights &w) {
  return blend<WEIGHT_BITS>(load(row), load(row + 2), load(row + step), load(row + step + 2), w);
}

inline void store(std::int16_t *p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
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
  QUILVANE_AVX2_TARGET void addChunk(__m256i pairs) {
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

// The window passes with 128-bit registers (see extractWindow and mismatchSums).
bool extractWindow128(const std::uint8_t *image, std::ptrdiff_t imageStep,
                      const std::int16_t *gradients, std::ptrdiff_t gradientStep,
                      const WindowLayout &windowLayout, const Weights &weights,
                      std::int16_t *intensities, std::int16_t *windowGradients,
                      std::int16_t *tailMagnitudes, float sums[3]) {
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

  // Adds one row's tail terms to the running sums in OpenCV's order. Running sums are whole
  // numbers, and while a sum and the magnitudes of the row's terms add up to less than 2^24,
  // no partial sum of the row rounds: the row's integer sum is added at once. Otherwise, term
  // by term.
  static void addTailRow(const WindowLayout &layout, bool tailBounded, const std::int16_t *diff,
                         const std::int16_t *row, const std::int16_t *magnitudes, float &tailX,
                         float &tailY) {
    if (tailBounded) {
      const __m128i differences = load(diff);
      __m128i first, second;
      pairedProducts(differences, row, layout, layout.fullChunks, first, second);
      const __m128i magnitude =
          _mm_max_epi16(differences, _mm_sub_epi16(_mm_setzero_si128(), differences));
      alignas(16) std::int32_t integers[4], bounds[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(integers), _mm_add_epi32(first, second));
      _mm_store_si128(reinterpret_cast<__m128i *>(bounds),
                      _mm_madd_epi16(magnitude, load(magnitudes)));
      const double bound =
          double(bounds[0]) + double(bounds[1]) + double(bounds[2]) + double(bounds[3]);
      if (std::fabs(double(tailX)) + bound < EXACT_FLOAT_LIMIT &&
          std::fabs(double(tailY)) + bound < EXACT_FLOAT_LIMIT) {
        tailX += float(integers[0] + integers[2]);
        tailY += float(integers[1] + integers[3]);
        return;
      }
    }
    for (int lane = layout.firstTailLane; lane < CHUNK; ++lane) {
      int x, y;
      layout.derivatives(row, layout.fullChunks, lane, x, y);
      tailX += float(diff[lane] * x);
      tailY += float(diff[lane] * y);
    }
  }

  void addFull(__m128i first, __m128i second) {
    lanes0 = _mm_add_ps(lanes0, _mm_cvtepi32_ps(first));
    lanes1 = _mm_add_ps(lanes1, _mm_cvtepi32_ps(second));
  }
#if QUILVANE_LUCAS_KANADE_AVX2
  // Two chunks, the low half's first.
  QUILVANE_AVX2_TARGET void addFullPair(__m256i first, __m256i second) {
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
    tailBound = _mm_add_ps(tailBound, _mm_cvtepi32_ps(_mm_madd_epi16(magnitude, load(magnitudes))));
    store(differences, diff);
  }

  // sums: x, y as OpenCV totals them. The tail's float sums equal its integer sums when the
  // magnitudes of its terms add up to less than 2^24 (a float sum of non-negative terms reaches
  // 2^24 exactly when their true sum does, whatever its rounding); otherwise they are added
  // again row by row.
  void finish(const WindowLayout &layout, bool tailBounded, const std::int16_t *differences,
              const std::int16_t *windowGradients, const std::int16_t *tailMagnitudes,
              float sums[2]) const {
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
          addTailRow(layout, tailBounded, differences + y * CHUNK,
                     windowGradients + y * layout.gradientRow, tailMagnitudes + y * CHUNK, tailX,
                     tailY);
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

void mismatchSums128(const std::uint8_t *image, std::ptrdiff_t imageStep,
                     const WindowLayout &windowLayout, const Weights &weights,
                     const std::int16_t *intensities, const std::int16_t *windowGradients,
                     const std::int16_t *tailMagnitudes, bool tailBounded,
                     std::int16_t *tailDifferences, float sums[2]) {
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
      const __m128i diff =
          _mm_subs_epi16(blendIntensities(pixels + x, imageStep, w), load(intensityRow + x));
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
  totals.finish(layout, tailBounded, tailDifferences, windowGradients, tailMagnitudes, sums);
}

#if QUILVANE_LUCAS_KANADE_AVX2

// The same two passes with 256-bit registers: two chunks side by side, each in its own
// 128-bit half, where every operation stays (the arithmetic of each half is that above).

QUILVANE_AVX2_TARGET inline __m256i loadPair(const std::int16_t *low, const std::int16_t *high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load(low)), load(high), 1);
}

QUILVANE_AVX2_TARGET inline __m256i pairWeights(__m128i weights) {
  return _mm256_broadcastsi128_si256(weights);
}

// Eight pixels at p[a..] in the low half and eight at p[b..] in the high, widened to 16 bits.
QUILVANE_AVX2_TARGET inline __m256i loadPixelPair(const std::uint8_t *p, int a, int b) {
  return _mm256_cvtepu8_epi16(
      _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + a)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + b))));
}

QUILVANE_AVX2_TARGET inline __m256i loadPixelRun(const std::uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

QUILVANE_AVX2_TARGET inline __m256i load256(const std::int16_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The 256-bit blend: each half as the 128-bit one.
template <int SHIFT>
QUILVANE_AVX2_TARGET inline __m256i blend(__m256i p00, __m256i p01, __m256i p10, __m256i p11,
                                          __m256i top, __m256i bottom) {
  const __m256i rounding = _mm256_set1_epi32(1 << (SHIFT - 1));
  const __m256i low = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(p00, p01), top), rounding),
      _mm256_madd_epi16(_mm256_unpacklo_epi16(p10, p11), bottom));
  const __m256i high = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(p00, p01), top), rounding),
      _mm256_madd_epi16(_mm256_unpackhi_epi16(p10, p11), bottom));
  return _mm256_packs_epi32(_mm256_srai_epi32(low, SHIFT), _mm256_srai_epi32(high, SHIFT));
}

// Intensities of the sixteen pixels at row[0..16] and the row below: a chunk in each half.
QUILVANE_AVX2_TARGET inline __m256i blendIntensityRun(const std::uint8_t *row, std::ptrdiff_t step,
                                                      __m256i top, __m256i bottom) {
  const __m256i p00 = loadPixelRun(row), p01 = loadPixelRun(row + 1);
  const __m256i p10 = loadPixelRun(row + step), p11 = loadPixelRun(row + step + 1);
  return blend<INTENSITY_SHIFT>(p00, p01, p10, p11, top, bottom);
}

// Intensities of the eight pixels at row[a..] in the low half and at row[b..] in the high.
QUILVANE_AVX2_TARGET inline __m256i blendIntensityPair(const std::uint8_t *row, std::ptrdiff_t step,
                                                       int a, int b, __m256i top, __m256i bottom) {
  const __m256i p00 = loadPixelPair(row, a, b), p01 = loadPixelPair(row + 1, a, b);
  const __m256i p10 = loadPixelPair(row + step, a, b);
  const __m256i p11 = loadPixelPair(row + step + 1, a, b);
  return blend<INTENSITY_SHIFT>(p00, p01, p10, p11, top, bottom);
}

// Derivative pairs of the eight pixels at row[0..17] and the row below: pixels 0-3 in the low
// half, 4-7 in the high.
QUILVANE_AVX2_TARGET inline __m256i blendGradientChunk(const std::int16_t *row, std::ptrdiff_t step,
                                                       __m256i top, __m256i bottom) {
  return blend<WEIGHT_BITS>(load256(row), load256(row + 2), load256(row + step),
                            load256(row + step + 2), top, bottom);
}

// The tail's covariance terms of one row, (xx, xy, yy, 0) per pixel in order, added to the
// running sum; pairs holds the tail chunk's derivative pairs with the lanes before the tail
// zeroed, whose zero terms leave the sum as it is (it is never -0).
QUILVANE_AVX2_TARGET inline __m128 addTailCovariancesAvx2(__m128 tail, __m256i pairs) {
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

QUILVANE_AVX2_TARGET bool extractWindowAvx2(const std::uint8_t *image, std::ptrdiff_t imageStep,
                                            const std::int16_t *gradients,
                                            std::ptrdiff_t gradientStep,
                                            const WindowLayout &windowLayout,
                                            const Weights &weights, std::int16_t *intensities,
                                            std::int16_t *windowGradients,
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
      const __m128i halves[2] = {_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1)};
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
      const __m128i halves[2] = {_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1)};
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
QUILVANE_AVX2_TARGET inline void pairedProductsAvx2(__m256i diff, const std::int16_t *pairs,
                                                    __m256i &first, __m256i &second) {
  const __m256i low = _mm256_unpacklo_epi16(diff, diff);
  const __m256i high = _mm256_unpackhi_epi16(diff, diff);
  first = _mm256_madd_epi16(_mm256_unpacklo_epi16(low, high), load256(pairs));
  second = _mm256_madd_epi16(_mm256_unpackhi_epi16(low, high), load256(pairs + 2 * CHUNK));
}

QUILVANE_AVX2_TARGET void mismatchSumsAvx2(const std::uint8_t *image, std::ptrdiff_t imageStep,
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
      __m128i diff =
          _mm_subs_epi16(blendIntensities(pixels + x, imageStep, w), load(intensityRow + x));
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
  // The compiler leaves the upper halves of the 256-bit registers dirty here; the 128-bit code
  // that follows, here and in the caller (the filter's SSE2 products among it), would then pay
  // for merging them at every instruction.
  _mm256_zeroupper();
  totals.finish(layout, tailBounded, tailDifferences, windowGradients, tailMagnitudes, sums);
}

#endif  // QUILVANE_LUCAS_KANADE_AVX2

}  // namespace

bool hasVectors() {
  return true;
}

bool hasWideVectors() {
  return QUILVANE_LUCAS_KANADE_AVX2 && util::cpuHasAvx2();
}

bool extractWindow(bool wide, const std::uint8_t *image, std::ptrdiff_t imageStep,
                   const std::int16_t *gradients, std::ptrdiff_t gradientStep,
                   const WindowLayout &layout, const Weights &weights, const WindowBuffers &buffers,
                   float sums[3]) {
#if QUILVANE_LUCAS_KANADE_AVX2
  if (wide) {
    return extractWindowAvx2(image, imageStep, gradients, gradientStep, layout, weights,
                             buffers.intensities, buffers.gradients, buffers.tailMagnitudes, sums);
  }
#endif
  return extractWindow128(image, imageStep, gradients, gradientStep, layout, weights,
                          buffers.intensities, buffers.gradients, buffers.tailMagnitudes, sums);
}

void mismatchSums(bool wide, const std::uint8_t *image, std::ptrdiff_t imageStep,
                  const WindowLayout &layout, const Weights &weights, const WindowBuffers &buffers,
                  bool tailBounded, float sums[2]) {
#if QUILVANE_LUCAS_KANADE_AVX2
  if (wide) {
    mismatchSumsAvx2(image, imageStep, layout, weights, buffers.intensities, buffers.gradients,
                     buffers.tailMagnitudes, tailBounded, buffers.tailDifferences, sums);
    return;
  }
#endif
  mismatchSums128(image, imageStep, layout, weights, buffers.intensities, buffers.gradients,
                  buffers.tailMagnitudes, tailBounded, buffers.tailDifferences, sums);
}

#else  // QUILVANE_LUCAS_KANADE_VECTORS

bool hasVectors() {
  return false;
}
bool hasWideVectors() {
  return false;
}

bool extractWindow(bool, const std::uint8_t *, std::ptrdiff_t, const std::int16_t *, std::ptrdiff_t,
                   const WindowLayout &, const Weights &, const WindowBuffers &, float[3]) {
  CV_Error(cv::Error::StsNotImplemented, "no vector flow on this processor");
}

void mismatchSums(bool, const std::uint8_t *, std::ptrdiff_t, const WindowLayout &, const Weights &,
                  const WindowBuffers &, bool, float[2]) {
  CV_Error(cv::Error::StsNotImplemented, "no vector flow on this processor");
}

#endif  // QUILVANE_LUCAS_KANADE_VECTORS

}  // namespace lucas_kanade
}  // namespace tracker
