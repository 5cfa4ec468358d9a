#ifndef QUILVANE_ODOMETRY_FILTER_WIDE_PRODUCTS_HPP
#define QUILVANE_ODOMETRY_FILTER_WIDE_PRODUCTS_HPP

// The filter's dense algebra (H P, H P H^T, the innovation covariance's factorisation, the gain
// factor's substitution and the covariance's rank update with its overflow bound) in an
// AVX2+FMA form, beside Eigen's portable SSE2 code. The form is chosen once, at start, from what
// the processor runs, so that the binary needs no instruction-set flags. Most wide kernels round
// differently (fused multiply-adds, another summation order): both forms agree to rounding. The
// kernels that sum in order round as the portable code does, bit for bit.
namespace odometry {
namespace wide_products {

// Whether this processor runs the AVX2+FMA form.
bool available();
// Whether the filter takes the AVX2+FMA form: by default wherever it is available.
bool inUse();
// Lets tests and benchmarks compare the forms. Asking for the wide form where it is not
// available leaves the portable one; returns whether the wide form is now in use. Not for
// use while a filter runs on another thread.
bool use(bool wide);

// The operands of C += alpha A B, column-major: C (rows x cols, leading dimension ldc) and A
// (rows x depth, leading dimension lda); B (depth x cols) is read as
// b[p * bDepthStride + j * bColumnStride], so that B's transpose is passed with the strides
// swapped. With lowerOnly only the entries of C on and below the diagonal are needed: the
// others may be left changed, or not.
struct Product {
  long rows, cols, depth;
  double alpha;
  const double *a;
  long lda;
  const double *b;
  long bDepthStride, bColumnStride;
  double *c;
  long ldc;
  bool lowerOnly;
};

// C += alpha A B in the AVX2+FMA form; only where available() holds.
void multiplyAdd(const Product &product);

// C += alpha A B as Eigen's portable lazy product sums it: each entry's products over the depth
// rounded one by one and added in order, then added to C, so that with alpha 1 the result is
// the portable form's bit for bit. In the AVX2 form; only where available() holds.
void multiplyAddInOrder(const Product &product);

// The two rows of H P that an observation's pose gives, out (2 x order, column-major, leading
// dimension ldo) := D Q, for D (2 x 7, leading dimension ldd) and Q the rows of P (order x
// order, leading dimension ldp) at the pose's position (3 rows from positionRow) and quaternion
// (4 from quaternionRow): each entry the position's sum plus the quaternion's, both in order as
// in multiplyAddInOrder. In the AVX2 form; only where available() holds.
void multiplyPoseRows(const double *d, long ldd, const double *p, long ldp, long order,
                      long positionRow, long quaternionRow, double *out, long ldo);

// Z := Z L^-T in place, for Z (rows x order, column-major, leading dimension ldz) and L
// (order x order, leading dimension ldl) unit lower triangular, whose diagonal is not read:
// the forward substitution Y = L^-1 B with B = Z^T, kept transposed so that each step is a
// contiguous column. In the AVX2+FMA form; only where available() holds.
void solveUnitLowerTransposed(long rows, long order, const double *l, long ldl, double *z,
                              long ldz);

// The largest magnitude among the entries of A (rows x cols, column-major, leading dimension
// lda), only those on and below the diagonal with lowerOnly; NaN when one of them is NaN. In
// the AVX2 form; only where available() holds.
double largestMagnitude(long rows, long cols, const double *a, long lda, bool lowerOnly);

// The unpivoted LDLT factorisation of a symmetric matrix A (order x order, column-major,
// leading dimension lda), of which only the lower triangle is read: L's multipliers replace
// it below the diagonal, D goes to d. Stops, returning false, at the first pivot that is not
// positive and finite. In the AVX2+FMA form; only where available() holds.
bool factorizeLdlt(long order, double *a, long lda, double *d);

}  // namespace wide_products
}  // namespace odometry

#endif
