/*
 * Exercises images held in host memory: packed layout, regions and references with wide rows,
 * copies, float conversion, border rules and the refusal of invalid use. Images come from a
 * factory as general Image objects, and cpu::Image::castFrom gives the typed get and set used to
 * look at single scalars. Expected values are worked out by hand, except for the border rules,
 * which are compared with OpenCV. Futures returned by copies are waited on before the target is
 * read. The death tests match the text of the failed check, so their strings must equal the
 * library's expressions.
 */
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "assertion_matcher.hpp"
#include "image-arrays/cpu/image.hpp"

namespace {

using accelerated::FixedPoint;
using accelerated::Image;
using accelerated::ImageTypeSpec;
using DataType = ImageTypeSpec::DataType;
namespace cpu = accelerated::cpu;

// The factory is a temporary that is gone when this returns, so the image has to stay usable
// without it.
std::unique_ptr<Image> makeImage(int width, int height, int channels, DataType type) {
  return cpu::Image::createFactory()->create(width, height, channels, type);
}

TEST(CpuImage, FactoryImagesAreZeroFilledAndPacked) {
  auto factory = cpu::Image::createFactory();
  auto image = factory->create(4, 3, 2, DataType::UINT16);
  auto &img = cpu::Image::castFrom(*image);
  // 4 pixels * 2 channels * 2 bytes give 16 bytes with no padding, and 4 * 3 * 2 gives the 24
  // scalars.
  EXPECT_EQ(img.bytesPerRow(), 16u);
  EXPECT_TRUE(img.isContiguous());
  EXPECT_EQ(img.numberOfScalars(), 24u);
  // The vector starts with the wrong length and with non-zero values, so the comparison shows that
  // read both resizes it to 24 and overwrites it.
  std::vector<std::uint16_t> values(5, 7);
  img.read(values);
  EXPECT_EQ(values, std::vector<std::uint16_t>(24, 0));

  // The extra parentheses keep the comma of the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((factory->getSpec<FixedPoint<unsigned char>, 1>()),
            (ImageTypeSpec{1, DataType::UFIXED8, ImageTypeSpec::StorageType::CPU}));
  auto typed = factory->create<float, 4>(5, 6);
  EXPECT_EQ(*typed, (ImageTypeSpec{4, DataType::FLOAT32, ImageTypeSpec::StorageType::CPU}));
  EXPECT_EQ(typed->width, 5);
  // The model image is a temporary that dies at the end of this statement, so the new image may
  // take over its size and type but not its memory.
  auto like = factory->createLike(*makeImage(7, 2, 2, DataType::INT16));
  EXPECT_EQ(like->width, 7);
  EXPECT_EQ(like->height, 2);
  EXPECT_EQ(*like, (ImageTypeSpec{2, DataType::INT16, ImageTypeSpec::StorageType::CPU}));
}

TEST(CpuImage, WriteThenReadUsesThePackedLayout) {
  auto image = makeImage(3, 2, 2, DataType::INT16);
  std::vector<std::int16_t> values(12);
  // The values run from -5 to 6 without repeats, so a misplaced scalar shows. Scalar (2, 1, 1) is
  // the last one, at index 11, and holds 6.
  std::iota(values.begin(), values.end(), -5);
  image->write(values);
  auto &img = cpu::Image::castFrom(*image);
  // scalar (x, y, c) is at (y * width + x) * channels + c
  EXPECT_EQ(img.get<std::int16_t>(2, 1, 1), values[(1 * 3 + 2) * 2 + 1]);
  std::vector<std::int16_t> back;
  image->read(back);
  EXPECT_EQ(back, values);
}

TEST(CpuImage, RegionReferenceSharesTheParentPixels) {
  auto parent = makeImage(4, 4, 1, DataType::UINT8);
  std::vector<std::uint8_t> values(16);
  std::iota(values.begin(), values.end(), 0);
  parent->write(values);
  // Region pixel (0, 0) is parent pixel (1, 1), value 1 * 4 + 1 = 5, and region pixel (1, 1) is
  // parent pixel (2, 2), value 10.
  auto region = parent->createRegionReference(1, 1, 2, 2);
  auto &r = cpu::Image::castFrom(*region);
  EXPECT_EQ(r.width, 2);
  // The row step stays that of the parent, 4 pixels, although the region is 2 wide. That gap is
  // why the region does not count as contiguous.
  EXPECT_EQ(r.rowWidth, 4u);
  EXPECT_FALSE(r.isContiguous());
  EXPECT_EQ(r.get<std::uint8_t>(0, 0, 0), 5);
  EXPECT_EQ(r.get<std::uint8_t>(1, 1, 0), 10);
  r.set<std::uint8_t>(1, 0, 0, 99);
  EXPECT_EQ(cpu::Image::castFrom(*parent).get<std::uint8_t>(2, 1, 0), 99);
  // An empty region may start at the far corner, because its size 0 still fits in the 4 - 4 = 0
  // pixels left.
  auto empty = parent->createRegionReference(4, 4, 0, 0);
  EXPECT_EQ(empty->numberOfScalars(), 0u);
}

TEST(CpuImage, ReferenceWithWiderRowsAddressesByRowWidth) {
  // Rows are 10 pixels apart but 8 are part of the image, so row 1 starts at scalar 10 * 2 = 20.
  // The vector owns the memory and must outlive the reference.
  std::vector<std::uint8_t> memory(10 * 2 * 3);
  auto ref = cpu::Image::createReference(8, 3, 2, DataType::UINT8, memory.data(), 10);
  memory[10 * 2] = 42;
  EXPECT_FALSE(ref->isContiguous());
  EXPECT_EQ(ref->get<std::uint8_t>(0, 1, 0), 42);
}

TEST(CpuImage, CopiesBetweenCompatibleImages) {
  auto a = makeImage(3, 2, 3, DataType::UINT8);
  auto b = makeImage(3, 2, 3, DataType::UINT8);
  std::vector<std::uint8_t> values(18);
  std::iota(values.begin(), values.end(), 1);
  a->write(values);
  cpu::Image::castFrom(*b).copyFrom(*a).wait();
  std::vector<std::uint8_t> back;
  b->read(back);
  EXPECT_EQ(back, values);
  auto c = makeImage(3, 2, 3, DataType::UINT8);
  cpu::Image::castFrom(*a).copyTo(*c).wait();
  c->read(back);
  EXPECT_EQ(back, values);
}

TEST(CpuImage, RealValuedAccessConvertsEveryType) {
  auto u8 = makeImage(1, 1, 1, DataType::UINT8);
  auto &u8i = cpu::Image::castFrom(*u8);
  u8i.set<std::uint8_t>(0, 0, 0, 200);
  EXPECT_EQ(u8i.get<float>(0, 0, 0), 200.0f);
  // A float outside the range of a plain integer type wraps instead of saturating: 300 - 256 = 44.
  u8i.set<float>(0, 0, 0, 300.0f);
  EXPECT_EQ(u8i.get<std::uint8_t>(0, 0, 0), 44);

  auto uf8 = makeImage(1, 1, 1, DataType::UFIXED8);
  auto &uf8i = cpu::Image::castFrom(*uf8);
  uf8i.set<FixedPoint<std::uint8_t>>(0, 0, 0, {200});
  EXPECT_FLOAT_EQ(uf8i.get<float>(0, 0, 0), 200.0f / 255.0f);
  // 0.5 * 255 is 127.5, and the stored value is 128, so unsigned fixed point does not simply
  // truncate as the integer types below do.
  uf8i.set<float>(0, 0, 0, 0.5f);
  EXPECT_EQ(uf8i.get<FixedPoint<std::uint8_t>>(0, 0, 0).value, 128);

  auto i16 = makeImage(1, 1, 1, DataType::INT16);
  auto &i16i = cpu::Image::castFrom(*i16);
  i16i.set<std::int16_t>(0, 0, 0, -5);
  EXPECT_EQ(i16i.get<float>(0, 0, 0), -5.0f);
  // Truncation goes toward zero on both sides: 2.7 becomes 2, and -2.7 becomes -2 rather than -3.
  i16i.set<float>(0, 0, 0, 2.7f);
  EXPECT_EQ(i16i.get<std::int16_t>(0, 0, 0), 2);
  i16i.set<float>(0, 0, 0, -2.7f);
  EXPECT_EQ(i16i.get<std::int16_t>(0, 0, 0), -2);

  auto f = makeImage(1, 1, 1, DataType::FLOAT32);
  cpu::Image::castFrom(*f).set<float>(0, 0, 0, -0.125f);
  EXPECT_EQ(cpu::Image::castFrom(*f).get<float>(0, 0, 0), -0.125f);
}

// The expected values can be worked out in two steps: the float is truncated to a 64-bit integer,
// clamped to its range with NaN as 0, and then the low bits of the element's width are kept. So
// 300.7 becomes 300 and then 44, and -inf becomes the smallest 64-bit value, whose low 16 bits are
// 0.
TEST(CpuImage, FloatWritesToIntegersAreDefinedForAnyValue) {
  // The stored value is a double because a float cannot hold 4294967295 exactly, while a double
  // holds every 32-bit integer.
  struct Row {
    DataType type;
    float value;
    double stored;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Row rows[] = {
      {DataType::UINT8, 300.7f, 44},
      {DataType::UINT8, -1.0f, 255},
      {DataType::UINT8, nan, 0},
      {DataType::UINT8, 1e30f, 255},  // clamped to the largest 64-bit value first
      {DataType::UINT8, -1e30f, 0},
      {DataType::INT8, 200.0f, -56},
      {DataType::UINT16, 70000.0f, 70000 - 65536},
      {DataType::INT16, -inf, 0},
      {DataType::INT32, nan, 0},
      {DataType::INT32, 3e9f, 3000000000.0 - 4294967296.0},
      {DataType::UINT32, 4294967295.0f, 0},  // the float is 2^32
      {DataType::UINT32, 3e9f, 3000000000.0},
      {DataType::UINT32, -1.0f, 4294967295.0},
      {DataType::UFIXED16, nan, 0},
  };
  for (const Row &row : rows) {
    // The rows share one expectation, so the traces tell which type and value failed.
    SCOPED_TRACE(int(row.type));
    SCOPED_TRACE(row.value);
    auto image = makeImage(1, 1, 1, row.type);
    auto &img = cpu::Image::castFrom(*image);
    img.set<float>(0, 0, 0, row.value);
    double stored = 0;
    // get checks its type argument against the element type, so the run-time type has to be mapped
    // to the matching static one. For fixed point the raw integer is compared, not the real value.
    switch (row.type) {
      case DataType::UINT8:
        stored = img.get<std::uint8_t>(0, 0, 0);
        break;
      case DataType::INT8:
        stored = img.get<std::int8_t>(0, 0, 0);
        break;
      case DataType::UINT16:
        stored = img.get<std::uint16_t>(0, 0, 0);
        break;
      case DataType::INT16:
        stored = img.get<std::int16_t>(0, 0, 0);
        break;
      case DataType::INT32:
        stored = img.get<std::int32_t>(0, 0, 0);
        break;
      case DataType::UINT32:
        stored = img.get<std::uint32_t>(0, 0, 0);
        break;
      case DataType::UFIXED16:
        stored = img.get<FixedPoint<std::uint16_t>>(0, 0, 0).value;
        break;
      default:
        // FAIL leaves the test at once, so a row whose type has no case here cannot pass
        // unnoticed.
        FAIL();
    }
    EXPECT_EQ(stored, row.stored);
  }
}

// The border rules against OpenCV's: WRAP, MIRROR (edge not repeated) and CLAMP.
TEST(CpuImage, BordersMatchOpenCv) {
  const std::pair<Image::Border, int> rules[] = {
      {Image::Border::WRAP, cv::BORDER_WRAP},
      {Image::Border::MIRROR, cv::BORDER_REFLECT_101},
      {Image::Border::CLAMP, cv::BORDER_REPLICATE},
  };
  // Size 1 is the special case for mirroring without a repeated edge, as the period 2 * size - 2
  // is then 0.
  for (int size : {1, 2, 5}) {
    auto image = makeImage(size, 3, 1, DataType::UINT8);
    auto &img = cpu::Image::castFrom(*image);
    for (const auto &rule : rules) {
      // The range covers several periods on both sides. For size 5 it runs from -23 to 28; there,
      // coordinate -1 gives 4 with WRAP, 1 with MIRROR and 0 with CLAMP.
      for (int c = -4 * size - 3; c <= 5 * size + 3; ++c) {
        int x = c, y = 1;
        // applyBorder changes the coordinates in place. Row 1 lies inside the image and has to
        // come back untouched.
        ASSERT_TRUE(img.applyBorder(x, y, rule.first));
        EXPECT_EQ(x, cv::borderInterpolate(c, size, rule.second))
            << "size " << size << " rule " << int(rule.first) << " at " << c;
        EXPECT_EQ(y, 1);
      }
    }
  }
}

TEST(CpuImage, BorderRulesOnBothAxes) {
  auto image = makeImage(5, 4, 1, DataType::UINT8);
  auto &img = cpu::Image::castFrom(*image);
  int x = -1, y = 2;
  // ZERO and UNDEFINED have no source pixel for a coordinate outside: the result is false and the
  // coordinate keeps its value. One axis outside is enough, here x and below y.
  EXPECT_FALSE(img.applyBorder(x, y, Image::Border::ZERO));
  EXPECT_EQ(x, -1);
  x = 2, y = 4;
  EXPECT_FALSE(img.applyBorder(x, y, Image::Border::UNDEFINED));
  EXPECT_EQ(y, 4);
  // (4, 3) is the last pixel of the 5 by 4 image, so it counts as inside.
  x = 4, y = 3;
  EXPECT_TRUE(img.applyBorder(x, y, Image::Border::ZERO));
  x = -3, y = 9;
  EXPECT_TRUE(img.applyBorder(x, y, Image::Border::CLAMP));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 3);
}

// An image type that a host-memory routine must refuse.
class OtherStorageImage : public Image {
 public:
  // The test needs nothing of this storage type but that it differs from CPU.
  OtherStorageImage()
      : Image(2, 2, ImageTypeSpec{1, DataType::UINT8, ImageTypeSpec::StorageType(1)}) {}
  accelerated::Future readRaw(std::uint8_t *) override {
    return accelerated::Future::instantlyResolved();
  }
  accelerated::Future writeRaw(const std::uint8_t *) override {
    return accelerated::Future::instantlyResolved();
  }
  std::unique_ptr<Image> createRegionReference(int, int, int, int) override { return nullptr; }
};

// Each refused statement runs in a child process, so the images and the buffer here stay as they
// were and can be used again by the next check.
TEST(CpuImageDeathTest, RefusesInvalidUse) {
  auto parent = makeImage(4, 4, 1, DataType::UINT8);
  // Two columns from x = 3 do not fit, since 4 - 3 leaves one.
  EXPECT_ASSERTION(parent->createRegionReference(3, 0, 2, 1),
                   "x0 >= 0 && y0 >= 0 && regionWidth >= 0 && regionHeight >= 0 && "
                   "regionWidth <= width - x0 && regionHeight <= height - y0");
  EXPECT_ASSERTION(parent->createRegionReference(-1, 0, 1, 1),
                   "x0 >= 0 && y0 >= 0 && regionWidth >= 0 && regionHeight >= 0 && "
                   "regionWidth <= width - x0 && regionHeight <= height - y0");
  auto region = parent->createRegionReference(1, 1, 2, 2);
  std::vector<std::uint8_t> buffer(16);
  // Raw access and whole-image copies work on one packed block, which a region with the parent's
  // row step is not.
  EXPECT_ASSERTION(region->readRaw(buffer.data()), "impl.isContiguous()");
  EXPECT_ASSERTION(cpu::Image::castFrom(*region).copyFrom(*parent), "impl.isContiguous()");
  // UINT8 and UFIXED8 have elements of the same size, yet a copy between them is refused because
  // the types differ in meaning.
  auto fixed = makeImage(4, 4, 1, DataType::UFIXED8);
  EXPECT_ASSERTION(cpu::Image::castFrom(*parent).copyFrom(*fixed),
                   "isCopyCompatible(*this, other)");
  EXPECT_ASSERTION(parent->write(std::vector<std::uint8_t>(15)),
                   "input.size() == numberOfScalars()");
  EXPECT_ASSERTION(parent->write(std::vector<std::int8_t>(16)), "isType<T>()");
  EXPECT_ASSERTION(cpu::Image::castFrom(*parent).get<std::int8_t>(0, 0, 0),
                   "isType<std::int8_t>()");
  // A row width of 0 is refused by a check of its own, apart from one that is merely too small for
  // the 8 pixels. Leaving the argument out, as below, is allowed.
  EXPECT_ASSERTION(cpu::Image::createReference(8, 1, 1, DataType::UINT8, buffer.data(), 0),
                   "rowWidthPixels > 0");
  EXPECT_ASSERTION(cpu::Image::createReference(8, 1, 1, DataType::UINT8, buffer.data(), 7),
                   "rowWidthPixels >= rowWidth");
  // One byte past the start of the buffer is an odd address, which a two-byte channel cannot use.
  EXPECT_ASSERTION(cpu::Image::createReference(2, 1, 1, DataType::UINT16, buffer.data() + 1),
                   "reinterpret_cast<std::uintptr_t>(data) % bytesPerChannel() == 0");
  OtherStorageImage other;
  EXPECT_ASSERTION(cpu::Image::castFrom(other), "image.storageType == StorageType::CPU");
}

}  // namespace
