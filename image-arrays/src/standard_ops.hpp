#ifndef ACCELERATED_STANDARD_OPS_HPP
#define ACCELERATED_STANDARD_OPS_HPP

#include <string>
#include <vector>

#include "function.hpp"
#include "image.hpp"

// The operations every back end offers. A caller fills a Spec, builds it once for the
// input and output types and calls the resulting Function with images of exactly those
// types. Specs are plain values; the factory pointer is not owned.
namespace accelerated {
namespace operations {

class StandardFactory;

namespace fill {
struct Spec {
  StandardFactory *factory = nullptr;
  std::vector<double> value;  // one per output channel

  Function build(const ImageTypeSpec &outSpec);
};
}  // namespace fill

namespace copy {
struct Spec {
  StandardFactory *factory = nullptr;

  Function build(const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec);
  Function build(const ImageTypeSpec &spec) { return build(spec, spec); }
};
}  // namespace copy

namespace rescale {
// Output pixel (x, y) samples the input at ((x / outWidth) * xScale + xTranslate) * inWidth
// and likewise for y.
struct Spec {
  StandardFactory *factory = nullptr;
  Image::Interpolation interpolation = Image::Interpolation::NEAREST;
  Image::Border border = Image::Border::CLAMP;
  double xScale = 1.0;
  double yScale = 1.0;
  double xTranslate = 0.0;
  double yTranslate = 0.0;

  Function build(const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec);
  Function build(const ImageTypeSpec &spec) { return build(spec, spec); }
};
}  // namespace rescale

namespace swizzle {
struct Spec {
  StandardFactory *factory = nullptr;
  std::vector<int> channelList;  // input channel per output channel, or -1 for a constant
  std::vector<int> constants;    // the constant where channelList holds -1

  Spec() = default;
  // "rgba", "xyzw" pick channels 0 to 3, "0" and "1" are constants; other characters
  // are skipped. The factory is left null for the caller to set.
  explicit Spec(const std::string &channels);

  Function build(const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec);
  Function build(const ImageTypeSpec &spec) { return build(spec, spec); }
};
}  // namespace swizzle

namespace fixedConvolution2D {
// A correlation: kernel[i][j] weighs input (x * xStride + j + xOffset - C0 / 2,
// y * yStride + i + yOffset - R / 2), C0 the length of the first row, R the row count.
struct Spec {
  StandardFactory *factory = nullptr;
  std::vector<std::vector<double>> kernel;
  double bias = 0.0;
  int xStride = 1;
  int yStride = 1;
  int xOffset = 0;
  int yOffset = 0;
  Image::Border border = Image::Border::ZERO;

  Function build(const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec);
  Function build(const ImageTypeSpec &spec) { return build(spec, spec); }
};
}  // namespace fixedConvolution2D

namespace channelwiseAffine {
struct Spec {
  StandardFactory *factory = nullptr;
  double scale = 1.0;
  double bias = 0.0;

  Function build(const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec);
  Function build(const ImageTypeSpec &spec) { return build(spec, spec); }
};
}  // namespace channelwiseAffine

namespace pixelwiseAffine {
struct Spec {
  StandardFactory *factory = nullptr;
  std::vector<std::vector<double>> linear;  // one row per output channel
  std::vector<double> bias;                 // one per output channel; may be empty

  Function build(const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec);
  Function build(const ImageTypeSpec &spec) { return build(spec, spec); }
};
}  // namespace pixelwiseAffine

namespace pixelwiseAffineCombination {
struct Spec {
  StandardFactory *factory = nullptr;
  std::vector<std::vector<std::vector<double>>> linear;  // one matrix per input
  std::vector<double> bias;

  Function build(const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec);
  Function build(const ImageTypeSpec &spec) { return build(spec, spec); }
};
}  // namespace pixelwiseAffineCombination

class Builder {
 protected:
  // Back-end specific; the host-memory back end leaves it null.
  void *backendContext = nullptr;
};

class StandardFactory : public Builder {
 public:
  virtual ~StandardFactory();
  virtual Function create(const fill::Spec &spec, const ImageTypeSpec &outSpec) = 0;
  virtual Function create(const swizzle::Spec &spec, const ImageTypeSpec &inSpec,
                          const ImageTypeSpec &outSpec) = 0;
  virtual Function create(const rescale::Spec &spec, const ImageTypeSpec &inSpec,
                          const ImageTypeSpec &outSpec) = 0;
  virtual Function create(const fixedConvolution2D::Spec &spec, const ImageTypeSpec &inSpec,
                          const ImageTypeSpec &outSpec) = 0;
  virtual Function create(const pixelwiseAffineCombination::Spec &spec, const ImageTypeSpec &inSpec,
                          const ImageTypeSpec &outSpec) = 0;
  virtual Function create(const channelwiseAffine::Spec &spec, const ImageTypeSpec &inSpec,
                          const ImageTypeSpec &outSpec) = 0;
  // A pixelwise affine combination with one matrix.
  virtual Function create(const pixelwiseAffine::Spec &spec, const ImageTypeSpec &inSpec,
                          const ImageTypeSpec &outSpec);
  // A swizzle with the identity channel list "rgba" cut to the channel count.
  virtual Function create(const copy::Spec &spec, const ImageTypeSpec &inSpec,
                          const ImageTypeSpec &outSpec);
};

}  // namespace operations
}  // namespace accelerated

#endif
