/*
 * Fills in the spec of a mirrored convolution or a per-pixel affine map from plain kernels and
 * matrices and returns the operation built from it, which the caller then runs on its images.
 */
#include "tracker/features/operation_builders.hpp"

#include <utility>

#include "image-arrays/standard_ops.hpp"

namespace tracker {

accelerated::operations::Function buildMirroredConvolution(
    accelerated::operations::StandardFactory &factory, std::vector<std::vector<double>> kernel,
    double scale, const accelerated::ImageTypeSpec &input,
    const accelerated::ImageTypeSpec &output, int xStride, int yStride) {
  // The kernel was passed by value, so scaling it in place leaves the caller's weights alone: with
  // scale 1/32, a weight of 10 becomes 0.3125.
  for (std::vector<double> &row : kernel)
    for (double &weight : row) weight *= scale;
  accelerated::operations::fixedConvolution2D::Spec spec;
  spec.factory = &factory;
  spec.kernel = std::move(kernel);
  spec.xStride = xStride;
  spec.yStride = yStride;
  spec.border = accelerated::Image::Border::MIRROR;
  return spec.build(input, output);
}

accelerated::operations::Function buildPixelwiseAffine(
    accelerated::operations::StandardFactory &factory, std::vector<std::vector<double>> linear,
    std::vector<double> bias, const accelerated::ImageTypeSpec &input,
    const accelerated::ImageTypeSpec &output) {
  accelerated::operations::pixelwiseAffine::Spec spec;
  spec.factory = &factory;
  spec.linear = std::move(linear);
  spec.bias = std::move(bias);
  return spec.build(input, output);
}

}  // namespace tracker
