#include "odometry/filter/wide_products.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <stdexcept>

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
QUILVANE_AVX2_TARGET inline __m256i laneMask(long count) {
  return _mm256_cmpgt_epi64(_mm256_set1_epi64x(count), _mm256_setr_epi64x(0, 1, 2, 3));
}

template <bool MASKED>
QUILVANE_AVX2_TARGET inline __m256d loadRows(const double *p, __m256i mask) {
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
QUILVANE_AVX2_FMA_TARGET void tile(const Product &g, long i0, long j0, long columns, __m256i mask0,
                                   __m256i mask1) {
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

// The kernels in this order are compiled for AVX2 without FMA: each product is rounded before
// it is added, and the sums run in the order of Eigen's portable lazy products, so that their
// results are the portable form's bit for bit.

// ((w0 v0 + w1 v1) + w2 v2) + ..
QUILVANE_AVX2_TARGET inline __m256d sumInOrder(const __m256d *weights, const __m256d *values,
                                               int count) {
  __m256d sum = _mm256_mul_pd(weights[0], values[0]);
  for (int k = 1; k < count; ++k) sum = _mm256_add_pd(sum, _mm256_mul_pd(weights[k], values[k]));
  return sum;
}

// Four rows from p (column-major, leading dimension ldp) at four columns, as one vector per row:
// the 4 x 4 block loaded by columns and transposed. Rows outside the mask read as zero.
QUILVANE_AVX2_TARGET inline void loadRowBlock(const double *p, long ldp, __m256i mask,
                                              __m256d rows[4]) {
  const __m256d c0 = _mm256_maskload_pd(p, mask), c1 = _mm256_maskload_pd(p + ldp, mask);
  const __m256d c2 = _mm256_maskload_pd(p + 2 * ldp, mask);
  const __m256d c3 = _mm256_maskload_pd(p + 3 * ldp, mask);
  const __m256d t0 = _mm256_unpacklo_pd(c0, c1), t1 = _mm256_unpackhi_pd(c0, c1);
  const __m256d t2 = _mm256_unpacklo_pd(c2, c3), t3 = _mm256_unpackhi_pd(c2, c3);
  rows[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  rows[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  rows[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  rows[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Two rows at four columns into `out`, where each column's two rows lie next to each other.
QUILVANE_AVX2_TARGET inline void storeRowPair(__m256d top, __m256d bottom, double *out, long ldo) {
  const __m256d even = _mm256_unpacklo_pd(top, bottom);  // columns 0 and 2
  const __m256d odd = _mm256_unpackhi_pd(top, bottom);   // columns 1 and 3
  _mm_storeu_pd(out, _mm256_castpd256_pd128(even));
  _mm_storeu_pd(out + ldo, _mm256_castpd256_pd128(odd));
  _mm_storeu_pd(out + 2 * ldo, _mm256_extractf128_pd(even, 1));
  _mm_storeu_pd(out + 3 * ldo, _mm256_extractf128_pd(odd, 1));
}

// One row of the pose's product at one column: the position's sum plus the quaternion's.
QUILVANE_AVX2_TARGET inline double poseRowAt(const double *d, long ldd, const double *column,
                                             long positionRow, long quaternionRow) {
  double position = d[0] * column[positionRow];
  for (long k = 1; k < 3; ++k) position += d[k * ldd] * column[positionRow + k];
  double quaternion = d[3 * ldd] * column[quaternionRow];
  for (long k = 1; k < 4; ++k) quaternion += d[(3 + k) * ldd] * column[quaternionRow + k];
  return position + quaternion;
}

QUILVANE_AVX2_TARGET void multiplyPoseRowsAvx2(const double *d, long ldd, const double *p, long ldp,
                                               long order, long positionRow, long quaternionRow,
                                               double *out, long ldo) {
  __m256d top[7], bottom[7];
  for (int k = 0; k < 7; ++k) {
    top[k] = _mm256_broadcast_sd(d + k * ldd);
    bottom[k] = _mm256_broadcast_sd(d + 1 + k * ldd);
  }
  // The position's three rows are read as four with the last masked off, so that no read
  // passes the matrix.
  const __m256i positionMask = laneMask(3), all = _mm256_set1_epi64x(-1);
  long j = 0;
  for (; j + 4 <= order; j += 4) {
    __m256d position[4], quaternion[4];
    loadRowBlock(p + positionRow + j * ldp, ldp, positionMask, position);
    loadRowBlock(p + quaternionRow + j * ldp, ldp, all, quaternion);
    storeRowPair(
        _mm256_add_pd(sumInOrder(top, position, 3), sumInOrder(top + 3, quaternion, 4)),
        _mm256_add_pd(sumInOrder(bottom, position, 3), sumInOrder(bottom + 3, quaternion, 4)),
        out + j * ldo, ldo);
  }
  for (; j < order; ++j) {
    const double *column = p + j * ldp;
    out[j * ldo] = poseRowAt(d, ldd, column, positionRow, quaternionRow);
    out[1 + j * ldo] = poseRowAt(d + 1, ldd, column, positionRow, quaternionRow);
  }
  _mm256_zeroupper();
}

// C += alpha A B with the product's operands at COLUMNS columns from j0 and four rows from i
// (fewer, masked, in a last step), each entry's sum over the depth in order.
template <bool MASKED, int COLUMNS>
QUILVANE_AVX2_TARGET inline void addInOrderRows(const Product &g, long i, long j0, __m256i mask) {
  const double *b = g.b + j0 * g.bColumnStride;
  __m256d sums[COLUMNS];
  __m256d a = loadRows<MASKED>(g.a + i, mask);
#pragma GCC unroll 4
  for (int c = 0; c < COLUMNS; ++c) {
    sums[c] = _mm256_mul_pd(a, _mm256_broadcast_sd(b + c * g.bColumnStride));
  }
  for (long p = 1; p < g.depth; ++p) {
    a = loadRows<MASKED>(g.a + i + p * g.lda, mask);
#pragma GCC unroll 4
    for (int c = 0; c < COLUMNS; ++c) {
      const __m256d bc = _mm256_broadcast_sd(b + p * g.bDepthStride + c * g.bColumnStride);
      sums[c] = _mm256_add_pd(sums[c], _mm256_mul_pd(a, bc));
    }
  }
  const __m256d alpha = _mm256_set1_pd(g.alpha);
#pragma GCC unroll 4
  for (int c = 0; c < COLUMNS; ++c) {
    double *out = g.c + i + (j0 + c) * g.ldc;
    const __m256d result =
        _mm256_add_pd(loadRows<MASKED>(out, mask), _mm256_mul_pd(alpha, sums[c]));
    if (MASKED) {
      _mm256_maskstore_pd(out, mask, result);
    } else {
      _mm256_storeu_pd(out, result);
    }
  }
}

template <int COLUMNS>
QUILVANE_AVX2_TARGET inline void addInOrderColumns(const Product &g, long j0) {
  long i = 0;
  for (; i + 4 <= g.rows; i += 4) {
    addInOrderRows<false, COLUMNS>(g, i, j0, _mm256_set1_epi64x(-1));
  }
  if (i < g.rows) addInOrderRows<true, COLUMNS>(g, i, j0, laneMask(g.rows - i));
}

QUILVANE_AVX2_TARGET void multiplyAddInOrderAvx2(const Product &g) {
  long j0 = 0;
  for (; j0 + 4 <= g.cols; j0 += 4) addInOrderColumns<4>(g, j0);
  switch (g.cols - j0) {
    case 3:
      addInOrderColumns<3>(g, j0);
      break;
    case 2:
      addInOrderColumns<2>(g, j0);
      break;
    case 1:
      addInOrderColumns<1>(g, j0);
      break;
    default:
      break;
  }
  _mm256_zeroupper();
}

// Up to 32 rows of every column of Z: column i minus L(i, k) times each column k before it,
// already final, summed in registers. Eight vectors keep both fused multiply-add units busy
// across their latency. MASKED for a last block of fewer rows, `rows` of them.
template <bool MASKED>
QUILVANE_AVX2_FMA_TARGET void substituteRows(long rows, long order, const double *l, long ldl,
                                             double *z, long ldz) {
  constexpr int VECTORS = 8;
  __m256i mask[VECTORS];
#pragma GCC unroll 8
  for (int v = 0; v < VECTORS; ++v) mask[v] = laneMask(rows - 4 * v);
  for (long i = 0; i < order; ++i) {
    __m256d sum[VECTORS];
    double *zi = z + i * ldz;
#pragma GCC unroll 8
    for (int v = 0; v < VECTORS; ++v) sum[v] = loadRows<MASKED>(zi + 4 * v, mask[v]);
    for (long k = 0; k < i; ++k) {
      const __m256d lik = _mm256_broadcast_sd(l + i + k * ldl);
      const double *zk = z + k * ldz;
#pragma GCC unroll 8
      for (int v = 0; v < VECTORS; ++v) {
        sum[v] = _mm256_fnmadd_pd(lik, loadRows<MASKED>(zk + 4 * v, mask[v]), sum[v]);
      }
    }
#pragma GCC unroll 8
    for (int v = 0; v < VECTORS; ++v) {
      if (MASKED) {
        _mm256_maskstore_pd(zi + 4 * v, mask[v], sum[v]);
      } else {
        _mm256_storeu_pd(zi + 4 * v, sum[v]);
      }
    }
  }
}

QUILVANE_AVX2_FMA_TARGET void solveUnitLowerTransposedAvx2Fma(long rows, long order,
                                                              const double *l, long ldl, double *z,
                                                              long ldz) {
  constexpr long BLOCK_ROWS = 32;
  long r0 = 0;
  for (; r0 + BLOCK_ROWS <= rows; r0 += BLOCK_ROWS) {
    substituteRows<false>(BLOCK_ROWS, order, l, ldl, z + r0, ldz);
  }
  if (r0 < rows) substituteRows<true>(rows - r0, order, l, ldl, z + r0, ldz);
  _mm256_zeroupper();
}

QUILVANE_AVX2_FMA_TARGET double largestMagnitudeAvx2(long rows, long cols, const double *a,
                                                     long lda, bool lowerOnly) {
  const __m256d signBit = _mm256_set1_pd(-0.0);
  __m256d largest = _mm256_setzero_pd(), unordered = _mm256_setzero_pd();
  for (long j = 0; j < cols; ++j) {
    const double *column = a + j * lda;
    for (long i = lowerOnly ? j : 0; i < rows; i += 4) {
      const __m256d v = rows - i >= 4 ? _mm256_loadu_pd(column + i)
                                      : loadRows<true>(column + i, laneMask(rows - i));
      // max_pd drops a NaN in its first operand, so NaN is tracked apart.
      unordered = _mm256_or_pd(unordered, _mm256_cmp_pd(v, v, _CMP_UNORD_Q));
      largest = _mm256_max_pd(largest, _mm256_andnot_pd(signBit, v));
    }
  }
  const bool hasNaN = _mm256_movemask_pd(unordered) != 0;
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, largest);
  _mm256_zeroupper();
  if (hasNaN) return std::numeric_limits<double>::quiet_NaN();
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// Column j minus multiplier times column k, from row j down, four rows to a step, the last step
// masked.
QUILVANE_AVX2_FMA_TARGET inline void subtractMultiple(long order, long j, double multiplier,
                                                      const double *columnK, double *columnJ) {
  const __m256d m = _mm256_set1_pd(multiplier);
  long i = j;
  for (; i + 4 <= order; i += 4) {
    _mm256_storeu_pd(columnJ + i, _mm256_fnmadd_pd(m, _mm256_loadu_pd(columnK + i),
                                                   _mm256_loadu_pd(columnJ + i)));
  }
  if (i < order) {
    const __m256i mask = laneMask(order - i);
    const __m256d updated =
        _mm256_fnmadd_pd(m, loadRows<true>(columnK + i, mask), loadRows<true>(columnJ + i, mask));
    _mm256_maskstore_pd(columnJ + i, mask, updated);
  }
}

// Right-looking: column k's pivot, then every later column j minus multiplier j (entry j of
// column k over the pivot) times column k. Column j reads column k from row j down only, so
// the multipliers, four at a time from one vector division, replace entries j.. of column k
// once their columns are done.
QUILVANE_AVX2_FMA_TARGET bool factorizeLdltAvx2Fma(long order, double *a, long lda, double *d) {
  bool positive = true;
  for (long k = 0; k < order && positive; ++k) {
    double *columnK = a + k * lda;
    const double pivot = columnK[k];
    positive = pivot > 0.0 && pivot <= std::numeric_limits<double>::max();
    if (!positive) break;
    d[k] = pivot;
    const __m256d pivots = _mm256_set1_pd(pivot);
    for (long j0 = k + 1; j0 < order; j0 += 4) {
      const long count = order - j0 < 4 ? order - j0 : 4;
      const __m256i mask = laneMask(count);
      const __m256d multipliers = _mm256_div_pd(loadRows<true>(columnK + j0, mask), pivots);
      alignas(32) double lanes[4];
      _mm256_store_pd(lanes, multipliers);
      for (long c = 0; c < count; ++c) {
        subtractMultiple(order, j0 + c, lanes[c], columnK, a + (j0 + c) * lda);
      }
      _mm256_maskstore_pd(columnK + j0, mask, multipliers);
    }
  }
  _mm256_zeroupper();
  return positive;
}

#else

// Reached only by a call past inUse(), which is false in such a build: loud rather than a
// silent zero, which the overflow bound would take for a safe covariance.
[[noreturn]] void notInThisBuild() {
  throw std::logic_error("the wide filter products are not in this build");
}

#endif

}  // namespace

bool available() {
  return util::cpuHasAvx2Fma();
}

bool inUse() {
  return wideChosen.load(std::memory_order_relaxed);
}

bool use(bool wide) {
  wideChosen.store(wide && available(), std::memory_order_relaxed);
  return inUse();
}

void multiplyAdd(const Product &product) {
#if QUILVANE_HAS_AVX2_TARGET
  if (product.rows > 0 && product.cols > 0 && product.depth > 0) multiplyAddAvx2Fma(product);
#else
  (void)product;
  notInThisBuild();
#endif
}

void multiplyAddInOrder(const Product &product) {
#if QUILVANE_HAS_AVX2_TARGET
  if (product.rows > 0 && product.cols > 0 && product.depth > 0) multiplyAddInOrderAvx2(product);
#else
  (void)product;
  notInThisBuild();
#endif
}

void multiplyPoseRows(const double *d, long ldd, const double *p, long ldp, long order,
                      long positionRow, long quaternionRow, double *out, long ldo) {
#if QUILVANE_HAS_AVX2_TARGET
  multiplyPoseRowsAvx2(d, ldd, p, ldp, order, positionRow, quaternionRow, out, ldo);
#else
  (void)d, (void)ldd, (void)p, (void)ldp, (void)order, (void)positionRow, (void)quaternionRow,
      (void)out, (void)ldo;
  notInThisBuild();
#endif
}

void solveUnitLowerTransposed(long rows, long order, const double *l, long ldl, double *z,
                              long ldz) {
#if QUILVANE_HAS_AVX2_TARGET
  if (rows > 0 && order > 1) solveUnitLowerTransposedAvx2Fma(rows, order, l, ldl, z, ldz);
#else
  (void)rows, (void)order, (void)l, (void)ldl, (void)z, (void)ldz;
  notInThisBuild();
#endif
}

double largestMagnitude(long rows, long cols, const double *a, long lda, bool lowerOnly) {
#if QUILVANE_HAS_AVX2_TARGET
  return largestMagnitudeAvx2(rows, cols, a, lda, lowerOnly);
#else
  (void)rows, (void)cols, (void)a, (void)lda, (void)lowerOnly;
  notInThisBuild();
#endif
}

bool factorizeLdlt(long order, double *a, long lda, double *d) {
#if QUILVANE_HAS_AVX2_TARGET
  return factorizeLdltAvx2Fma(order, a, lda, d);
#else
  (void)order, (void)a, (void)lda, (void)d;
  notInThisBuild();
#endif
}

}  // namespace wide_products
}  // namespace odometry
