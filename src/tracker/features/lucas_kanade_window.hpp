#ifndef QUILVANE_TRACKER_FEATURES_LUCAS_KANADE_WINDOW_HPP
#define QUILVANE_TRACKER_FEATURES_LUCAS_KANADE_WINDOW_HPP

#include <cstddef>
#include <cstdint>

// The window arithmetic of LucasKanadeFlow, as OpenCV's 128-bit vector path on x86-64 does it:
// the fixed-point bilinear interpolation of a window and the float sums of its derivative
// products (once per point and level) and of its differences with the next image (once per
// iteration), each float sum added in OpenCV's order. On x86-64 only; other processors keep
// OpenCV's flow.
namespace tracker {
namespace lucas_kanade {

// Window columns are taken eight at a time, as in OpenCV's vector loop; OpenCV leaves the rest
// (the tail) to scalar code, whose sums run pixel by pixel.
constexpr int CHUNK = 8;
// Windows taken: the tail is read as the last eight columns, and a row has few chunks.
constexpr int MIN_WINDOW = CHUNK, MAX_WINDOW = 255;
// Bilinear weights are in 14-bit fixed point, and the sums of products are scaled by 2^-20.
constexpr int WEIGHT_BITS = 14;
constexpr float SUM_SCALE = 1.f / (1 << 20);

// The four bilinear weights of a window whose top-left corner lies at fraction (a, b) past a
// pixel, rounded as OpenCV rounds them; the last takes the rounding remainder.
struct Weights {
  int w00, w01, w10, w11;
};
Weights bilinearWeights(float a, float b);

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
    return chunk < pairedChunks ? 4 * CHUNK * (chunk / 2) + CHUNK * (chunk % 2) : 2 * CHUNK * chunk;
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

// A window's buffers: intensities (size x size), derivatives (size x gradientRow), and eight
// values per row for the tail's derivative magnitudes and differences.
struct WindowBuffers {
  std::int16_t *intensities, *gradients, *tailMagnitudes, *tailDifferences;
};

// Whether this build has the window arithmetic, and whether this processor runs its 256-bit
// form (AVX2, chosen at run time: the binary needs no instruction-set flags).
bool hasVectors();
bool hasWideVectors();

// Interpolates the window of the previous image and its derivatives at the weights' position
// (image and gradients point at the window's top-left pixel) into the buffers. Returns the
// sums of the squared derivatives (xx, xy, yy), unscaled, as OpenCV adds them, and whether
// the tail's derivative magnitudes are exact (a derivative of -32768 has none in 16 bits).
bool extractWindow(bool wide, const std::uint8_t *image, std::ptrdiff_t imageStep,
                   const std::int16_t *gradients, std::ptrdiff_t gradientStep,
                   const WindowLayout &layout, const Weights &weights, const WindowBuffers &buffers,
                   float sums[3]);

// The sums of the intensity differences times the derivatives (x, y), unscaled, between the
// buffers and the next image's window at the weights' position (image points at its top-left
// pixel), as OpenCV adds them. tailBounded is extractWindow's result.
void mismatchSums(bool wide, const std::uint8_t *image, std::ptrdiff_t imageStep,
                  const WindowLayout &layout, const Weights &weights, const WindowBuffers &buffers,
                  bool tailBounded, float sums[2]);

}  // namespace lucas_kanade
}  // namespace tracker

#endif
