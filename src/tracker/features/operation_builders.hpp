#ifndef QUILVANE_TRACKER_FEATURES_OPERATION_BUILDERS_HPP
#define QUILVANE_TRACKER_FEATURES_OPERATION_BUILDERS_HPP

#include <vector>

#include "image-arrays/function.hpp"
#include "image-arrays/image.hpp"

namespace accelerated {
namespace operations {
class StandardFactory;
}
}  // namespace accelerated

// The standard image operations of the GPU paths, built from their kernels and matrices.
namespace tracker {

// A correlation (the kernel is not flipped) with every weight multiplied by `scale`, taking
// every xStride-th column and yStride-th row; borders mirror without repeating the edge pixel,
// as OpenCV's reflect-101.
accelerated::operations::Function buildMirroredConvolution(
    accelerated::operations::StandardFactory &factory, std::vector<std::vector<double>> kernel,
    double scale, const accelerated::ImageTypeSpec &input,
    const accelerated::ImageTypeSpec &output, int xStride = 1, int yStride = 1);

// Output channel c = sum over j of linear[c][j] x input channel j, plus bias[c] (missing
// entries count as 0).
accelerated::operations::Function buildPixelwiseAffine(
    accelerated::operations::StandardFactory &factory, std::vector<std::vector<double>> linear,
    std::vector<double> bias, const accelerated::ImageTypeSpec &input,
    const accelerated::ImageTypeSpec &output);

}  // namespace tracker

#endif
