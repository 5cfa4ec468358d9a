/*
 * Runs the CPU image operations on small images and compares the results with hand-worked tables,
 * OpenCV, or the element rule of get and set. A test fills a Spec with the factory, builds a
 * function for given input and output types, and then calls it on images that must match those
 * types. Many operations have two implementations, one for equal element types and a generic one,
 * so several tests repeat a case with another type to reach both. Some checks happen in build and
 * others only when the function runs, and the death tests keep these apart.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "assertion_matcher.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"

namespace {

using accelerated::FixedPoint;
using accelerated::Image;
using accelerated::ImageTypeSpec;
using accelerated::Processor;
using DataType = ImageTypeSpec::DataType;
namespace cpu = accelerated::cpu;
namespace ops = accelerated::operations;

// Gives a type in CPU storage without an image, for checks that already fail in build.
ImageTypeSpec spec(int channels, DataType type) {
  return cpu::Image::getSpec(channels, type);
}

// GoogleTest constructs a new fixture for each test, so the processor and factories are not shared
// between tests. The helpers take and return scalars in packed order: row by row, pixel by pixel,
// channel by channel.
class CpuOperations : public ::testing::Test {
 protected:
  // T picks the element type of the image, and the vector must have exactly width * height *
  // channels entries, as write checks the count.
  template <class T>
  std::unique_ptr<Image> imageOf(int width, int height, int channels, std::vector<T> values) {
    auto image = images->create(width, height, channels, ImageTypeSpec::getType<T>());
    image->write(values);
    return image;
  }
  // The image starts at zero, which tests rely on when they look at pixels that an operation must
  // not touch or has not written yet.
  std::unique_ptr<Image> blank(int width, int height, int channels, DataType type) {
    return images->create(width, height, channels, type);
  }
  // T must be the element type of the image, since read refuses another one. The vector is resized
  // by read.
  template <class T>
  std::vector<T> valuesOf(Image &image) {
    std::vector<T> values;
    image.read(values);
    return values;
  }
  // Every element as a real number, in packed order.
  std::vector<float> realValuesOf(Image &image) {
    auto &img = cpu::Image::castFrom(image);
    std::vector<float> values;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        for (int c = 0; c < img.channels; ++c) values.push_back(img.get<float>(x, y, c));
    return values;
  }
  // Waiting here means the output can be read as soon as run returns. Failed checks and exceptions
  // of the operation also surface inside this call.
  void run(ops::Function function, Image &input, Image &output) {
    ops::callUnary(function, input, output).wait();
  }
  // Letters select input channels and digits give constants. The spec keeps a plain pointer to the
  // fixture's factory, which must be set before build is called.
  ops::swizzle::Spec swizzle(const std::string &text) {
    ops::swizzle::Spec s(text);
    s.factory = factory.get();
    return s;
  }

  // Members are initialised in the order of declaration, so the processor has to stand before the
  // factory that is created from it. In reverse order of destruction the factory also goes first.
  std::unique_ptr<Processor> processor = Processor::createInstant();
  std::unique_ptr<cpu::operations::Factory> factory = cpu::operations::createFactory(*processor);
  std::unique_ptr<Image::Factory> images = cpu::Image::createFactory();
};

using CpuOperationsDeathTest = CpuOperations;

using U8 = std::uint8_t;
using UF8 = FixedPoint<std::uint8_t>;
using F8 = FixedPoint<std::int8_t>;

// The constant 1 means the real value one, not a raw one: it is stored as 1 in UINT8, as 255 in
// UFIXED8 and as 1.0 in FLOAT32.
TEST_F(CpuOperations, SwizzleConstantsFollowTheElementType) {
  auto grey = imageOf<U8>(2, 1, 1, {7, 200});
  auto out = blank(2, 1, 4, DataType::UINT8);
  run(swizzle("rrr1").build(*grey, *out), *grey, *out);
  EXPECT_EQ(valuesOf<U8>(*out), (std::vector<U8>{7, 7, 7, 1, 200, 200, 200, 1}));

  auto fixedGrey = imageOf<UF8>(1, 1, 1, {{7}});
  auto fixedOut = blank(1, 1, 4, DataType::UFIXED8);
  run(swizzle("rrr1").build(*fixedGrey, *fixedOut), *fixedGrey, *fixedOut);
  EXPECT_EQ(valuesOf<UF8>(*fixedOut), (std::vector<UF8>{{7}, {7}, {7}, {255}}));

  auto floatGrey = imageOf<float>(1, 1, 1, {0.5f});
  auto floatOut = blank(1, 1, 4, DataType::FLOAT32);
  run(swizzle("rrr1").build(*floatGrey, *floatOut), *floatGrey, *floatOut);
  EXPECT_EQ(valuesOf<float>(*floatOut), (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f}));

  // A hand-made constant of -1: full negative scale without the raw minimum.
  ops::swizzle::Spec minusOne;
  minusOne.factory = factory.get();
  // An entry of -1 takes the constant at the same position, and another entry names an input
  // channel. Output channel 0 is therefore the constant -1, and channel 1 copies input channel 0;
  // the second constant just fills its place.
  minusOne.channelList = {-1, 0};
  minusOne.constants = {-1, 0};
  auto fixedSigned = imageOf<F8>(1, 1, 1, {{-5}});
  auto fixedSignedOut = blank(1, 1, 2, DataType::FIXED8);
  // With equal element types the raw -5 is carried over unchanged, while the constant becomes -127
  // and not the raw minimum -128.
  run(minusOne.build(*fixedSigned, *fixedSignedOut), *fixedSigned, *fixedSignedOut);
  EXPECT_EQ(valuesOf<F8>(*fixedSignedOut), (std::vector<F8>{{-127}, {-5}}));
  // The generic form stores the same constants.
  auto toFixed = blank(1, 1, 2, DataType::FIXED8);
  auto signedInt = imageOf<std::int8_t>(1, 1, 1, {0});
  // INT8 and FIXED8 are different element types, so this build takes the generic form.
  run(minusOne.build(*signedInt, *toFixed), *signedInt, *toFixed);
  EXPECT_EQ(valuesOf<F8>(*toFixed)[0].value, -127);
}

TEST_F(CpuOperations, SwizzleRearrangesChannels) {
  auto rgba = imageOf<std::uint16_t>(2, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  auto out = blank(2, 1, 4, DataType::UINT16);
  // "bgra" stands for the input channels 2, 1, 0, 3, so the pixel {1, 2, 3, 4} becomes {3, 2, 1,
  // 4}.
  run(swizzle("bgra").build(*rgba, *out), *rgba, *out);
  EXPECT_EQ(valuesOf<std::uint16_t>(*out), (std::vector<std::uint16_t>{3, 2, 1, 4, 7, 6, 5, 8}));

  auto constantsOnly = blank(2, 1, 4, DataType::UINT8);
  // No input channel is used below. The 9s would show up in the output if one were, and the input
  // still has to match the output in size.
  auto anything = imageOf<U8>(2, 1, 1, {9, 9});
  run(swizzle("0001").build(*anything, *constantsOnly), *anything, *constantsOnly);
  EXPECT_EQ(valuesOf<U8>(*constantsOnly), (std::vector<U8>{0, 0, 0, 1, 0, 0, 0, 1}));
}

// Conversion goes through the real value of an element. Plain integers stand for themselves, and
// fixed-point values for their fraction of full scale.
TEST_F(CpuOperations, CopyConvertsBetweenElementTypes) {
  ops::copy::Spec copy{factory.get()};
  auto bytes = imageOf<U8>(3, 1, 1, {0, 1, 255});
  auto floats = blank(3, 1, 1, DataType::FLOAT32);
  run(copy.build(*bytes, *floats), *bytes, *floats);
  EXPECT_EQ(valuesOf<float>(*floats), (std::vector<float>{0.f, 1.f, 255.f}));

  // 51 / 255 is 0.2, so the raw values 0, 51 and 255 are read as 0, 0.2 and 1.
  auto fixed = imageOf<UF8>(3, 1, 1, {{0}, {51}, {255}});
  run(copy.build(*fixed, *floats), *fixed, *floats);
  EXPECT_EQ(valuesOf<float>(*floats), (std::vector<float>{0.f, 0.2f, 1.f}));

  // The byte 1 is the real value 1.0 and so becomes full scale, 255. The byte 255 is far above the
  // range and saturates to the same value.
  auto toFixed = blank(3, 1, 1, DataType::UFIXED8);
  run(copy.build(*bytes, *toFixed), *bytes, *toFixed);
  EXPECT_EQ(valuesOf<UF8>(*toFixed), (std::vector<UF8>{{0}, {255}, {255}}));

  auto same = blank(3, 1, 1, DataType::UINT8);
  run(copy.build(*bytes, *same), *bytes, *same);
  EXPECT_EQ(valuesOf<U8>(*same), valuesOf<U8>(*bytes));
}

// Typed loops step rows by each image's own row width: a region reads and writes only
// its own pixels.
TEST_F(CpuOperations, TypedLoopsStayInsideRegions) {
  // cv::Mat takes rows before columns, so this is 8 wide and 6 high. The inner rectangle starts at
  // x = 2, y = 1 and is 4 wide and 3 high.
  cv::Mat source(6, 8, CV_8UC3);
  cv::randu(source, 0, 256);
  const cv::Rect inner(2, 1, 4, 3);
  // The fixed colour around the inner rectangle reveals a write outside it, because the whole
  // target is compared later.
  cv::Mat target(6, 8, CV_8UC3, cv::Scalar(11, 22, 33));
  const cv::Mat targetBefore = target.clone();
  // The references use the pixels of the matrices in place, so results appear directly in target.
  // Both matrices must outlive them.
  auto in = accelerated::opencv::ref(source(inner), false);
  auto out = accelerated::opencv::ref(target(inner), false);

  ops::copy::Spec copy{factory.get()};
  run(copy.build(*in, *out), *in, *out);
  cv::Mat expected = targetBefore.clone();
  // expected(inner) already has the right size and type, so copyTo writes through it into expected
  // instead of allocating a new matrix.
  source(inner).copyTo(expected(inner));
  // The infinity norm is the largest single difference, so 0 means that the surroundings are
  // unchanged as well.
  EXPECT_EQ(cv::norm(target, expected, cv::NORM_INF), 0.0);

  run(swizzle("bgr").build(*in, *out), *in, *out);
  cv::Mat swapped;
  // Swapping the first and third channel is what the "bgr" swizzle does, whichever of them is
  // called red.
  cv::cvtColor(source(inner), swapped, cv::COLOR_RGB2BGR);
  swapped.copyTo(expected(inner));
  EXPECT_EQ(cv::norm(target, expected, cv::NORM_INF), 0.0);

  auto greyParent = images->create(8, 6, 1, DataType::UINT8);
  auto grey = greyParent->createRegionReference(2, 1, 4, 3);
  // These weights are exact in binary, so the sums are exact too and truncating them gives the
  // same integer here and in the operation.
  ops::pixelwiseAffine::Spec affine{factory.get(), {{0.5, 0.25, 0.25}}, {}};
  run(affine.build(*in, *grey), *in, *grey);
  // The parent is read rather than the region, so that pixels outside the region are checked to be
  // still 0.
  auto &g = cpu::Image::castFrom(*greyParent);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = inner.contains(cv::Point(x, y));
      const cv::Vec3b p = source.at<cv::Vec3b>(y, x);
      const int value = inside ? int(0.5f * p[0] + 0.25f * p[1] + 0.25f * p[2]) : 0;
      EXPECT_EQ(g.get<U8>(x, y, 0), value) << x << ", " << y;
    }
  }
}

TEST_F(CpuOperationsDeathTest, SwizzleRefusesSpecsThatDoNotFit) {
  auto rgba = blank(2, 2, 4, DataType::UINT8);
  auto rgb = blank(2, 2, 3, DataType::UINT8);
  auto rgbFloat = blank(2, 2, 3, DataType::FLOAT32);
  // Three entries do not match four output channels. The pair with the FLOAT32 output repeats the
  // check for the generic form.
  EXPECT_ASSERTION(swizzle("rgb").build(*rgba, *rgba),
                   "int(spec.channelList.size()) == outSpec.channels");
  EXPECT_ASSERTION(swizzle("rgb").build(*rgba, spec(4, DataType::FLOAT32)),
                   "int(spec.channelList.size()) == outSpec.channels");
  // Channel indices beyond the input.
  EXPECT_ASSERTION(swizzle("rgba").build(*rgb, *rgba),
                   "channel == -1 || (channel >= 0 && channel < inSpec.channels)");
  EXPECT_ASSERTION(swizzle("rgba").build(*rgb, spec(4, DataType::FLOAT32)),
                   "channel == -1 || (channel >= 0 && channel < inSpec.channels)");
  ops::swizzle::Spec noConstants = swizzle("rg");
  // This adds a third entry, at index 2, that asks for a constant where the list of constants has
  // none.
  noConstants.channelList.push_back(-1);
  EXPECT_ASSERTION(noConstants.build(*rgb, *rgb), "channel != -1 || i < spec.constants.size()");
  // A copy is checked as a channel list too, and its list does not reach five channels.
  ops::copy::Spec copy{factory.get()};
  EXPECT_ASSERTION(copy.build(spec(5, DataType::UINT8), spec(5, DataType::UINT8)),
                   "int(spec.channelList.size()) == outSpec.channels");
  // Sizes must agree in both forms.
  auto small = blank(1, 2, 3, DataType::UINT8);
  // The two forms report a size mismatch with different expressions: equal element types give the
  // first text, and UINT8 to FLOAT32 gives the second.
  EXPECT_ASSERTION(run(copy.build(*small, *rgb), *small, *rgb),
                   "in.width == out.width && in.height == out.height");
  EXPECT_ASSERTION(run(copy.build(*small, *rgbFloat), *small, *rgbFloat),
                   "sameSize(input, output)");
  // A function stays tied to the types given to build. This one was built for three input channels
  // and is called with four.
  EXPECT_ASSERTION(run(copy.build(*rgb, *rgbFloat), *rgba, *rgbFloat), "input == inSpec");
  EXPECT_ASSERTION(run(copy.build(*rgb, *rgb), *rgba, *rgb), "in == inSpec");
  // An output type outside CPU storage is refused in build, before there is an image.
  EXPECT_ASSERTION(copy.build(spec(3, ImageTypeSpec::DataType::UINT8),
                              ImageTypeSpec{3, DataType::UINT8, ImageTypeSpec::StorageType(1)}),
                   "spec.storageType == ImageTypeSpec::StorageType::CPU");
}

// Where equal element types refuse a missing constant in build, the generic form builds and fails
// only when it looks the constant up. The exception passes through run to the caller.
TEST_F(CpuOperations, GenericSwizzleThrowsOnAMissingConstant) {
  ops::swizzle::Spec s = swizzle("r");
  s.channelList.push_back(-1);
  auto in = blank(1, 1, 1, DataType::UINT8);
  auto out = blank(1, 1, 2, DataType::FLOAT32);
  EXPECT_THROW(run(s.build(*in, *out), *in, *out), std::out_of_range);
}

TEST_F(CpuOperations, GreyConversionValue) {
  // 0.299 * 100 + 0.587 * 150 + 0.114 * 200 is 29.9 + 88.05 + 22.8 = 140.75. The byte output
  // truncates this to 140, and the float output keeps it.
  ops::pixelwiseAffine::Spec grey{factory.get(), {{0.299, 0.587, 0.114}}, {}};
  auto rgb = imageOf<U8>(1, 1, 3, {100, 150, 200});
  auto out = blank(1, 1, 1, DataType::UINT8);
  run(grey.build(*rgb, *out), *rgb, *out);
  EXPECT_EQ(valuesOf<U8>(*out)[0], 140);

  auto outFloat = blank(1, 1, 1, DataType::FLOAT32);
  run(grey.build(*rgb, *outFloat), *rgb, *outFloat);
  EXPECT_FLOAT_EQ(valuesOf<float>(*outFloat)[0], 140.75f);

  // A fourth channel with weight 0, as colour frames with alpha have.
  ops::pixelwiseAffine::Spec grey4{factory.get(), {{0.299, 0.587, 0.114, 0.0}}, {}};
  // Alpha is 255 in both pixels, so a weight other than 0 on it would show. The black pixel must
  // give exactly 0.
  auto rgba = imageOf<U8>(2, 1, 4, {100, 150, 200, 255, 0, 0, 0, 255});
  auto out2 = blank(2, 1, 1, DataType::UINT8);
  run(grey4.build(*rgba, *out2), *rgba, *out2);
  EXPECT_EQ(valuesOf<U8>(*out2), (std::vector<U8>{140, 0}));
}

// Both paths against OpenCV's per-pixel matrix transform on real values.
TEST_F(CpuOperations, AffineMatchesOpenCvTransform) {
  cv::Mat source(5, 7, CV_32FC3);
  cv::randu(source, -10.0, 10.0);
  // One row per output channel and one weight per input channel: three channels go in and two come
  // out.
  const std::vector<std::vector<double>> linear = {{0.5, -1.25, 2.0}, {0.1, 0.2, 0.3}};
  const std::vector<double> bias = {1.5, -0.5};
  // The same numbers as one 2 by 4 matrix. cv::transform takes the extra last column as the
  // offset, so each bias value stands at the end of its row.
  cv::Mat m = (cv::Mat_<double>(2, 4) << 0.5, -1.25, 2.0, 1.5, 0.1, 0.2, 0.3, -0.5);
  cv::Mat expected;
  cv::transform(source, expected, m);

  auto in = accelerated::opencv::ref(source, false);
  cv::Mat result(5, 7, CV_32FC2);
  auto out = accelerated::opencv::ref(result, false);
  ops::pixelwiseAffine::Spec affine{factory.get(), linear, bias};
  run(affine.build(*in, *out), *in, *out);  // one-input path
  // A small tolerance is needed because the two sides may round their float sums differently.
  EXPECT_LT(cv::norm(result, expected, cv::NORM_INF), 1e-4);

  // The same image is passed twice with the same weights, which doubles the linear part, while the
  // bias is added once. The expected result therefore doubles only the three weight columns and
  // adds 1.5 and -0.5 afterwards.
  ops::pixelwiseAffineCombination::Spec combination{factory.get(), {linear, linear}, bias};
  cv::Mat doubled(5, 7, CV_32FC2);
  auto doubledOut = accelerated::opencv::ref(doubled, false);
  ops::callBinary(combination.build(*in, *doubledOut), *in, *in, *doubledOut).wait();
  cv::Mat expectedDoubled;
  cv::transform(source, expectedDoubled, m.colRange(0, 3) * 2.0);
  expectedDoubled += cv::Scalar(1.5, -0.5);
  EXPECT_LT(cv::norm(doubled, expectedDoubled, cv::NORM_INF), 1e-4);
}

TEST_F(CpuOperations, AffineTruncatesAndSaturatesByElementType) {
  // 0.5 * 3 + 0.5 * 4 is 3.5, which is stored as 3.
  ops::pixelwiseAffine::Spec half{factory.get(), {{0.5, 0.5}}, {}};
  auto pair = imageOf<U8>(1, 1, 2, {3, 4});
  auto out = blank(1, 1, 1, DataType::UINT8);
  run(half.build(*pair, *out), *pair, *out);
  EXPECT_EQ(valuesOf<U8>(*out)[0], 3);

  // -7 + 0.5 is -6.5, and truncation toward zero gives -6, not -7.
  ops::pixelwiseAffine::Spec negate{factory.get(), {{-1.0}}, {0.5}};
  auto seven = imageOf<std::int16_t>(1, 1, 1, {7});
  auto i16 = blank(1, 1, 1, DataType::INT16);
  run(negate.build(*seven, *i16), *seven, *i16);
  EXPECT_EQ(valuesOf<std::int16_t>(*i16)[0], -6);

  ops::pixelwiseAffine::Spec identity{factory.get(), {{1.0}}, {}};
  auto fixed = imageOf<UF8>(3, 1, 1, {{0}, {200}, {255}});
  auto fixedOut = blank(3, 1, 1, DataType::UFIXED8);
  run(identity.build(*fixed, *fixedOut), *fixed, *fixedOut);
  EXPECT_EQ(valuesOf<UF8>(*fixedOut), (std::vector<UF8>{{0}, {200}, {255}}));

  // Signed fixed point is truncated when stored, so even the identity can lose a step: -3 / 127
  // scaled back falls just short of -3 and becomes -2. The raw minimum -128 comes out as -127, the
  // lowest value that is stored.
  auto signedFixed = imageOf<F8>(4, 1, 1, {{-3}, {-128}, {0}, {127}});
  auto signedOut = blank(4, 1, 1, DataType::FIXED8);
  run(identity.build(*signedFixed, *signedOut), *signedFixed, *signedOut);
  EXPECT_EQ(valuesOf<F8>(*signedOut), (std::vector<F8>{{-2}, {-127}, {0}, {127}}));

  // Fixed-point results saturate where plain integers wrap: 1.0 + 0.5 stays at 255 for the third
  // pixel, and -4 times full scale stays at -127 below.
  ops::pixelwiseAffine::Spec saturate{factory.get(), {{1.0}}, {0.5}};
  run(saturate.build(*fixed, *fixedOut), *fixed, *fixedOut);
  EXPECT_EQ(valuesOf<UF8>(*fixedOut)[2].value, 255);
  ops::pixelwiseAffine::Spec toMinus{factory.get(), {{-4.0}}, {}};
  run(toMinus.build(*signedFixed, *signedOut), *signedFixed, *signedOut);
  EXPECT_EQ(valuesOf<F8>(*signedOut)[3].value, -127);
  // Weight 0 leaves just the offset: 0.5 * 127 = 63.5 is truncated to 63.
  ops::pixelwiseAffine::Spec halfScale{factory.get(), {{0.0}}, {0.5}};
  run(halfScale.build(*signedFixed, *signedOut), *signedFixed, *signedOut);
  EXPECT_EQ(valuesOf<F8>(*signedOut)[0].value, 63);
}

TEST_F(CpuOperations, IntegerWrapIsTheSameOnBothPaths) {
  // 300.7 is truncated to 300 and wraps to 300 - 256 = 44. A UINT8 input with a UINT8 output takes
  // the one-input path, while the INT16 input below leads to the other one.
  ops::pixelwiseAffine::Spec big{factory.get(), {{300.7}}, {}};
  auto one = imageOf<U8>(1, 1, 1, {1});
  auto out = blank(1, 1, 1, DataType::UINT8);
  run(big.build(*one, *out), *one, *out);  // one-input path
  EXPECT_EQ(valuesOf<U8>(*out)[0], 44);
  auto oneWide = imageOf<std::int16_t>(1, 1, 1, {1});
  run(big.build(*oneWide, *out), *oneWide, *out);  // N-input path
  EXPECT_EQ(valuesOf<U8>(*out)[0], 44);
}

// The typed one-input loops (with their vectorised forms for byte pixels and for results
// that provably fit 32 bits) must store exactly what the element rule of set<float> does.
TEST_F(CpuOperations, OneInputPathStoresWhatTheElementRuleStores) {
  // Input and output share the type, and there is one output channel, so a single row of weights
  // and one offset describe the whole operation.
  struct Case {
    DataType type;
    int channels;
    std::vector<double> weights;
    double offset;
  };
  // The cases mix signs, channel counts and sizes of results. 70000 * 65535 is about 4.6e9 and so
  // passes 32 bits as well, and the UFIXED8 sums can go from -0.05 to 1.05, beyond both ends of
  // the range.
  const Case cases[] = {
      {DataType::UINT8, 4, {0.299, 0.587, 0.114, 0.0}, 0.0},
      {DataType::UINT8, 4, {-1.5, 0.75, 2.25, 1.0}, 3.5},
      {DataType::INT8, 4, {0.5, -0.25, 1.5, 2.0}, -0.5},
      {DataType::UINT8, 3, {4e7, 1.0, -3e7}, 0.0},  // beyond 32 bits: the general rule
      {DataType::INT16, 2, {1.5, -2.5}, 0.25},
      {DataType::UINT16, 1, {70000.0}, 0.0},
      {DataType::INT32, 1, {3.0}, 0.0},
      {DataType::UFIXED8, 4, {0.5, 0.25, 0.25, 0.1}, -0.05},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.type));
    SCOPED_TRACE(c.weights[0]);
    const int width = 37, height = 3;  // an odd width exercises the loop remainders
    // The matrix is a plain byte buffer whose row holds all bytes of an image row, for INT16 with
    // two channels 37 * 2 * 2 = 148. Random bytes thus give random elements for whichever integer
    // type is under test.
    cv::Mat raw(height, width * c.channels * int(spec(1, c.type).bytesPerChannel()), CV_8UC1);
    cv::randu(raw, 0, 256);
    // The reference borrows the matrix memory. No row width is passed, as a freshly allocated
    // matrix has no gaps between its rows.
    auto in = cpu::Image::createReference(width, height, c.channels, c.type, raw.data);
    auto out = blank(width, height, 1, c.type);
    ops::pixelwiseAffine::Spec affine{factory.get(), {c.weights}, {c.offset}};
    run(affine.build(*in, *out), *in, *out);

    auto expected = blank(width, height, 1, c.type);
    auto &e = cpu::Image::castFrom(*expected);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // The sum starts with the offset and adds the channels in order, in float. Float addition
        // rounds after every step, so another order or double precision could change the truncated
        // result.
        float acc = float(c.offset);
        for (int k = 0; k < c.channels; ++k) acc += in->get<float>(x, y, k) * float(c.weights[k]);
        e.set<float>(x, y, 0, acc);
      }
    }
    // Comparing raw bytes serves all element types with the same code and leaves no tolerance.
    std::vector<std::uint8_t> actualBytes(out->numberOfScalars() * out->bytesPerChannel());
    std::vector<std::uint8_t> expectedBytes(actualBytes.size());
    out->readRaw(actualBytes.data());
    expected->readRaw(expectedBytes.data());
    EXPECT_EQ(actualBytes, expectedBytes);
  }
}

TEST_F(CpuOperations, MissingCoefficientsCountAsZeroOnTheOneInputPath) {
  // A 1 by 1 matrix is used for three channels in and three out. Missing weights and missing rows
  // act as 0, so the first channel is copied and the others become 0.
  ops::pixelwiseAffine::Spec first{factory.get(), {{1.0}}, {}};
  auto rgb = imageOf<U8>(1, 1, 3, {5, 6, 7});
  auto out = blank(1, 1, 3, DataType::UINT8);
  run(first.build(*rgb, *out), *rgb, *out);
  EXPECT_EQ(valuesOf<U8>(*out), (std::vector<U8>{5, 0, 0}));
}

TEST_F(CpuOperations, CombinationOfSeveralInputs) {
  auto a = imageOf<float>(2, 1, 1, {5.f, 1.f});
  auto b = imageOf<float>(2, 1, 1, {2.f, 4.f});
  auto out = blank(2, 1, 1, DataType::FLOAT32);
  // The weights 1 and -1 subtract the second image from the first: 5 - 2 = 3 and 1 - 4 = -3. Both
  // inputs must have the one input type given to build.
  ops::pixelwiseAffineCombination::Spec difference{factory.get(), {{{1.0}}, {{-1.0}}}, {}};
  ops::callBinary(difference.build(*a, *out), *a, *b, *out).wait();
  EXPECT_EQ(valuesOf<float>(*out), (std::vector<float>{3.f, -3.f}));

  // With no weight matrices there are no inputs, so the function is called with the output alone
  // and stores the truncated offset, 2. The image given to build supplies just a type.
  ops::pixelwiseAffineCombination::Spec offsetsOnly{factory.get(), {}, {2.5}};
  auto bytes = blank(2, 1, 1, DataType::UINT8);
  ops::callNullary(offsetsOnly.build(*a, *bytes), *bytes).wait();
  EXPECT_EQ(valuesOf<U8>(*bytes), (std::vector<U8>{2, 2}));
}

TEST_F(CpuOperationsDeathTest, CombinationChecksItsImages) {
  auto a = blank(2, 2, 3, DataType::UINT8);
  auto f = blank(2, 2, 3, DataType::FLOAT32);
  // UINT8 to FLOAT32 does not take the one-input path, and here a row with one weight for three
  // channels is refused instead of being filled up with zeros.
  ops::pixelwiseAffine::Spec shortRow{factory.get(), {{1.0}}, {}};
  EXPECT_ASSERTION(run(shortRow.build(*a, *f), *a, *f), "int(matRow.size()) == input.channels");
  // An empty list of matrices means zero inputs, but run passes one.
  ops::pixelwiseAffineCombination::Spec offsetsOnly{factory.get(), {}, {}};
  EXPECT_ASSERTION(run(offsetsOnly.build(*a, *f), *a, *f), "int(spec.linear.size()) == nInputs");
  ops::pixelwiseAffine::Spec toFloat{factory.get(), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}};
  auto wrongOut = blank(2, 2, 3, DataType::INT16);
  // Output type, input type and size are checked separately when the function runs, so each of the
  // next calls breaks exactly one of them.
  EXPECT_ASSERTION(run(toFloat.build(*a, *f), *a, *wrongOut), "output == outSpec");
  EXPECT_ASSERTION(run(toFloat.build(*a, *f), *f, *f), "*inputs[i] == inSpec");
  auto smallInput = blank(1, 2, 3, DataType::UINT8);
  EXPECT_ASSERTION(run(toFloat.build(*a, *f), *smallInput, *f), "sameSize(*inputs[i], output)");
  auto smallOut = blank(1, 2, 3, DataType::UINT8);
  // UINT8 to UINT8 takes the one-input path, which reports the size mismatch with its own
  // expression.
  EXPECT_ASSERTION(run(toFloat.build(*a, *a), *a, *smallOut),
                   "in.width == out.width && in.height == out.height");
}

TEST_F(CpuOperations, FillWritesOneValuePerChannel) {
  // The values are exact in binary, so the float output can be compared for equality. There must
  // be one value per output channel.
  ops::fill::Spec fill{factory.get(), {0.25, 0.5, 1.0}};
  auto out = blank(2, 1, 3, DataType::FLOAT32);
  ops::callNullary(fill.build(*out), *out).wait();
  EXPECT_EQ(valuesOf<float>(*out), (std::vector<float>{0.25f, 0.5f, 1.f, 0.25f, 0.5f, 1.f}));
  ops::fill::Spec half{factory.get(), {0.5}};
  auto fixed = blank(1, 1, 1, DataType::UFIXED8);
  ops::callNullary(half.build(*fixed), *fixed).wait();
  EXPECT_EQ(valuesOf<UF8>(*fixed)[0].value, 128);
}

TEST_F(CpuOperations, RescalePicksTheNearestSourcePixel) {
  std::vector<float> values(16);
  for (int i = 0; i < 16; ++i) values[i] = float(i);
  auto big = imageOf<float>(4, 4, 1, values);
  // Halving the size maps output columns 0 and 1 to source columns 0 and 2, and rows likewise,
  // which picks the values 0, 2, 8 and 10.
  auto small = blank(2, 2, 1, DataType::FLOAT32);
  ops::rescale::Spec down;
  down.factory = factory.get();
  down.border = Image::Border::ZERO;
  run(down.build(*big, *small), *big, *small);
  EXPECT_EQ(valuesOf<float>(*small), (std::vector<float>{0, 2, 8, 10}));

  auto two = imageOf<float>(2, 2, 1, {1, 2, 3, 4});
  auto four = blank(4, 4, 1, DataType::FLOAT32);
  // Doubling the size maps output columns 0 to 3 to 0, 0.5, 1 and 1.5, which round to 0, 1, 1 and
  // 2. Column 2 lies outside the source, so it is 0 with the ZERO border and repeats column 1 with
  // CLAMP.
  ops::rescale::Spec up = down;
  run(up.build(*two, *four), *two, *four);
  EXPECT_EQ(valuesOf<float>(*four),
            (std::vector<float>{1, 2, 2, 0, 3, 4, 4, 0, 3, 4, 4, 0, 0, 0, 0, 0}));
  up.border = Image::Border::CLAMP;
  run(up.build(*two, *four), *two, *four);
  EXPECT_EQ(valuesOf<float>(*four),
            (std::vector<float>{1, 2, 2, 2, 3, 4, 4, 4, 3, 4, 4, 4, 3, 4, 4, 4}));

  // A source coordinate of -0.7 rounds to column 0, not -1.
  ops::rescale::Spec shifted = down;
  // The shift is a fraction of the source width, so -0.35 * 2 gives -0.7. With the ZERO border a
  // sample from column -1 would be 0 instead of 5.
  shifted.xTranslate = -0.35;
  auto one = blank(2, 1, 1, DataType::FLOAT32);
  auto row = imageOf<float>(2, 1, 1, {5, 6});
  run(shifted.build(*row, *one), *row, *one);
  EXPECT_EQ(valuesOf<float>(*one)[0], 5.f);

  // Far-away and non-finite source coordinates sample the border rule, never memory.
  ops::rescale::Spec far = down;
  // Output column 0 still maps to 0 and gives 5. Column 1 maps to a coordinate far too large for
  // an integer, which CLAMP has to bring back to the last pixel, 6.
  far.xScale = 1e30;
  far.border = Image::Border::CLAMP;
  run(far.build(*row, *one), *row, *one);
  EXPECT_EQ(valuesOf<float>(*one), (std::vector<float>{5, 6}));
}

TEST_F(CpuOperationsDeathTest, RescaleChecksInterpolationWhenRun) {
  ops::rescale::Spec linear;
  linear.factory = factory.get();
  // A value that is neither NEAREST nor UNDEFINED. build accepts it, and the check is made when an
  // element is sampled, so an empty output never reaches it.
  linear.interpolation = Image::Interpolation(2);
  auto in = blank(2, 2, 1, DataType::FLOAT32);
  const ops::Function f = linear.build(*in, *in);
  auto empty = blank(0, 0, 1, DataType::FLOAT32);
  run(f, *in, *empty);  // no element, no check
  EXPECT_ASSERTION(run(f, *in, *in),
                   "i == Image::Interpolation::NEAREST || i == Image::Interpolation::UNDEFINED");
}

TEST_F(CpuOperations, ChannelwiseAffine) {
  auto bytes = imageOf<U8>(2, 1, 1, {255, 100});
  auto floats = blank(2, 1, 1, DataType::FLOAT32);
  ops::channelwiseAffine::Spec normalise{factory.get(), 1.0 / 255.0, 0.0};
  run(normalise.build(*bytes, *floats), *bytes, *floats);
  EXPECT_FLOAT_EQ(valuesOf<float>(*floats)[0], 1.0f);
  // The second pixel gives 2 * 100 + 1 = 201, which fits a byte.
  ops::channelwiseAffine::Spec twicePlusOne{factory.get(), 2.0, 1.0};
  auto out = blank(2, 1, 1, DataType::UINT8);
  run(twicePlusOne.build(*bytes, *out), *bytes, *out);
  EXPECT_EQ(valuesOf<U8>(*out)[1], 201);
  auto fixed = imageOf<UF8>(3, 1, 1, {{0}, {77}, {255}});
  auto fixedOut = blank(3, 1, 1, DataType::UFIXED8);
  // Scale 1 without an offset has to return the raw UFIXED8 values, although they pass through
  // real numbers on the way.
  ops::channelwiseAffine::Spec identity{factory.get(), 1.0, 0.0};
  run(identity.build(*fixed, *fixedOut), *fixed, *fixedOut);
  EXPECT_EQ(valuesOf<UF8>(*fixedOut), valuesOf<UF8>(*fixed));
}

TEST_F(CpuOperationsDeathTest, ChannelwiseAffineNeedsMatchingImages) {
  ops::channelwiseAffine::Spec identity{factory.get(), 1.0, 0.0};
  auto in = blank(2, 2, 1, DataType::UINT8);
  auto bigger = blank(3, 2, 1, DataType::UINT8);
  // The function was built for matching types, so a different size or channel count of the output
  // is found only when it runs.
  EXPECT_ASSERTION(run(identity.build(*in, *in), *in, *bigger), "sameSize(input, output)");
  auto two = blank(2, 2, 2, DataType::UINT8);
  EXPECT_ASSERTION(run(identity.build(*in, *in), *in, *two), "output.channels == input.channels");
}

TEST_F(CpuOperations, ConvolutionHandTable) {
  auto row = imageOf<float>(5, 1, 1, {1, 2, 3, 4, 5});
  auto out = blank(5, 1, 1, DataType::FLOAT32);
  // With zeros outside, the first output is 0 + 2 * 1 + 2 = 4 and the last is 4 + 2 * 5 + 0 = 14.
  // CLAMP repeats the edge pixels and gives 1 + 2 + 2 = 5 and 4 + 10 + 5 = 19.
  ops::fixedConvolution2D::Spec smooth{factory.get(), {{1, 2, 1}}};
  run(smooth.build(*row, *out), *row, *out);
  EXPECT_EQ(valuesOf<float>(*out), (std::vector<float>{4, 8, 12, 16, 14}));
  smooth.border = Image::Border::CLAMP;
  run(smooth.build(*row, *out), *row, *out);
  EXPECT_EQ(valuesOf<float>(*out), (std::vector<float>{5, 8, 12, 16, 19}));

  ops::fixedConvolution2D::Spec strided{factory.get(), {{1, 1, 1}}};
  // The kernel is centred on source columns 0 and 2, giving 0 + 1 + 2 = 3 and 2 + 3 + 4 = 9. The
  // stride and the output width are set independently.
  strided.xStride = 2;
  auto half = blank(2, 1, 1, DataType::FLOAT32);
  run(strided.build(*row, *half), *row, *half);
  EXPECT_EQ(valuesOf<float>(*half), (std::vector<float>{3, 9}));

  // An even kernel reaches one pixel further to the left: output x is in(x - 1) + in(x), so the
  // first value is 0 + 1.
  ops::fixedConvolution2D::Spec even{factory.get(), {{1, 1}}};
  run(even.build(*row, *out), *row, *out);
  EXPECT_EQ(valuesOf<float>(*out), (std::vector<float>{1, 3, 5, 7, 9}));

  // A zero kernel leaves only the bias, which is added once per output element.
  ops::fixedConvolution2D::Spec constant{factory.get(), {{0}}, 0.5};
  run(constant.build(*row, *out), *row, *out);
  EXPECT_EQ(valuesOf<float>(*out), (std::vector<float>(5, 0.5f)));
}

TEST_F(CpuOperations, ConvolutionWithRaggedRows) {
  // {{1}, {1, 1, 1}}: output (x, y) = in(x, y - 1) + in(x, y) + in(x + 1, y) + in(x + 2, y).
  cv::Mat source(4, 6, CV_32FC1);
  // Random values make it unlikely that a wrongly placed weight gives the same sum. The longer row
  // is not centred by its own length: it starts at x like the short one.
  cv::randu(source, 0.0, 1.0);
  cv::Mat result(4, 6, CV_32FC1);
  auto in = accelerated::opencv::ref(source, false);
  auto out = accelerated::opencv::ref(result, false);
  ops::fixedConvolution2D::Spec ragged{factory.get(), {{1}, {1, 1, 1}}};
  run(ragged.build(*in, *out), *in, *out);
  // Models the ZERO border. The kernel reads up to x + 2 and from y - 1, so only the right and the
  // top edge can be crossed.
  auto at = [&](int x, int y) { return x < 6 && y >= 0 ? source.at<float>(y, x) : 0.f; };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_NEAR(result.at<float>(y, x), at(x, y - 1) + at(x, y) + at(x + 1, y) + at(x + 2, y),
                  1e-6);
}

// Against OpenCV's correlation for the borders it shares with us.
TEST_F(CpuOperations, ConvolutionMatchesFilter2D) {
  cv::Mat source(9, 11, CV_32FC2);
  cv::randu(source, -1.0, 1.0);
  // Two odd sizes and an even one, none of them symmetric, so a flipped kernel or a wrong centre
  // would change the result.
  const std::vector<std::vector<double>> kernels[] = {
      {{0.1, 0.2, 0.3}, {0.4, -1.0, 0.6}, {0.7, 0.8, 0.9}},
      {{1, 2, 3, 4, 5}, {-1, -2, -3, -4, -5}, {0, 0, 1, 0, 0}, {2, 2, 2, 2, 2}, {1, 0, 0, 0, 1}},
      {{0.5, 0.25}, {-0.25, 1.0}},
  };
  // WRAP is left out because filter2D does not support it. BORDER_CONSTANT fills with 0 here,
  // which corresponds to ZERO.
  const std::pair<Image::Border, int> borders[] = {
      {Image::Border::ZERO, cv::BORDER_CONSTANT},
      {Image::Border::MIRROR, cv::BORDER_REFLECT_101},
      {Image::Border::CLAMP, cv::BORDER_REPLICATE},
  };
  auto in = accelerated::opencv::ref(source, false);
  for (const auto &kernel : kernels) {
    // The kernels in this test are rectangular, so the length of the first row gives the column
    // count.
    cv::Mat cvKernel(int(kernel.size()), int(kernel[0].size()), CV_32F);
    for (int i = 0; i < cvKernel.rows; ++i)
      for (int j = 0; j < cvKernel.cols; ++j) cvKernel.at<float>(i, j) = float(kernel[i][j]);
    for (const auto &border : borders) {
      cv::Mat expected;
      // filter2D does not flip the kernel. The anchor (-1, -1) means its centre, index size / 2,
      // which for two weights is 1 as in the even kernel of the hand table. 0.25 is added to each
      // result, like the bias of the spec below.
      cv::filter2D(source, expected, CV_32F, cvKernel, cv::Point(-1, -1), 0.25, border.second);
      cv::Mat result(source.size(), CV_32FC2);
      auto out = accelerated::opencv::ref(result, false);
      ops::fixedConvolution2D::Spec spec{factory.get(), kernel, 0.25};
      spec.border = border.first;
      run(spec.build(*in, *out), *in, *out);
      EXPECT_LT(cv::norm(result, expected, cv::NORM_INF), 1e-4)
          << kernel.size() << "x" << kernel[0].size() << " border " << int(border.first);
    }
  }
}

TEST_F(CpuOperationsDeathTest, ConvolutionRefusesUnreadableOutputs) {
  // The three specs are refused in build, before there is an image: a kernel without rows, more
  // output than input channels, and a number of fill values that differs from the channel count.
  ops::fixedConvolution2D::Spec empty{factory.get(), {}};
  EXPECT_ASSERTION(empty.build(spec(1, DataType::FLOAT32)), "!spec.kernel.empty()");
  ops::fixedConvolution2D::Spec smooth{factory.get(), {{1, 2, 1}}};
  EXPECT_ASSERTION(smooth.build(spec(1, DataType::FLOAT32), spec(2, DataType::FLOAT32)),
                   "outSpec.channels <= inSpec.channels");
  ops::fill::Spec fill{factory.get(), {1.0, 2.0}};
  EXPECT_ASSERTION(fill.build(spec(3, DataType::FLOAT32)),
                   "int(spec.value.size()) == outSpec.channels");
}

TEST_F(CpuOperations, QueueProcessorDefersTheWork) {
  auto queue = Processor::createQueue();
  auto queued = cpu::operations::createFactory(*queue);
  ops::swizzle::Spec s("r");
  // The factory of the queue has to be used. The fixture's own one belongs to the instant
  // processor, so the work would already be done at the first check.
  s.factory = queued.get();
  auto in = imageOf<U8>(1, 1, 1, {42});
  auto out = blank(1, 1, 1, DataType::UINT8);
  auto future = ops::callUnary(s.build(*in, *out), *in, *out);
  // The call has only queued the work, so the output still holds its initial 0. processAll then
  // runs it on this thread, and after that the future can be waited on and the result read.
  EXPECT_EQ(valuesOf<U8>(*out)[0], 0);
  queue->processAll();
  future.wait();
  EXPECT_EQ(valuesOf<U8>(*out)[0], 42);
}

}  // namespace
