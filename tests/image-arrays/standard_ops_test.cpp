/*
 * Checks the operation specs and the factory logic shared between implementations. A call to
 * build() on a spec goes to the factory set in it and ends in the create() overload for that
 * operation, so a factory must be set first. The recording factory keeps what arrives there, which
 * shows copy turning into a swizzle and pixelwiseAffine into a combination. The remaining tests
 * cover parsing of swizzle strings, default values and refused input.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assertion_matcher.hpp"
#include "image-arrays/standard_ops.hpp"

namespace {

using accelerated::ImageTypeSpec;
using DataType = ImageTypeSpec::DataType;
namespace ops = accelerated::operations;

const ImageTypeSpec rgb8{3, DataType::UINT8, ImageTypeSpec::StorageType::CPU};
const ImageTypeSpec rgba8{4, DataType::UINT8, ImageTypeSpec::StorageType::CPU};
const ImageTypeSpec rgbFloat{3, DataType::FLOAT32, ImageTypeSpec::StorageType::CPU};
const ImageTypeSpec grey8{1, DataType::UINT8, ImageTypeSpec::StorageType::CPU};

// Records what the shared implementations of copy and pixelwiseAffine hand on.
class RecordingFactory : public ops::StandardFactory {
 public:
  using StandardFactory::create;

  // An empty Function is enough as a result, because these tests look at what reaches create() and
  // never call what build() returns.
  ops::Function create(const ops::fill::Spec &, const ImageTypeSpec &) override { return {}; }
  ops::Function create(const ops::swizzle::Spec &spec, const ImageTypeSpec &inSpec,
                       const ImageTypeSpec &outSpec) override {
    // The spec is copied so that it can be inspected after build() has returned. Each recorded
    // call replaces the one before.
    swizzle = spec;
    types = {inSpec, outSpec};
    return {};
  }
  ops::Function create(const ops::rescale::Spec &, const ImageTypeSpec &,
                       const ImageTypeSpec &) override {
    return {};
  }
  ops::Function create(const ops::fixedConvolution2D::Spec &, const ImageTypeSpec &,
                       const ImageTypeSpec &) override {
    return {};
  }
  ops::Function create(const ops::pixelwiseAffineCombination::Spec &spec,
                       const ImageTypeSpec &inSpec, const ImageTypeSpec &outSpec) override {
    combination = spec;
    types = {inSpec, outSpec};
    return {};
  }
  ops::Function create(const ops::channelwiseAffine::Spec &, const ImageTypeSpec &,
                       const ImageTypeSpec &) override {
    return {};
  }

  ops::swizzle::Spec swizzle;
  ops::pixelwiseAffineCombination::Spec combination;
  // Input type first, then output type, from the latest recorded call.
  std::vector<ImageTypeSpec> types;
};

TEST(SwizzleSpec, StringForm) {
  struct Row {
    std::string text;
    std::vector<int> channels, constants;
  };
  // The letters rgba and xyzw pick channels 0 to 3. A 0 or 1 puts -1 in the channel list and its
  // own value in constants, while a picked channel gets constant 0, so both lists keep the same
  // length. Other characters are skipped, capitals included: "RGB1" leaves only the 1 and "r2"
  // only the r.
  const Row rows[] = {
      {"rgba", {0, 1, 2, 3}, {0, 0, 0, 0}},
      {"xyzw", {0, 1, 2, 3}, {0, 0, 0, 0}},
      {"rrr1", {0, 0, 0, -1}, {0, 0, 0, 1}},
      {"rgb1", {0, 1, 2, -1}, {0, 0, 0, 1}},
      {"bgra", {2, 1, 0, 3}, {0, 0, 0, 0}},
      {"10", {-1, -1}, {1, 0}},
      {"r g b", {0, 1, 2}, {0, 0, 0}},
      {"RGB1", {-1}, {1}},
      {"r2", {0}, {0}},
      {"", {}, {}},
  };
  for (const Row &row : rows) {
    const ops::swizzle::Spec spec(row.text);
    EXPECT_EQ(spec.channelList, row.channels) << row.text;
    EXPECT_EQ(spec.constants, row.constants) << row.text;
    EXPECT_EQ(spec.factory, nullptr);
  }
}

TEST(StandardFactory, CopyIsTheIdentitySwizzle) {
  RecordingFactory factory;
  ops::copy::Spec copy{&factory};
  copy.build(rgb8, rgbFloat);
  EXPECT_EQ(factory.swizzle.channelList, (std::vector<int>{0, 1, 2}));
  // The swizzle reaches create() with no factory of its own, so it cannot have gone through its
  // own build(), which insists on one.
  EXPECT_EQ(factory.swizzle.factory, nullptr);
  EXPECT_EQ(factory.types, (std::vector<ImageTypeSpec>{rgb8, rgbFloat}));
  // Given a single type, build() uses it for both input and output.
  copy.build(grey8);
  EXPECT_EQ(factory.swizzle.channelList, (std::vector<int>{0}));
  EXPECT_EQ(factory.types, (std::vector<ImageTypeSpec>{grey8, grey8}));
}

TEST(StandardFactory, PixelwiseAffineIsACombinationWithOneMatrix) {
  RecordingFactory factory;
  // One row of three weights turns three input channels into one output channel. The bias is left
  // empty and must be handed on empty, not filled with zeros.
  ops::pixelwiseAffine::Spec affine{&factory, {{0.299, 0.587, 0.114}}, {}};
  affine.build(rgb8, grey8);
  EXPECT_EQ(factory.combination.factory, &factory);
  ASSERT_EQ(factory.combination.linear.size(), 1u);
  EXPECT_EQ(factory.combination.linear[0], affine.linear);
  EXPECT_TRUE(factory.combination.bias.empty());
  EXPECT_EQ(factory.types, (std::vector<ImageTypeSpec>{rgb8, grey8}));
}

TEST(StandardFactoryDeathTest, RefusesMissingFactoryAndChannelChanges) {
  RecordingFactory factory;
  ops::copy::Spec copy{&factory};
  // Copy maps each channel to itself, so three channels in and four out cannot be served.
  EXPECT_ASSERTION(copy.build(rgb8, rgba8), "inSpec.channels == outSpec.channels");
  ops::swizzle::Spec swizzle("rgba");
  EXPECT_ASSERTION(swizzle.build(rgba8), "factory != nullptr");
  ops::fill::Spec fill;
  EXPECT_ASSERTION(fill.build(rgba8), "factory != nullptr");
  // The kernel is filled in so that the missing factory is the only thing left to fail on.
  ops::fixedConvolution2D::Spec convolution{nullptr, {{1.0}}};
  EXPECT_ASSERTION(convolution.build(grey8), "factory != nullptr");
}

TEST(FixedConvolutionSpec, DefaultsWhenGivenOnlyFactoryAndKernel) {
  // Members left out of the braces take their defaults. The strides have to default to 1, since a
  // stride of 0 would never advance over the input.
  const ops::fixedConvolution2D::Spec spec{nullptr, {{1.0, 2.0}}};
  EXPECT_EQ(spec.bias, 0.0);
  EXPECT_EQ(spec.xStride, 1);
  EXPECT_EQ(spec.yStride, 1);
  EXPECT_EQ(spec.xOffset, 0);
  EXPECT_EQ(spec.yOffset, 0);
  EXPECT_EQ(spec.border, accelerated::Image::Border::ZERO);
}

}  // namespace
