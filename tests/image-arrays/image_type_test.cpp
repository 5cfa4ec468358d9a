/*
 * Pins down the rules for pixel element types: the size and class of each data type, the mapping
 * from C++ types to data types, and the conversion between fixed-point integers and floats. Signed
 * fixed-point values are written and read on different scales, so the write table and the read
 * table are not inverses of each other. The death tests at the end check the text that failed
 * assertions print.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "assertion_matcher.hpp"
#include "image-arrays/image.hpp"

namespace {

using accelerated::FixedPoint;
using accelerated::ImageTypeSpec;
using DataType = ImageTypeSpec::DataType;
using StorageType = ImageTypeSpec::StorageType;

// One row of expected properties, with bytes counted for a single channel. Exactly one of integer,
// fixedPoint and isFloat is true in each row, while isSigned varies on its own.
struct TypeRow {
  DataType type;
  std::size_t bytes;
  bool integer, isSigned, fixedPoint, isFloat;
};

TEST(ImageTypeSpec, PropertiesOfEveryDataType) {
  const TypeRow rows[] = {
      {DataType::UINT8, 1, true, false, false, false},
      {DataType::INT8, 1, true, true, false, false},
      {DataType::UINT16, 2, true, false, false, false},
      {DataType::INT16, 2, true, true, false, false},
      {DataType::UINT32, 4, true, false, false, false},
      {DataType::INT32, 4, true, true, false, false},
      {DataType::FLOAT32, 4, false, true, false, true},
      {DataType::UFIXED8, 1, false, false, true, false},
      {DataType::FIXED8, 1, false, true, true, false},
      {DataType::UFIXED16, 2, false, false, true, false},
      {DataType::FIXED16, 2, false, true, true, false},
      {DataType::UFIXED32, 4, false, false, true, false},
      {DataType::FIXED32, 4, false, true, true, false},
  };
  for (const TypeRow &row : rows) {
    SCOPED_TRACE(int(row.type));
    // Three channels keep the two sizes apart: a FLOAT32 pixel takes 12 bytes, 4 for each channel.
    const ImageTypeSpec spec{3, row.type, StorageType::CPU};
    EXPECT_EQ(spec.bytesPerChannel(), row.bytes);
    EXPECT_EQ(spec.bytesPerPixel(), 3 * row.bytes);
    EXPECT_EQ(ImageTypeSpec::isIntegerType(row.type), row.integer);
    EXPECT_EQ(ImageTypeSpec::isSigned(row.type), row.isSigned);
    EXPECT_EQ(ImageTypeSpec::isFixedPoint(row.type), row.fixedPoint);
    EXPECT_EQ(ImageTypeSpec::isFloat(row.type), row.isFloat);
  }
  // 13 is not a valid data type. isFloat() simply answers false for it, whereas isSigned() fails
  // an assertion, as the death test below shows.
  EXPECT_FALSE(ImageTypeSpec::isFloat(DataType(13)));
}

TEST(ImageTypeSpec, ElementTypesMapToDataTypes) {
  EXPECT_EQ(ImageTypeSpec::getType<unsigned char>(), DataType::UINT8);
  EXPECT_EQ(ImageTypeSpec::getType<signed char>(), DataType::INT8);
  EXPECT_EQ(ImageTypeSpec::getType<unsigned short>(), DataType::UINT16);
  EXPECT_EQ(ImageTypeSpec::getType<short>(), DataType::INT16);
  EXPECT_EQ(ImageTypeSpec::getType<unsigned int>(), DataType::UINT32);
  EXPECT_EQ(ImageTypeSpec::getType<int>(), DataType::INT32);
  EXPECT_EQ(ImageTypeSpec::getType<float>(), DataType::FLOAT32);
  EXPECT_EQ(ImageTypeSpec::getType<FixedPoint<std::uint8_t>>(), DataType::UFIXED8);
  EXPECT_EQ(ImageTypeSpec::getType<FixedPoint<std::int32_t>>(), DataType::FIXED32);
  const ImageTypeSpec spec{1, DataType::UFIXED16, StorageType::CPU};
  EXPECT_TRUE(spec.isType<FixedPoint<std::uint16_t>>());
  // A plain integer and a fixed-point value of the same width are different types, even though
  // both take two bytes.
  EXPECT_FALSE(spec.isType<std::uint16_t>());
  // The wrapper must add no bytes to its integer, or elements in an array of it would not line up
  // with offsets computed from bytesPerChannel().
  static_assert(sizeof(FixedPoint<std::int16_t>) == sizeof(std::int16_t), "layout of T");
}

TEST(ImageTypeSpec, EqualityComparesAllThreeFields) {
  const ImageTypeSpec a{2, DataType::INT16, StorageType::CPU};
  EXPECT_EQ(a, (ImageTypeSpec{2, DataType::INT16, StorageType::CPU}));
  EXPECT_NE(a, (ImageTypeSpec{3, DataType::INT16, StorageType::CPU}));
  EXPECT_NE(a, (ImageTypeSpec{2, DataType::UINT16, StorageType::CPU}));
  EXPECT_NE(a, (ImageTypeSpec{2, DataType::INT16, StorageType(1)}));
}

TEST(FixedPoint, WritesFollowTheStorageTable) {
  struct Row {
    double x;
    int ufixed8, fixed8, ufixed16, fixed16;
  };
  // Input outside the range is clamped, so unsigned types store -0.5 as 0 and 1.5 as their
  // maximum. Signed types scale by their positive maximum and drop the fraction: -0.5 * 127 =
  // -63.5 becomes -63, and -1.0 becomes -127, not -128. Unsigned values are not cut down in this
  // way: 0.25 * 255 = 63.75 is stored as 64.
  const Row rows[] = {
      {-1.5, 0, -127, 0, -32767},    {-1.0, 0, -127, 0, -32767},
      {-0.5, 0, -63, 0, -16383},     {0.0, 0, 0, 0, 0},
      {0.25, 64, 31, 16384, 8191},   {0.5, 128, 63, 32768, 16383},
      {1.0, 255, 127, 65535, 32767}, {1.5, 255, 127, 65535, 32767},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.x);
    EXPECT_EQ(FixedPoint<std::uint8_t>::fromFloat(row.x).value, row.ufixed8);
    EXPECT_EQ(FixedPoint<std::int8_t>::fromFloat(row.x).value, row.fixed8);
    EXPECT_EQ(FixedPoint<std::uint16_t>::fromFloat(row.x).value, row.ufixed16);
    EXPECT_EQ(FixedPoint<std::int16_t>::fromFloat(row.x).value, row.fixed16);
  }
  // Full scale is delicate at 32 bits: a float cannot hold 4294967295 and rounds it to 4294967296,
  // which no longer fits the type. The exact maximum is required here.
  EXPECT_EQ(FixedPoint<std::uint32_t>::fromFloat(1.0).value, 4294967295u);
  EXPECT_EQ(FixedPoint<std::uint32_t>{4294967295u}.toFloat(), 1.0f);
  EXPECT_EQ(FixedPoint<std::int32_t>::fromFloat(-2.0).value, -2147483647);
  EXPECT_EQ(FixedPoint<std::int32_t>::fromFloat(1.0).value, 2147483647);
}

TEST(FixedPoint, NotANumberStoresZero) {
  // NaN compares false with every number, so it can slip through a clamp built on comparisons, and
  // converting it to an integer is undefined in C++. The rule is that it stores zero.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(FixedPoint<std::uint8_t>::fromFloat(nan).value, 0);
  EXPECT_EQ(FixedPoint<std::int16_t>::fromFloat(nan).value, 0);
  EXPECT_EQ(FixedPoint<std::uint32_t>::fromFloat(nan).value, 0u);
}

TEST(FixedPoint, ReadsFollowTheNormalisationTable) {
  // Signed values read as (2 * v + 1) / 255 at 8 bits, which spreads the whole range evenly over
  // -1 to 1: -128 gives -255 / 255 and 127 gives 255 / 255. No integer reads as exactly zero.
  // Unsigned values read as v / 255.
  EXPECT_FLOAT_EQ(FixedPoint<std::int8_t>{-128}.toFloat(), -1.0f);
  EXPECT_FLOAT_EQ(FixedPoint<std::int8_t>{-127}.toFloat(), -253.0f / 255.0f);
  EXPECT_FLOAT_EQ(FixedPoint<std::int8_t>{0}.toFloat(), 1.0f / 255.0f);
  EXPECT_FLOAT_EQ(FixedPoint<std::int8_t>{127}.toFloat(), 1.0f);
  EXPECT_FLOAT_EQ(FixedPoint<std::uint8_t>{0}.toFloat(), 0.0f);
  EXPECT_FLOAT_EQ(FixedPoint<std::uint8_t>{128}.toFloat(), 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(FixedPoint<std::uint8_t>{127}.toFloat(), 127.0f / 255.0f);
  EXPECT_FLOAT_EQ(FixedPoint<std::uint8_t>{255}.toFloat(), 1.0f);
  // Compared exactly, not within a tolerance: the lowest value of the wider types must give -1
  // itself.
  EXPECT_EQ(FixedPoint<std::int16_t>{-32768}.toFloat(), -1.0f);
  EXPECT_EQ(FixedPoint<std::int32_t>{std::numeric_limits<std::int32_t>::min()}.toFloat(), -1.0f);
}

TEST(FixedPoint, ZeroWrittenToSignedReadsBackAsOneStep) {
  const auto stored = FixedPoint<std::int8_t>::fromFloat(0.0);
  EXPECT_EQ(stored.value, 0);
  // The stored 0 reads as (2 * 0 + 1) / 255, about 0.0039, so a zero does not survive a round trip
  // through a signed type.
  EXPECT_NEAR(stored.toFloat(), 1.0 / 255.0, 1e-7);
}

using ImageTypeSpecDeathTest = ::testing::Test;

TEST_F(ImageTypeSpecDeathTest, FailedChecksNameTheExpression) {
  const ImageTypeSpec invalid{1, DataType(13), StorageType::CPU};
  // The expected text is the asserted expression as written in the source, including the quoted
  // message joined to it by &&.
  EXPECT_ASSERTION(invalid.bytesPerChannel(), "false && \"invalid data type\"");
  EXPECT_ASSERTION(ImageTypeSpec::isSigned(DataType(13)), "false");
  const ImageTypeSpec spec{1, DataType::UINT16, StorageType::CPU};
  EXPECT_ASSERTION(spec.checkType<std::uint8_t>(), "isType<std::uint8_t>()");
  EXPECT_ASSERTION(spec.checkType<FixedPoint<std::uint16_t>>(),
                   "isType<FixedPoint<std::uint16_t>>()");
}

TEST_F(ImageTypeSpecDeathTest, AssertFailWritesTheWholeLine) {
  // The pattern is anchored at both ends and includes the newline, so the message has to be the
  // complete output. The parentheses are escaped because they would otherwise form a group.
  EXPECT_DEATH(accelerated::assert_fail("x > 0", "some/file.cpp", 42, "void f()"),
               "^ERROR: assertion x > 0 failed in void f\\(\\) \\(some/file.cpp:42\\)\n$");
}

}  // namespace
