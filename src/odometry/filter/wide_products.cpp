#include "odometry/filter/wide_products.hpp"

#include <atomic>

#include "util/cpu_clones.hpp"

#if QUILVANE_HAS_AVX2_TARGET
#include <immintrin.h>
#endif

// Only intrinsics and plain loops here, no inline library code: a function compiled for AVX2
// must not stand in for a portable one of the same name elsewhere in the link.
namespace odometry {
namespace wide_products {
namespace {

std::atomic<bool> wideChosen{util::cpuHasAvx2Fma()};

#if QUILVANE_HAS_AVX2_TARGET

// C's tiles are 8 rows (two vectors of four) by up to 4 columns, summed over the whole depth in
// registers: each step loads two vectors of A and broadcasts four entries of B.
constexpr long TILE_ROWS = 8, TILE_COLUMNS = 4;

// All ones in the lanes below `count`.
QUILVANE_AVX2_FMA_TARGET inline __m256i laneMask(long count) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(count), _mm256_setr_epi64x(0, 1, 2, 3));
}

template <bool MASKED>
QUILVANE_AVX2_FMA_TARGET inline __m256d loadRows(const double *p, __m256i mask) {
  return MASKED ? _mm256_maskload_pd(p, mask) : _mm256_loadu_pd(p);
}

// out += alpha sum, in the lanes of the mask.
template <bool MASKED>
QUILVANE_AVX2_FMA_TARGET inline void addRows(double *out, __m256d alpha, __m256d sum,
                                             __m256i mask) {
  const __m256d result = _mm256_fmadd_pd(alpha, sum, loadRows<MASKED>(out, mask));
  if (MASKED) {
    _mm256_maskstore_pd(out, mask, result);
  } else {
    _mm256_storeu_pd(out, result);
  }
}

// One tile at (i0, j0) of `columns` columns (1 to 4; a narrower tile repeats its last column
// without storing it). MASKED for a tile of fewer than eight rows, whose lanes past the last
// row are neither read nor written.
template <bool MASKED>
QUILVANE_AVX2_FMA_TARGET void tile(const Product &g, long i0, long j0, long columns,
                                   __m256i mask0, __m256i mask1) {
  const long depth = g.depth, lda = g.lda, bStep = g.bDepthStride;
  const double *a = g.a + i0;
  const double *b0 = g.b + j0 * g.bColumnStride;
  const double *b1 = b0 + (columns > 1 ? g.bColumnStride : 0);
  const double *b2 = b0 + (columns > 2 ? 2 * g.bColumnStride : columns > 1 ? g.bColumnStride : 0);
  const double *b3 = b0 + (columns - 1) * g.bColumnStride;
  __m256d top0 = _mm256_setzero_pd(), top1 = top0, top2 = top0, top3 = top0;
  __m256d bottom0 = top0, bottom1 = top0, bottom2 = top0, bottom3 = top0;
  for (long p = 0; p < depth; ++p) {
    const __m256d a0 = loadRows<MASKED>(a, mask0);
    const __m256d a1 = loadRows<MASKED>(a + 4, mask1);
    a += lda;
    __m256d bc = _mm256_broadcast_sd(b0 + p * bStep);
    top0 = _mm256_fmadd_pd(a0, bc, top0);
    bottom0 = _mm256_fmadd_pd(a1, bc, bottom0);
    bc = _mm256_broadcast_sd(b1 + p * bStep);
    top1 = _mm256_fmadd_pd(a0, bc, top1);
    bottom1 = _mm256_fmadd_pd(a1, bc, bottom1);
    bc = _mm256_broadcast_sd(b2 + p * bStep);
    top2 = _mm256_fmadd_pd(a0, bc, top2);
    bottom2 = _mm256_fmadd_pd(a1, bc, bottom2);
    bc = _mm256_broadcast_sd(b3 + p * bStep);
    top3 = _mm256_fmadd_pd(a0, bc, top3);
    bottom3 = _mm256_fmadd_pd(a1, bc, bottom3);
  }
  const __m256d alpha = _mm256_set1_pd(g.alpha);
  double *out = g.c + i0 + j0 * g.ldc;
  const long ldc = g.ldc;
  addRows<MASKED>(out, alpha, top0, mask0);
  addRows<MASKED>(out + 4, alpha, bottom0, mask1);
  if (columns < 2) return;
  addRows<MASKED>(out + ldc, alpha, top1, mask0);
  addRows<MASKED>(out + ldc + 4, alpha, bottom1, mask1);
  if (columns < 3) return;
  addRows<MASKED>(out + 2 * ldc, alpha, top2, mask0);
  addRows<MASKED>(out + 2 * ldc + 4, alpha, bottom2, mask1);
  if (columns < 4) return;
  addRows<MASKED>(out + 3 * ldc, alpha, top3, mask0);
  addRows<MASKED>(out + 3 * ldc + 4, alpha, bottom3, mask1);
}

QUILVANE_AVX2_FMA_TARGET void multiplyAddAvx2Fma(const Product &g) {
  const __m256i all = _mm256_set1_epi64x(-1);
  for (long j0 = 0; j0 < g.cols; j0 += TILE_COLUMNS) {
    const long columns = g.cols - j0 < TILE_COLUMNS ? g.cols - j0 : TILE_COLUMNS;
    // Rows wholly above the diagonal are not needed in a lower-only product.
    const long firstRow = g.lowerOnly ? j0 - j0 % TILE_ROWS : 0;
    for (long i0 = firstRow; i0 < g.rows; i0 += TILE_ROWS) {
      const long rows = g.rows - i0;
      if (rows >= TILE_ROWS) {
        tile<false>(g, i0, j0, columns, all, all);
      } else {
        tile<true>(g, i0, j0, columns, laneMask(rows), laneMask(rows - 4));
      }
    }
  }
  // Dirty upper halves would slow every SSE instruction that follows, Eigen's among them.
  _mm256_zeroupper();
}

#endif

}  // namespace

bool available() { return util::cpuHasAvx2Fma(); }

bool inUse() { return wideChosen.load(std::memory_order_relaxed); }

bool use(bool wide) {
  wideChosen.store(wide && available(), std::memory_order_relaxed);
  return inUse();
}

void multiplyAdd(const Product &product) {
#if QUILVANE_HAS_AVX2_TARGET
  if (product.rows > 0 && product.cols > 0 && product.depth > 0) multiplyAddAvx2Fma(product);
#else
  (void)product;
#endif
}

}  // namespace wide_products
}  // namespace odometry
