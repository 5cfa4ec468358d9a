/*
 * Drives the renderer as a whole: a frame is prepared, an output image made in its shape, and the
 * frame view and map view drawn into it. The map goes into the first view when the auxiliary view
 * is on, and it can also be drawn alone on a canvas. What the map view finds in the pose histories
 * becomes visible through the renderer's settings, so those are checked after drawing.
 */
#include "views/debug_view_renderer.hpp"

#include <gtest/gtest.h>

#include "api/internal/output.hpp"
#include "view_fixtures.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using viewtests::colour;
using viewtests::pixel;

// The run goes in equal steps from the origin to (10, 4, 0), with time equal to the index.
std::vector<quilvane::Pose> straightRun() {
  std::vector<quilvane::Pose> poses(21);
  for (int i = 0; i < 21; ++i) {
    poses[std::size_t(i)].time = i;
    poses[std::size_t(i)].position = {0.5 * i, 0.2 * i, 0};
  }
  return poses;
}

// Sizes are checked one at a time, each with valid parameters, so each throw has one cause.
TEST(DebugViewRenderer, RefusesMissingParametersAndNegativeSizes) {
  api::InternalAPI::DebugParameters parameters;
  EXPECT_THROW(views::DebugViewRenderer::create(320, 200, nullptr, nullptr), std::invalid_argument);
  EXPECT_THROW(views::DebugViewRenderer::create(-1, 200, nullptr, &parameters),
               std::invalid_argument);
  EXPECT_THROW(views::DebugViewRenderer::create(320, -1, nullptr, &parameters),
               std::invalid_argument);
}

TEST(DebugViewRenderer, TheMapOverlayStaysInTheRecordsFirstView) {
  api::InternalAPI::DebugParameters parameters;
  parameters.drawAuxiliaryView = true;
  // Mode 5 adds nothing to the frame picture, so any change inside the first view comes from the
  // map.
  parameters.drawMode = 5;
  const auto renderer = views::DebugViewRenderer::create(320, 200, nullptr, &parameters);
  const auto record = renderer->prepareStereoFrame(viewtests::gradientPicture(320, 400),
                                                   viewtests::gradientPicture(320, 400));
  api::InternalAPI::Output output;
  output.pose = straightRun().back();
  api::PoseHistories histories;
  histories[api::PoseHistory::OUR] = straightRun();

  auto target = renderer->createOutputImage();
  ASSERT_EQ(target->width, 640);
  renderer->draw(*target, *record, output, histories);
  const cv::Mat drawn = accelerated::opencv::ref(*target);
  viewtests::savePicture(drawn, "frame_view_map_overlay");

  const cv::Mat picture = accelerated::opencv::ref(*record->image);
  const cv::Rect first = record->firstView, second = record->secondView;
  // The infinity norm is the largest difference in any channel, so 0 means the second view is
  // unchanged in every byte.
  EXPECT_EQ(cv::norm(drawn(second), picture(second), cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(drawn(first), picture(first), cv::NORM_INF), 0);
  // The separator line of the map view, at two thirds of the first view's height.
  EXPECT_EQ(pixel(drawn, 10, 266), colour(100, 100, 100, 255));
  EXPECT_TRUE(renderer->getSettings().hasData(0));

  // Without the auxiliary view the frame view alone.
  parameters.drawAuxiliaryView = false;
  // The same target is used again: the draw has to cover it wholly, or the earlier map would
  // remain.
  renderer->draw(*target, *record, output, histories);
  EXPECT_EQ(cv::norm(accelerated::opencv::ref(*target), picture, cv::NORM_INF), 0);
}

TEST(DebugViewRenderer, TheMapOverlayCoversASinglePicture) {
  api::InternalAPI::DebugParameters parameters;
  parameters.drawAuxiliaryView = true;
  const auto renderer = views::DebugViewRenderer::create(320, 200, nullptr, &parameters);
  const auto record = renderer->prepareFrame(viewtests::gradientPicture(300, 600));
  api::InternalAPI::Output output;
  api::PoseHistories histories;
  histories[api::PoseHistory::OUR] = straightRun();
  auto target = renderer->createOutputImage();
  renderer->draw(*target, *record, output, histories);
  // The single picture counts as the first view: two thirds of its 600 rows puts the separator at
  // row 400.
  EXPECT_EQ(pixel(accelerated::opencv::ref(*target), 10, 400), colour(100, 100, 100, 255));
}

TEST(DebugViewRenderer, DrawMapMakesTheMapPicture) {
  api::InternalAPI::DebugParameters parameters;
  const auto renderer = views::DebugViewRenderer::create(320, 200, nullptr, &parameters);
  api::InternalAPI::Output output;
  api::PoseHistories histories;
  histories[api::PoseHistory::OUR] = straightRun();
  cv::Mat canvas;
  // The empty canvas is allocated by the call. One trail was supplied, so switch 0 reports data
  // and switch 5 does not.
  renderer->drawMap(canvas, output, histories);
  EXPECT_EQ(canvas.rows, 1000);
  EXPECT_EQ(canvas.cols, 500);
  // The switches the engine forwards see what the map view found.
  EXPECT_TRUE(renderer->getSettings().hasData(0));
  EXPECT_FALSE(renderer->getSettings().hasData(5));
}

}  // namespace
