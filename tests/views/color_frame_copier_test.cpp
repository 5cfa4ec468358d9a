/*
 * Copies frames of one, three or four channels into RGBA images and checks their pixels, their
 * reuse and the refusal of other formats. Each test fills a CPU image with one value, passes it to
 * the copier and reads the result through an OpenCV view. Copies are shared pointers: while a test
 * holds one, its pooled image is taken, and releasing it makes the image available to a later copy
 * of the same kind.
 */
#include "views/color_frame_copier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/queue.hpp"
#include "view_fixtures.hpp"

namespace {

using viewtests::colour;
using viewtests::DataType;
using viewtests::pixel;

class ColorFrameCopierTest : public ::testing::Test {
 protected:
  ColorFrameCopierTest()
      : queue(accelerated::Processor::createQueue()),
        operations(accelerated::cpu::operations::createFactory(*queue)),
        copier(*operations, *queue) {}

  static std::unique_ptr<accelerated::Image> frame(int width, int height, int channels,
                                                   DataType type, const cv::Scalar &value) {
    auto image = accelerated::cpu::Image::createFactory()->create(width, height, channels, type);
    // ref gives a matrix over the image's own memory, so setTo fills the image itself.
    accelerated::opencv::ref(*image).setTo(value);
    return image;
  }

  // Members are built in this order and destroyed in reverse. The queue comes first because the
  // operations factory and the copier are both constructed from it.
  std::unique_ptr<accelerated::Queue> queue;
  std::unique_ptr<accelerated::cpu::operations::Factory> operations;
  views::ColorFrameCopier copier;
};

TEST_F(ColorFrameCopierTest, CopiesAreRgbaWithFullAlpha) {
  // The source frame is a temporary that is gone after this statement, so the checks below read
  // pixels the copy holds itself.
  const auto grey = copier.copy(*frame(8, 6, 1, DataType::UFIXED8, cv::Scalar(77)));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->channels, 4);
  EXPECT_EQ(grey->dataType, DataType::UFIXED8);
  // Pixel (7, 5) is the last one of an 8 by 6 image, which shows that the copy reaches the far
  // corner.
  EXPECT_EQ(pixel(accelerated::opencv::ref(*grey), 7, 5), colour(77, 77, 77, 255));

  // Plain 8-bit frames too; colour channels keep their order.
  const auto rgb = copier.copy(*frame(8, 6, 3, DataType::UINT8, cv::Scalar(10, 20, 30)));
  EXPECT_EQ(pixel(accelerated::opencv::ref(*rgb), 0, 0), colour(10, 20, 30, 255));
  // A frame with four channels keeps its own alpha, here 4; 255 is filled in only where the input
  // has none.
  const auto rgba = copier.copy(*frame(8, 6, 4, DataType::UFIXED8, cv::Scalar(1, 2, 3, 4)));
  EXPECT_EQ(pixel(accelerated::opencv::ref(*rgba), 3, 3), colour(1, 2, 3, 4));
}

TEST_F(ColorFrameCopierTest, ANewSizeOrChannelCountGetsItsOwnPool) {
  const auto small = copier.copy(*frame(8, 6, 1, DataType::UFIXED8, cv::Scalar(5)));
  const auto large = copier.copy(*frame(20, 10, 3, DataType::UFIXED8, cv::Scalar(9, 9, 9)));
  ASSERT_TRUE(large);
  EXPECT_EQ(large->width, 20);
  EXPECT_EQ(large->height, 10);
  EXPECT_EQ(pixel(accelerated::opencv::ref(*large), 19, 9), colour(9, 9, 9, 255));
  // The copy held from before keeps its shape and pixels.
  EXPECT_EQ(small->width, 8);
  EXPECT_EQ(pixel(accelerated::opencv::ref(*small), 7, 5), colour(5, 5, 5, 255));
}

// Whoever holds the copies (the frame records of held outputs) may hold them all: further copies
// are made outside the pool, with one warning, and pooled ones are reused once released.
TEST_F(ColorFrameCopierTest, ReleasedCopiesAreReusedAndFurtherOnesAreMadeOutsideAFullPool) {
  const auto input = frame(4, 4, 1, DataType::UFIXED8, cv::Scalar(1));
  // The returned pointer is dropped at once, which frees the pooled image. The raw address is kept
  // only for comparison.
  const accelerated::Image *first = copier.copy(*input).get();
  std::vector<std::shared_ptr<accelerated::Image>> held;
  for (int i = 0; i < 100; ++i) held.push_back(copier.copy(*input));
  // The 100 held copies use up the whole pool, so the image released above must be among them.
  EXPECT_NE(std::find_if(held.begin(), held.end(),
                         [first](const auto &copy) { return copy.get() == first; }),
            held.end());
  testing::internal::CaptureStderr();
  // Both copies exceed the pool, yet the warning is expected once.
  for (int i = 0; i < 2; ++i) held.push_back(copier.copy(*input));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: the 100 pooled colour copies of frames are all held: held outputs "
            "keep their frame records while a VIDEO view is on; further ones are made unpooled\n");
  // The last unpooled copy must be an image of its own, not one that is already held.
  for (std::size_t i = 0; i + 1 < held.size(); ++i) ASSERT_NE(held[i], held.back());
  EXPECT_EQ(pixel(accelerated::opencv::ref(*held.back()), 3, 3), colour(1, 1, 1, 255));
  const accelerated::Image *released = held[37].get();
  // This frees the only available pooled image, so the next copy must return the address saved
  // before the reset.
  held[37].reset();
  EXPECT_EQ(copier.copy(*input).get(), released);
}

TEST_F(ColorFrameCopierTest, OtherFramesAreRefused) {
  try {
    copier.copy(*frame(4, 4, 2, DataType::UFIXED8, cv::Scalar(0, 0)));
    FAIL() << "no exception";
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "unsuppored number of channels 2");
  }
  // One channel is accepted with 8-bit data, so here the refusal comes from the 16-bit type.
  EXPECT_THROW(copier.copy(*frame(4, 4, 1, DataType::UINT16, cv::Scalar(0))),
               std::invalid_argument);
}

}  // namespace
