/*
 * Checks that colour frames of one, three or four 8-bit channels are copied into RGBA images, and
 * that other layouts are refused. The fixture builds a CPU queue and factories, hands them to one
 * copier, and reads the copies' bytes directly. Copies are shared pointers drawn from a pool: one
 * that a caller still holds must keep its pixels, and one let go may be handed out again.
 */
#include "api/color_frame_copier.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/queue.hpp"

namespace {

using DataType = accelerated::ImageTypeSpec::DataType;

class ColorFrameCopierTest : public ::testing::Test {
 protected:
  // The order of these members matters: the operations factory is built from the queue and the
  // copier from all three, and members are constructed from top to bottom and destroyed in
  // reverse.
  std::unique_ptr<accelerated::Queue> queue = accelerated::Processor::createQueue();
  std::unique_ptr<accelerated::Image::Factory> images = accelerated::cpu::Image::createFactory();
  std::unique_ptr<accelerated::cpu::operations::Factory> operations =
      accelerated::cpu::operations::createFactory(*queue);
  api::ColorFrameCopier copier{*queue, *images, *operations};

  // The RGBA pixel (x, y) of a copy.
  static std::vector<int> pixel(const accelerated::Image &image, int x, int y) {
    const std::uint8_t *data = accelerated::cpu::Image::castFrom(image).getDataRaw();
    // Four bytes a pixel, with no padding between rows: pixel (2, 1) of an image 3 wide starts at
    // (1 * 3 + 2) * 4 = 20.
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {data[at], data[at + 1], data[at + 2], data[at + 3]};
  }
};

TEST_F(ColorFrameCopierTest, CopiesOneThreeAndFourChannelFramesAsRgba) {
  std::vector<std::uint8_t> gray = {10, 20, 30, 40, 50, 60};
  std::vector<std::uint8_t> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  std::vector<std::uint8_t> rgba(24);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(100 + i);

  const auto grayImage = accelerated::cpu::Image::createReference(3, 2, 1, DataType::UINT8, gray.data());
  const auto grayCopy = copier.copy(*grayImage);
  EXPECT_EQ(grayCopy->channels, 4);
  EXPECT_EQ(grayCopy->dataType, DataType::UFIXED8);
  // The sixth grey value, 60, is repeated in all three colours, and alpha is filled in as opaque.
  EXPECT_THAT(pixel(*grayCopy, 2, 1), ::testing::ElementsAre(60, 60, 60, 255));

  const auto rgbImage = accelerated::cpu::Image::createReference(3, 2, 3, DataType::UFIXED8, rgb.data());
  // Pixel (1, 1) is the fifth, so its bytes start at index 4 * 3 = 12, where the value is 13.
  EXPECT_THAT(pixel(*copier.copy(*rgbImage), 1, 1), ::testing::ElementsAre(13, 14, 15, 255));

  const auto rgbaImage = accelerated::cpu::Image::createReference(3, 2, 4, DataType::UFIXED8, rgba.data());
  // Byte 3 * 4 = 12 holds 112. The source's own alpha, 115, is kept and not replaced by 255.
  EXPECT_THAT(pixel(*copier.copy(*rgbaImage), 0, 1), ::testing::ElementsAre(112, 113, 114, 115));
  // The grey copy was not overwritten by the later ones.
  EXPECT_THAT(pixel(*grayCopy, 0, 0), ::testing::ElementsAre(10, 10, 10, 255));
}

TEST_F(ColorFrameCopierTest, HeldCopiesAreNotReusedAndTheLimitOnlyWarns) {
  std::vector<std::uint8_t> gray(4, 7);
  const auto image = accelerated::cpu::Image::createReference(2, 2, 1, DataType::UINT8, gray.data());
  std::vector<std::shared_ptr<accelerated::Image>> held;
  testing::internal::CaptureStderr();
  // Five more than the pool's limit of 100, all held at once: the extra copies must still succeed.
  for (int i = 0; i < 105; ++i) held.push_back(copier.copy(*image));
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_THAT(warnings, ::testing::HasSubstr("all 100 pooled colour frames are held"));
  for (std::size_t i = 1; i < held.size(); ++i) EXPECT_NE(held[i], held[i - 1]);
  // A released copy goes back to the pool.
  accelerated::Image *released = held[50].get();
  // The raw pointer owns nothing, so this really lets the copy go. Afterwards the address is only
  // compared, never followed.
  held[50].reset();
  bool reused = false;
  // The pool may hand out other free images first, hence the repeated tries. Each copy made here
  // is dropped at once and does not use up the pool.
  for (int i = 0; i < 100 && !reused; ++i) reused = copier.copy(*image).get() == released;
  EXPECT_TRUE(reused);
}

TEST_F(ColorFrameCopierTest, RefusesOtherChannelCountsAndTypes) {
  // Enough for both images below: 2 * 2 pixels of two bytes each take 8.
  std::vector<std::uint8_t> pixels(16);
  const auto twoChannels = accelerated::cpu::Image::createReference(2, 2, 2, DataType::UINT8, pixels.data());
  // Caught by hand, since EXPECT_THROW would not show the message, which must name the channel
  // count.
  try {
    copier.copy(*twoChannels);
    FAIL() << "no error";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "unsuppored number of channels 2");
  }
  // One channel is an accepted count, so only the 16-bit type can cause this refusal.
  const auto sixteenBits = accelerated::cpu::Image::createReference(2, 2, 1, DataType::UINT16, pixels.data());
  EXPECT_THROW(copier.copy(*sixteenBits), std::invalid_argument);
}

}  // namespace
