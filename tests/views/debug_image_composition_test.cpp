/*
 * Checks how camera pictures and depth maps are laid out in one four-channel record picture, and
 * how the buffers behind those pictures are reused. Most tests call a composer directly; those
 * where the renderer's size or settings could matter go through a renderer, which must give the
 * same layouts. The inputs are uniform, one value per picture, so reading a single pixel tells
 * which input landed there. A record holds its picture for as long as it lives, so the pool is
 * steered by keeping records in a vector and dropping them.
 */
#include "views/debug_image_composition.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "api/internal/debug_parameters.hpp"
#include "tracker/types/feature.hpp"
#include "view_fixtures.hpp"
#include "views/debug_view_renderer.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using viewtests::DataType;

// A picture filled with one RGBA value.
std::shared_ptr<accelerated::Image> uniformPicture(int width, int height, std::uint8_t value) {
  std::shared_ptr<accelerated::Image> picture =
      accelerated::cpu::Image::createFactory()->create(width, height, 4, DataType::UFIXED8);
  // The matrix shares the image's own memory, so this fills the picture itself. Alpha stays 255
  // whatever the value, which tells these pixels from the 0, 0, 0, 0 of an empty half.
  accelerated::opencv::ref(*picture).setTo(cv::Scalar(value, value, value, 255));
  return picture;
}

cv::Vec4b pictureAt(const views::FrameVisualizationData &record, int x, int y) {
  return viewtests::pixel(accelerated::opencv::ref(*record.image), x, y);
}

// An even rotation puts the pictures side by side (640 + 640 = 1280 wide), an odd one stacks them
// (400 + 400 = 800 high). Rotations 1 and 2 put the second camera first, and -1 gives the layout
// of 3. Each rectangle stays 640 x 400: the places change, the pictures are not turned.
TEST(DebugImageComposition, StereoLayoutsFollowTheRotation) {
  struct Case {
    int rotation;
    cv::Size picture;
    cv::Rect first, second;
  };
  const Case cases[] = {
      {0, {1280, 400}, {0, 0, 640, 400}, {640, 0, 640, 400}},
      {1, {640, 800}, {0, 400, 640, 400}, {0, 0, 640, 400}},
      {2, {1280, 400}, {640, 0, 640, 400}, {0, 0, 640, 400}},
      {3, {640, 800}, {0, 0, 640, 400}, {0, 400, 640, 400}},
      {-1, {640, 800}, {0, 0, 640, 400}, {0, 400, 640, 400}},
  };
  // Values far apart, so a swapped pair of rectangles fails the pixel checks even though both have
  // the same size.
  const auto first = uniformPicture(640, 400, 10);
  const auto second = uniformPicture(640, 400, 200);
  for (const Case &c : cases) {
    views::DebugImageComposer composer;
    const auto record = composer.prepareStereoFrame(*first, *second, c.rotation);
    ASSERT_TRUE(record->image);
    EXPECT_EQ(record->image->width, c.picture.width) << c.rotation;
    EXPECT_EQ(record->image->height, c.picture.height) << c.rotation;
    EXPECT_EQ(record->firstView, c.first) << c.rotation;
    EXPECT_EQ(record->secondView, c.second) << c.rotation;
    // Each camera's pixels lie in its own rectangle.
    EXPECT_EQ(pictureAt(*record, c.first.x + 5, c.first.y + 5)[0], 10) << c.rotation;
    EXPECT_EQ(pictureAt(*record, c.second.x + 5, c.second.y + 5)[0], 200) << c.rotation;
  }
}

TEST(DebugImageComposition, RectanglesFollowTheCameraPictures) {
  // Whatever size a renderer was made with, the rectangles are where the pictures are.
  api::InternalAPI::DebugParameters parameters;
  // The renderer keeps the address of the parameters, so they are declared first and outlive it.
  const auto renderer = views::DebugViewRenderer::create(320, 200, nullptr, &parameters);
  // Side by side, the pictures need one height but may differ in width: 500 + 400 = 900, and the
  // second rectangle starts at 500.
  const auto record =
      renderer->prepareStereoFrame(uniformPicture(500, 300, 1), uniformPicture(400, 300, 2));
  EXPECT_EQ(record->firstView, cv::Rect(0, 0, 500, 300));
  EXPECT_EQ(record->secondView, cv::Rect(500, 0, 400, 300));
  EXPECT_EQ(record->image->width, 900);
}

// The edge along which the pictures are joined must match: the height at rotation 0 (400 against
// 300), the width at rotation 1 (640 against 600). The channel counts must match as well, even
// when the sizes do.
TEST(DebugImageComposition, MismatchedStereoPicturesAreRefused) {
  views::DebugImageComposer composer;
  const auto a = uniformPicture(640, 400, 0);
  EXPECT_THROW(composer.prepareStereoFrame(*a, *uniformPicture(640, 300, 0), 0),
               std::invalid_argument);
  EXPECT_THROW(composer.prepareStereoFrame(*a, *uniformPicture(600, 400, 0), 1),
               std::invalid_argument);
  const auto grey =
      accelerated::cpu::Image::createFactory()->create(640, 400, 1, DataType::UFIXED8);
  EXPECT_THROW(composer.prepareStereoFrame(*a, *grey, 0), std::invalid_argument);
}

TEST(DebugImageComposition, DepthAsGreyLevels) {
  cv::Mat depth(1, 4, CV_16UC1);
  depth.at<std::uint16_t>(0, 0) = 0;
  depth.at<std::uint16_t>(0, 1) = 1000;
  depth.at<std::uint16_t>(0, 2) = 4000;
  depth.at<std::uint16_t>(0, 3) = 8000;
  views::DebugImageComposer composer;
  // The raw values are multiplied by 0.001, and a result of 4 is full white. So 1000 becomes 1 and
  // 255 / 4 = 63.75, rounded to 64; 4000 becomes 255, and 8000 is clamped there instead of
  // wrapping round.
  const auto record = composer.prepareDepthFrame(4, 1, depth, 0.001, false, 0);
  ASSERT_TRUE(record->image);
  EXPECT_EQ(record->image->channels, 4);
  const int expected[] = {0, 64, 255, 255};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(pictureAt(*record, x, 0),
              viewtests::colour(expected[x], expected[x], expected[x], 255))
        << x;
  }
  // A depth picture outside the stereo layout leaves the view rectangle empty.
  EXPECT_EQ(record->firstView.area(), 0);
}

TEST(DebugImageComposition, FeatureFramesWithoutDepthShareABlackPicture) {
  views::DebugImageComposer composer;
  const auto a = composer.prepareDepthFrame(320, 200, cv::Mat(), 1.0, false, 0);
  // The stereo flag does not double the width when there is no depth: this record shares the very
  // picture of the first one, still 320 wide.
  const auto b = composer.prepareDepthFrame(320, 200, cv::Mat(), 1.0, true, 0);
  ASSERT_TRUE(a->image);
  EXPECT_EQ(a->image, b->image);
  EXPECT_EQ(a->image->width, 320);
  EXPECT_EQ(a->image->height, 200);
  EXPECT_EQ(a->image->channels, 4);
  // countNonZero takes one channel, so reshape(1) spreads the four channels out as one. Alpha is
  // counted too, hence this black is 0 in all four.
  EXPECT_EQ(cv::countNonZero(accelerated::opencv::ref(*a->image).reshape(1)), 0);

  // A new frame size makes a new black picture; the older record keeps its own.
  const auto c = composer.prepareDepthFrame(640, 400, cv::Mat(), 1.0, false, 0);
  EXPECT_EQ(c->image->width, 640);
  EXPECT_EQ(a->image->width, 320);
}

TEST(DebugImageComposition, DepthInTheStereoLayoutSitsBesideBlack) {
  const cv::Mat depth(200, 320, CV_16UC1, cv::Scalar(4000));
  views::DebugImageComposer composer;
  const auto record = composer.prepareDepthFrame(320, 200, depth, 0.001, true, 0);
  ASSERT_TRUE(record->image);
  EXPECT_EQ(record->image->width, 640);
  EXPECT_EQ(record->image->height, 200);
  // 4000 * 0.001 = 4, which is full white. The next read, at x = 330, is 10 pixels into the second
  // half, where even alpha is 0, unlike a depth of 0, which is black with alpha 255.
  EXPECT_EQ(pictureAt(*record, 10, 10), viewtests::colour(255, 255, 255, 255));
  EXPECT_EQ(pictureAt(*record, 330, 10), viewtests::colour(0, 0, 0, 0));
  EXPECT_EQ(record->secondView, cv::Rect(320, 0, 320, 200));
}

// A renderer is made for frames of one size; the host may have made it at 320 x 200 before the
// first frame. Only a feature frame without depth takes that size: depth pictures take the
// depth's, so that a stereo layout never joins pictures of two sizes.
TEST(DebugImageComposition, FeatureFramePicturesOfTheRenderersOrTheDepthsSize) {
  api::InternalAPI::DebugParameters parameters;
  const std::vector<tracker::Feature> features(3);
  for (const cv::Size size : {cv::Size(320, 200), cv::Size(640, 400)}) {
    const auto renderer =
        views::DebugViewRenderer::create(size.width, size.height, nullptr, &parameters);
    const auto record = renderer->prepareDepthFrame(features, 2, cv::Mat(), 0.001);
    ASSERT_TRUE(record->image);
    EXPECT_EQ(record->image->width, size.width);
    EXPECT_EQ(record->image->height, size.height);
    EXPECT_EQ(record->image->channels, 4);
    EXPECT_EQ(cv::countNonZero(accelerated::opencv::ref(*record->image).reshape(1)), 0);
  }

  const auto renderer = views::DebugViewRenderer::create(320, 200, nullptr, &parameters);
  const cv::Mat depth(400, 640, CV_16UC1, cv::Scalar(1000));
  // Changed after the renderer was made: the setting is read when a frame is prepared, so one
  // renderer can serve both layouts.
  parameters.tracker.useStereo = false;
  const auto mono = renderer->prepareDepthFrame(features, 3, depth, 0.001);
  ASSERT_TRUE(mono->image);
  EXPECT_EQ(mono->image->width, 640);
  EXPECT_EQ(mono->image->height, 400);
  // This pixel lies outside 320 x 200, so it exists just because the picture took the depth's
  // size. The grey is 1000 * 0.001 = 1, a quarter of the range, so 64.
  EXPECT_EQ(pictureAt(*mono, 630, 390), viewtests::colour(64, 64, 64, 255));

  parameters.tracker.useStereo = true;
  const auto stereo = renderer->prepareDepthFrame(features, 3, depth, 0.001);
  ASSERT_TRUE(stereo->image);
  EXPECT_EQ(stereo->image->width, 1280);
  EXPECT_EQ(stereo->image->height, 400);
  EXPECT_EQ(stereo->firstView, cv::Rect(0, 0, 640, 400));
  EXPECT_EQ(stereo->secondView, cv::Rect(640, 0, 640, 400));
  EXPECT_EQ(pictureAt(*stereo, 630, 390), viewtests::colour(64, 64, 64, 255));
  EXPECT_EQ(pictureAt(*stereo, 1270, 390), viewtests::colour(0, 0, 0, 0));
}

TEST(DebugImageComposition, DepthWithSeveralChannelsIsRefused) {
  views::DebugImageComposer composer;
  // The matrix has the requested 4 x 4 size, so the refusal is due to its two channels.
  EXPECT_THROW(composer.prepareDepthFrame(4, 4, cv::Mat(4, 4, CV_16UC2), 1.0, false, 0),
               std::invalid_argument);
}

TEST(DebugImageComposition, PooledPicturesAreReusedOnceReleased) {
  views::DebugImageComposer composer;
  const auto first = uniformPicture(64, 40, 1);
  std::vector<std::unique_ptr<views::FrameVisualizationData>> held;
  for (int i = 0; i < 100; ++i) held.push_back(composer.prepareStereoFrame(*first, *first, 0));
  EXPECT_EQ(composer.poolSize(), 100u);
  // A raw pointer, so that the test does not itself keep the picture held. It is later compared as
  // an address, not read through.
  const accelerated::Image *released = held[37]->image.get();
  held.erase(held.begin() + 37);
  // Ninety-nine records still hold their pictures, so the one just released is the sole candidate;
  // the pool does not grow.
  const auto next = composer.prepareStereoFrame(*first, *first, 0);
  EXPECT_EQ(next->image.get(), released);
  EXPECT_EQ(composer.poolSize(), 100u);
}

// Records that are held (by held outputs) may hold every pooled picture: further records get
// pictures made outside the pool, with one warning, and show their frames all the same.
TEST(DebugImageComposition, AFullPoolMakesFurtherPicturesOutsideIt) {
  views::DebugImageComposer composer;
  const auto first = uniformPicture(32, 20, 1);
  const auto second = uniformPicture(32, 20, 2);
  std::vector<std::unique_ptr<views::FrameVisualizationData>> held;
  for (int i = 0; i < 100; ++i) held.push_back(composer.prepareStereoFrame(*first, *second, 0));
  // Capture starts once the pool is full. Two more frames are then prepared, and the text must
  // equal a single message: the second one adds no warning.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) held.push_back(composer.prepareStereoFrame(*first, *second, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quilvane WARN: the 100 pooled debug pictures are all held: held outputs keep their "
            "frame records while a VIDEO view is on; further ones are made unpooled\n");
  const views::FrameVisualizationData &overflow = *held.back();
  ASSERT_TRUE(overflow.image);
  // The last record is the one under test, so the loop stops before it. No other record may share
  // its picture, or one frame would overwrite another.
  for (std::size_t i = 0; i + 1 < held.size(); ++i) ASSERT_NE(held[i]->image, overflow.image);
  EXPECT_EQ(overflow.secondView, cv::Rect(32, 0, 32, 20));
  // These two pixels touch the seam from both sides: x = 31 is the last column of the first
  // picture, x = 32 the first of the second.
  EXPECT_EQ(pictureAt(overflow, 31, 19)[0], 1);
  EXPECT_EQ(pictureAt(overflow, 32, 0)[0], 2);
  EXPECT_EQ(composer.poolSize(), 100u);
}

TEST(DebugImageComposition, ANewFrameSizeRebuildsThePool) {
  views::DebugImageComposer composer;
  const auto small = uniformPicture(64, 40, 1);
  const auto a = composer.prepareStereoFrame(*small, *small, 0);
  const auto large = uniformPicture(100, 60, 2);
  // The first record is still held while the pool changes to 200 x 60, so its picture must survive
  // the rebuild.
  const auto b = composer.prepareStereoFrame(*large, *large, 0);
  EXPECT_EQ(b->image->width, 200);
  EXPECT_EQ(b->image->height, 60);
  EXPECT_EQ(pictureAt(*b, 150, 30)[0], 2);
  // The earlier record keeps its picture and its pixels.
  EXPECT_EQ(a->image->width, 128);
  EXPECT_EQ(pictureAt(*a, 100, 30)[0], 1);

  // Channels too: a depth frame after stereo colour frames.
  const auto depth =
      composer.prepareDepthFrame(30, 20, cv::Mat(20, 30, CV_8UC1, cv::Scalar(100)), 0.01, false, 0);
  EXPECT_EQ(depth->image->width, 30);
  EXPECT_EQ(composer.lastPictureShape().width, 30);
}

// createOutputImage takes no size: it follows the picture prepared last, so it has to be called
// after the prepare call. Before any frame it gives an empty one-channel image.
TEST(DebugImageComposition, OutputImagesFollowThePreparedPictures) {
  api::InternalAPI::DebugParameters parameters;
  const auto renderer = views::DebugViewRenderer::create(320, 200, nullptr, &parameters);
  auto image = renderer->createOutputImage();
  EXPECT_EQ(image->width, 0);
  EXPECT_EQ(image->height, 0);
  EXPECT_EQ(image->channels, 1);

  // The returned record is dropped at once. The renderer remembers the shape by itself and does
  // not need the record to live.
  renderer->prepareFrame(uniformPicture(320, 200, 0));
  image = renderer->createOutputImage();
  EXPECT_EQ(image->width, 320);
  EXPECT_EQ(image->height, 200);
  EXPECT_EQ(image->channels, 4);

  renderer->prepareStereoFrame(uniformPicture(320, 200, 0), uniformPicture(320, 200, 0));
  image = renderer->createOutputImage();
  EXPECT_EQ(image->width, 640);
}

TEST(DebugImageComposition, CopyToMatCreatesAndChecks) {
  const auto picture = uniformPicture(8, 6, 77);
  cv::Mat m;
  views::copyToMat(*picture, m);
  EXPECT_EQ(m.type(), CV_8UC4);
  EXPECT_EQ(m.at<cv::Vec4b>(5, 7), viewtests::colour(77, 77, 77, 255));
  // The size is right and the channel count is not. An empty matrix gets allocated, but one that
  // already has another type is refused rather than replaced.
  cv::Mat wrong(6, 8, CV_8UC3);
  EXPECT_THROW(views::copyToMat(*picture, wrong), std::invalid_argument);
}

}  // namespace
