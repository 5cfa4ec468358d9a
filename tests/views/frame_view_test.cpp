/*
 * Checks what each draw mode paints over a record's picture, by filling a record by hand, drawing
 * it and reading single pixels. Points are placed so that the middle of a line, or the rim of a
 * circle, falls on a known pixel with a known colour. The mode is read from the shared parameters
 * at each draw, so a test can switch modes on one record. Records with two views add an offset for
 * the second camera, and lists that belong together must have matching lengths or drawing throws.
 */
#include "views/frame_view.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "api/internal/debug_parameters.hpp"
#include "api/internal/notifying_queue.hpp"
#include "api/internal/output.hpp"
#include "tracker/types/image.hpp"
#include "util/constant_tables.hpp"
#include "view_fixtures.hpp"
#include "views/debug_view_renderer.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using viewtests::colour;
using viewtests::pixel;
using Status = tracker::Feature::Status;

// A further camera's image for the grid, or a first camera whose own views a test checks: its
// picture is uniform grey, and visualize paints the target with a colour per kind.
class GreyTrackerImage : public tracker::TrackerImage {
 public:
  // Inside the initialiser the name grey means the parameter, not the member being built. Matrices
  // take rows first, hence height before width.
  GreyTrackerImage(int width, int height, int cameraIndex, std::uint8_t grey)
      : TrackerImage(width, height, cameraIndex), grey(height, width, CV_8UC1, cv::Scalar(grey)) {}

  // Each call is noted in order, and the colour tells the kind: 0 gives 5, 3 gives 35. The added 5
  // keeps kind 0 apart from black.
  void visualize(cv::Mat &target, int kind) override {
    kinds.push_back(kind);
    target.setTo(cv::Scalar(10 * kind + 5, 0, 0, 255));
  }
  const cv::Mat &getOpenCvImage() override { return grey; }

  // This and the following overrides are there because the base class needs them. Each throws, so
  // a view that starts to depend on one fails its test loudly.
  void findKeypoints(const std::vector<cv::Point2f> &, int, std::vector<cv::Point2f> &) override {
    unused();
  }
  void opticalFlow(TrackerImage &, const std::vector<cv::Point2f> &, std::vector<cv::Point2f> &,
                   std::vector<tracker::Feature::Status> &, bool, int) override {
    unused();
  }
  void computeStereoDisparity(TrackerImage &) override { unused(); }
  bool hasStereoPointCloud() override { unused(); }
  const tracker::PointCloud &getStereoPointCloud() override { unused(); }
  float getDepth(const cv::Point2f &) override { unused(); }
  accelerated::Image &getImage() override { unused(); }
  std::shared_ptr<const tracker::Camera> getCamera() override { unused(); }
  accelerated::Processor &getProcessor() override { unused(); }
  accelerated::Image::Factory &getImageFactory() override { unused(); }
  accelerated::operations::StandardFactory &getOperationsFactory() override { unused(); }

  std::vector<int> kinds;

 private:
  // Marked as not returning, so that overrides with a return type, even a reference, need no
  // return statement.
  [[noreturn]] static void unused() { throw std::logic_error("not used by the frame view"); }
  cv::Mat grey;
};

// Both lists are flat x, y pairs: {100, 100, 200, 100} is two points. The reference list may stay
// empty.
views::VisualTrack track(std::uint8_t outcome, std::vector<double> pixels,
                         std::vector<double> reference = {}) {
  views::VisualTrack t;
  t.outcome = outcome;
  t.pixels = std::move(pixels);
  t.referencePixels = std::move(reference);
  return t;
}

// A renderer with its parameters, drawing records into a host image like the frame's picture.
struct FrameViewFixture : public ::testing::Test {
  FrameViewFixture() : renderer(views::DebugViewRenderer::create(320, 200, nullptr, &parameters)) {}

  // Draws `record` over its own picture and returns the result as a matrix.
  cv::Mat draw(const views::FrameVisualizationData &record) {
    // The returned matrix shares the target's pixels, and each call replaces the target. Finish
    // with one result before drawing the next.
    target = accelerated::cpu::Image::createFactory()->createLike(*record.image);
    renderer->drawFrame(record, *target);
    return accelerated::opencv::ref(*target);
  }

  // Declared before the renderer, which holds its address: members are built in this order and
  // destroyed in reverse.
  api::InternalAPI::DebugParameters parameters;
  std::unique_ptr<views::DebugViewRenderer> renderer;
  std::unique_ptr<accelerated::Image> target;
};

TEST_F(FrameViewFixture, TracksFeatureLinksAndTheirColours) {
  auto record = renderer->prepareFrame(viewtests::gradientPicture(640, 400));
  record->tracks.push_back(track(1, {100, 100, 200, 100, 300, 100}));
  views::VisualTrack highlighted = track(0, {400, 50, 400, 150});
  highlighted.highlight = 1;
  record->tracks.push_back(highlighted);
  views::VisualTrack alternate = track(0, {450, 50, 450, 150});
  alternate.alternate = true;
  record->tracks.push_back(alternate);
  // Both trails are vertical, the tracked one at x = 500 and the reference at x = 520, so the
  // checks can tell which of them was drawn.
  record->tracks.push_back(track(2, {500, 50, 500, 150}, {520, 50, 520, 150}));
  views::VisualTrack otherCamera = track(1, {100, 200, 300, 200});
  otherCamera.camera = 1;
  record->tracks.push_back(otherCamera);
  record->featurePixels = {{500, 300}, {550, 350}};
  record->projectedPoints = {{520, 300}, {-1, -1}};
  // One entry per feature, giving an index into the projected points. Feature 0 is joined to (520,
  // 300), so the link passes x = 510; -1 means the second feature has no point.
  record->featurePointIndex = {0, -1};

  const cv::Mat m = draw(*record);
  viewtests::savePicture(m, "frame_view_tracks");

  // Track lines run through the tracked pixels.
  EXPECT_EQ(pixel(m, 150, 100), colour(0, 255, 0, 255));
  EXPECT_EQ(pixel(m, 250, 100), colour(0, 255, 0, 255));
  EXPECT_EQ(pixel(m, 400, 100), colour(255, 0, 255, 255));
  EXPECT_EQ(pixel(m, 450, 100), colour(0, 0, 0, 255));
  // A rejected track shows only its reference trail.
  EXPECT_EQ(pixel(m, 520, 100), colour(0, 0, 150, 255));
  EXPECT_NE(pixel(m, 500, 100), colour(0, 0, 150, 255));
  // At 640 pixels s = 0.5: circles of radius 2 on the points, 5 on the first.
  EXPECT_EQ(pixel(m, 300, 102), colour(0, 255, 0, 255));
  EXPECT_EQ(pixel(m, 100, 105), colour(0, 255, 0, 255));
  // One pixel beyond the radius of 2, which shows that the circle is no larger.
  EXPECT_NE(pixel(m, 300, 103), colour(0, 255, 0, 255));
  // Only camera 0's tracks.
  EXPECT_NE(pixel(m, 200, 200), colour(0, 255, 0, 255));
  // A feature linked to its projected 3-D point, and one without.
  EXPECT_EQ(pixel(m, 510, 300), colour(0, 255, 255, 0));
  EXPECT_EQ(pixel(m, 520, 302), colour(0, 128, 255, 0));
  // Three pixels right of the second feature, on the rim of its mark.
  EXPECT_EQ(pixel(m, 553, 350), colour(255, 0, 255, 0));
  // A point that does not project leaves no mark in the corner.
  EXPECT_EQ(pixel(m, 0, 0), pixel(accelerated::opencv::ref(*record->image), 0, 0));
}

TEST_F(FrameViewFixture, ModesWithoutOverlaysShowThePicture) {
  auto record = renderer->prepareFrame(viewtests::gradientPicture(320, 200));
  // The record does carry a track and a trail, so an unchanged picture shows that these modes
  // leave them out.
  record->tracks.push_back(track(1, {10, 10, 100, 100}));
  record->pixelTrails[1].points = {{10, 10}, {50, 50}};
  const cv::Mat original = accelerated::opencv::ref(*record->image);
  for (int mode : {5, 0, 2, 15, -3}) {
    parameters.drawMode = mode;
    const cv::Mat m = draw(*record);
    EXPECT_EQ(cv::norm(m, original, cv::NORM_INF), 0) << mode;
  }
}

TEST_F(FrameViewFixture, RadiiScaleWithTheView) {
  struct Case {
    int width, height;
    int trailRadius, trailFirstRadius, flowRadius;
  };
  // The radii shrink with the width: 320 is a quarter of 1280, where 3 would be 0.75 and comes out
  // as 1, and 6 would be 1.5 and comes out as 2. Small views thus keep visible marks.
  for (const Case &c : {Case{1280, 720, 3, 6, 6}, Case{320, 200, 1, 2, 2}}) {
    auto record = renderer->prepareFrame(viewtests::gradientPicture(c.width, c.height));
    views::PixelTrail &used = record->pixelTrails[4];
    used.used = true;
    used.points = {{100, 100}, {150, 100}};
    // This trail is left unmarked as used. Mode 3 skips it, while mode 8 draws it in grey beside
    // the white used one.
    record->pixelTrails[5].points = {{100, 150}, {150, 150}};
    record->flowFrom = {{200, 30}};
    record->flowTo = {{250, 30}};
    record->flowStatus = {Status::OK};

    parameters.drawMode = 3;
    cv::Mat m = draw(*record);
    EXPECT_EQ(pixel(m, 150, 100 + c.trailRadius), colour(255, 255, 255, 0)) << c.width;
    EXPECT_EQ(pixel(m, 100, 100 + c.trailFirstRadius), colour(255, 255, 255, 0)) << c.width;
    EXPECT_NE(pixel(m, 125, 150), colour(153, 153, 153, 0)) << c.width;

    parameters.drawMode = 8;
    m = draw(*record);
    EXPECT_EQ(pixel(m, 125, 150), colour(153, 153, 153, 0)) << c.width;
    EXPECT_EQ(pixel(m, 125, 100), colour(255, 255, 255, 0)) << c.width;

    parameters.drawMode = 7;
    m = draw(*record);
    // The circle sits on the end of the flow, at (250, 30), and the line runs to it from x = 200.
    EXPECT_EQ(pixel(m, 250, 30 + c.flowRadius), colour(255, 255, 255, 0)) << c.width;
    EXPECT_EQ(pixel(m, 225, 30), colour(255, 255, 255, 0)) << c.width;
  }
}

TEST_F(FrameViewFixture, FlowByStatusColours) {
  auto record = renderer->prepareFrame(viewtests::gradientPicture(1280, 720));
  const std::vector<std::pair<int, cv::Vec4b>> expected = {
      {0, colour(255, 255, 255, 0)}, {1, colour(136, 136, 136, 0)}, {2, colour(255, 255, 0, 0)},
      {3, colour(0, 255, 0, 0)},     {4, colour(0, 0, 255, 0)},     {5, colour(0, 0, 170, 0)},
      {6, colour(255, 0, 255, 0)},   {7, colour(203, 192, 255, 0)}, {8, colour(0, 0, 0, 0)},
      {42, colour(136, 136, 136, 0)}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Rows 60 pixels apart keep the flows clear of each other; the tenth lies at 40 + 60 * 9 =
    // 580, inside the 720 rows.
    const float y = 40.f + 60.f * float(i);
    record->flowFrom.push_back({100, y});
    record->flowTo.push_back({300, y});
    // The number is cast unchecked, so 42 reaches the drawing code as it is. It gets the same grey
    // as status 1 and does not throw.
    record->flowStatus.push_back(Status(expected[i].first));
  }
  parameters.drawMode = 7;
  const cv::Mat m = draw(*record);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(pixel(m, 200, 40 + 60 * int(i)), expected[i].second) << expected[i].first;
  }
}

TEST_F(FrameViewFixture, FlowAgainstItsPrediction) {
  auto record = renderer->prepareFrame(viewtests::gradientPicture(1280, 720));
  // The prediction runs to the right and the measured flow runs down, so the two lines part at the
  // start point and can be read separately. White marks the prediction here, so a successful flow
  // needs another colour than the white it has in mode 7.
  record->flowFrom = {{100, 100}, {100, 300}};
  record->flowPredicted = {{300, 100}, {300, 300}};
  record->flowTo = {{100, 200}, {100, 400}};
  record->flowStatus = {Status::OK, Status::FLOW_FAILED};
  parameters.drawMode = 6;
  const cv::Mat m = draw(*record);
  EXPECT_EQ(pixel(m, 200, 100), colour(255, 255, 255, 0));
  EXPECT_EQ(pixel(m, 100, 150), colour(0, 0, 255, 0));
  EXPECT_EQ(pixel(m, 100, 350), colour(255, 255, 0, 0));
}

TEST_F(FrameViewFixture, BrokenRecordsThrowAndKeepWhatWasDrawn) {
  auto record = renderer->prepareFrame(viewtests::gradientPicture(320, 200));
  record->featurePixels = {{10, 10}, {20, 20}};
  record->projectedPoints = {{12, 10}};
  record->featurePointIndex = {0};  // one short
  parameters.drawMode = 4;
  // Made by hand instead of through the draw helper, because the pixels drawn before a throw are
  // read afterwards from this same target.
  target = accelerated::cpu::Image::createFactory()->createLike(*record->image);
  EXPECT_THROW(renderer->drawFrame(*record, *target), std::out_of_range);

  // The length is right now, but index 3 points past the single projected point. The first entry
  // is valid, so that feature gets drawn before the second one throws.
  record->featurePointIndex = {0, 3};  // no such point
  EXPECT_THROW(renderer->drawFrame(*record, *target), std::out_of_range);
  // The first feature was drawn before the throw.
  EXPECT_EQ(pixel(accelerated::opencv::ref(*target), 11, 10), colour(0, 255, 255, 0));

  // The indices are valid again. The fault is now in the flow lists: one end point without a start
  // or a status.
  record->featurePointIndex = {0, -1};
  record->flowTo = {{5, 5}};
  parameters.drawMode = 7;
  EXPECT_THROW(renderer->drawFrame(*record, *target), std::out_of_range);
}

TEST_F(FrameViewFixture, TargetsOfAnotherShapeAreRefused) {
  auto record = renderer->prepareFrame(viewtests::gradientPicture(320, 200));
  auto factory = accelerated::cpu::Image::createFactory();
  // Each wrong target differs in one property, the width here and the channel count in the next.
  auto wrongSize = factory->create(300, 200, 4, viewtests::DataType::UFIXED8);
  auto wrongChannels = factory->create(320, 200, 3, viewtests::DataType::UFIXED8);
  EXPECT_THROW(renderer->drawFrame(*record, *wrongSize), std::invalid_argument);
  EXPECT_THROW(renderer->drawFrame(*record, *wrongChannels), std::invalid_argument);
  // Plain 8-bit holds the same pixels as 8-bit fixed point.
  auto plain = factory->create(320, 200, 4, viewtests::DataType::UINT8);
  EXPECT_NO_THROW(renderer->drawFrame(*record, *plain));
}

TEST_F(FrameViewFixture, ARecordWithoutPictureShowsBlack) {
  auto record = renderer->prepareFrame(viewtests::gradientPicture(64, 40));
  views::FrameVisualizationData empty;
  empty.tracks.push_back(track(1, {10, 20, 50, 20}));
  target = accelerated::cpu::Image::createFactory()->createLike(*record->image);
  // Filled with 9 first, so that a black result has to come from drawing and not from fresh
  // memory.
  accelerated::opencv::ref(*target).setTo(cv::Scalar(9, 9, 9, 9));
  renderer->drawFrame(empty, *target);
  const cv::Mat m = accelerated::opencv::ref(*target);
  EXPECT_EQ(pixel(m, 5, 5), colour(0, 0, 0, 0));
  EXPECT_EQ(pixel(m, 30, 20), colour(0, 255, 0, 255));
}

// Two 320 x 200 cameras side by side.
struct StereoFrameViewFixture : public FrameViewFixture {
  // The joined picture is 640 x 200, so a second-camera point is found at its own x plus 320.
  std::unique_ptr<views::FrameVisualizationData> stereoRecord() {
    return renderer->prepareStereoFrame(viewtests::gradientPicture(320, 200),
                                        viewtests::gradientPicture(320, 200));
  }
};

TEST_F(StereoFrameViewFixture, SecondCameraPartsInTheSecondView) {
  auto record = stereoRecord();
  views::VisualTrack stereo = track(1, {50, 50, 150, 50});
  stereo.hasSecondCamera = true;
  // Given in the second camera's own pixels. The middle of the line is x = 90, so it appears at
  // 320 + 90 = 410, and nothing may show at 90 in the first view.
  stereo.secondPixels = {40, 80, 140, 80};
  record->tracks.push_back(stereo);
  const cv::Mat m = draw(*record);
  EXPECT_EQ(pixel(m, 100, 50), colour(0, 255, 0, 255));
  EXPECT_EQ(pixel(m, 320 + 90, 80), colour(0, 255, 0, 255));
  EXPECT_NE(pixel(m, 90, 80), colour(0, 255, 0, 255));
}

TEST_F(StereoFrameViewFixture, FurtherCamerasFillTheSecondViewsGrid) {
  auto record = stereoRecord();
  record->furtherImages = {std::make_shared<GreyTrackerImage>(200, 100, 2, 77),
                           std::make_shared<GreyTrackerImage>(200, 100, 3, 99)};
  views::VisualTrack stereo = track(1, {50, 50, 150, 50});
  stereo.hasSecondCamera = true;
  // Row 150 lies below the 50 rows of the shrunk pictures, so a line here would not be hidden by
  // them; its absence means it was not drawn.
  stereo.secondPixels = {40, 150, 140, 150};
  record->tracks.push_back(stereo);
  views::VisualTrack third = track(1, {20, 60, 180, 60});
  // In camera 2's own pixels the line runs from (20, 60) to (180, 60). At half size that is (10,
  // 30) to (90, 30), so the check at x = 50 hits its middle.
  third.camera = 2;
  record->tracks.push_back(third);
  const cv::Mat m = draw(*record);
  viewtests::savePicture(m, "frame_view_further_cameras");

  // Half-size pictures: camera 2 top-left, camera 3 top-right of the second view.
  EXPECT_EQ(pixel(m, 320 + 20, 10), colour(77, 77, 77, 255));
  EXPECT_EQ(pixel(m, 320 + 120, 10), colour(99, 99, 99, 255));
  // Camera 2's track, drawn at full size and shrunk (blended) with its picture.
  const cv::Vec4b shrunk = pixel(m, 320 + 50, 30);
  // Shrinking mixes the line with the grey around it, so the green has to stand out by a margin
  // instead of matching exactly.
  EXPECT_GT(int(shrunk[1]), int(shrunk[0]) + 50);
  // With the grid shown, second-camera parts are not drawn.
  EXPECT_NE(pixel(m, 320 + 90, 150), colour(0, 255, 0, 255));
  EXPECT_EQ(pixel(m, 100, 50), colour(0, 255, 0, 255));
}

TEST_F(StereoFrameViewFixture, StereoMatchesJoinTheTwoViews) {
  auto record = stereoRecord();
  record->featurePixels = {{100, 60}};
  record->featureSecondPixels = {{80, 60}};
  parameters.drawMode = 11;
  const cv::Mat m = draw(*record);
  // The second point lies at 320 + 80 = 400, so the line from x = 100 crosses the seam and has its
  // middle at 250.
  EXPECT_EQ(pixel(m, 250, 60), colour(255, 255, 255, 255));
  // Each feature needs a partner here. With the list emptied, the one feature has none and drawing
  // throws.
  record->featureSecondPixels.clear();
  EXPECT_THROW(draw(*record), std::out_of_range);
}

TEST_F(StereoFrameViewFixture, EpipolarCheckDrawsAtMostTwentyPoints) {
  auto record = stereoRecord();
  for (int i = 0; i < 25; ++i) {
    const float x = 10.f + 12.f * float(i);
    // Point 3 lies left of the first picture. Such a pair is left out whole: its mark in the
    // second view is missing too, although that point is inside.
    record->epipolarFirst.push_back({i == 3 ? -5.f : x, 40});
    record->epipolarSecond.push_back({x, 150});
    record->epipolarCurves.push_back({{x - 4, 120}, {x + 4, 120}});
  }
  parameters.drawMode = 12;
  const cv::Mat m = draw(*record);
  const cv::Mat original = accelerated::opencv::ref(*record->image);
  for (int i = 0; i < 25; ++i) {
    const int x = 10 + 12 * i;
    // The rim of the circle, 6 pixels above the point at row 150.
    const cv::Vec4b drawn = pixel(m, 320 + x, 150 - 6);
    if (i < 20 && i != 3) {
      // The colour goes by the point's index, so the pair left out at 3 does not shift the colours
      // of those after it.
      const auto &c = util::debugPalette[std::size_t(i)];
      EXPECT_EQ(drawn, colour(int(c[0]), int(c[1]), int(c[2]), 0)) << i;
      EXPECT_EQ(pixel(m, 320 + x, 120)[3], 0) << i;
    } else {
      // Point 3 and points 20 to 24 leave the picture as it was.
      EXPECT_EQ(drawn, pixel(original, 320 + x, 144)) << i;
    }
  }
}

TEST_F(FrameViewFixture, ASingleRecordIsDrawnWholeWhateverTheStereoSetting) {
  // The layout comes from the record, not from this setting: a single picture stays whole with
  // stereo switched on or off.
  parameters.tracker.useStereo = true;
  auto record = renderer->prepareFrame(viewtests::gradientPicture(320, 200));
  record->tracks.push_back(track(1, {10, 20, 50, 20}));
  EXPECT_EQ(pixel(draw(*record), 30, 20), colour(0, 255, 0, 255));
  parameters.tracker.useStereo = false;
  EXPECT_EQ(pixel(draw(*record), 30, 20), colour(0, 255, 0, 255));
}

TEST_F(FrameViewFixture, TrackerImageViews) {
  auto record = renderer->prepareFrame(viewtests::gradientPicture(320, 200));
  auto first = std::make_shared<GreyTrackerImage>(320, 200, 0, 0);
  // Without a tracker image nothing is drawn.
  parameters.drawMode = 9;
  const cv::Mat original = accelerated::opencv::ref(*record->image);
  // The tracker image is still unset, and mode 9 has to leave the picture alone rather than fail.
  EXPECT_EQ(cv::norm(draw(*record), original, cv::NORM_INF), 0);

  // The test keeps its own pointer to the image, so it can read afterwards which kinds were asked
  // for.
  record->trackerImage = first;
  record->tracks.push_back(track(1, {10, 20, 50, 20}));
  for (int mode : {9, 10, 13, 14}) {
    parameters.drawMode = mode;
    const cv::Mat m = draw(*record);
    const int kind = first->kinds.back();
    // Modes 9, 10, 13 and 14 ask for kinds 0 to 3, which the image paints as 5, 15, 25 and 35 in
    // the first channel.
    EXPECT_EQ(kind, mode == 9 ? 0 : mode == 10 ? 1 : mode == 13 ? 2 : 3);
    EXPECT_EQ(pixel(m, 200, 150)[0], 10 * kind + 5);
    // The depth and disparity views carry the tracks.
    EXPECT_EQ(pixel(m, 30, 20) == colour(0, 255, 0, 255), mode >= 13) << mode;
  }
}

TEST(FrameViewQueue, DrawingLeavesTheEnginesImageWorkToItsOwner) {
  api::InternalAPI::DebugParameters parameters;
  api::NotifyingQueue queue([] {});
  const auto renderer = views::DebugViewRenderer::create(320, 200, &queue, &parameters);
  auto record = renderer->prepareFrame(viewtests::gradientPicture(64, 40));
  record->tracks.push_back(track(1, {10, 20, 50, 20}));
  bool ran = false;
  // Stands for the engine's pending work. Drawing with a renderer that knows this queue must leave
  // the entry waiting, and it runs when processAll is called.
  queue.enqueue([&ran] { ran = true; });
  auto target = accelerated::cpu::Image::createFactory()->createLike(*record->image);
  renderer->drawFrame(*record, *target);
  EXPECT_FALSE(ran);
  queue.processAll();
  EXPECT_TRUE(ran);
}

}  // namespace
