#include "views/map_view.hpp"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "api/internal/output.hpp"
#include "view_fixtures.hpp"
#include "views/map_markers.hpp"

namespace {

using api::PoseHistory;
using viewtests::colour;
using viewtests::pixel;

const cv::Vec4b OUR_COLOUR = colour(255, 0, 0, 255);
const cv::Vec4b GROUND_TRUTH_COLOUR = colour(0, 165, 255, 255);
const cv::Vec4b GPS_COLOUR = colour(0, 0, 200, 255);
const cv::Vec4b ELLIPSE_COLOUR = colour(100, 100, 100, 0);

// Poses along x from x0 to x1 at height y, one per second from t0.
std::vector<quilvane::Pose> line(double x0, double x1, double y, int count, double t0 = 0) {
  std::vector<quilvane::Pose> poses(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    poses[std::size_t(i)].time = t0 + i;
    poses[std::size_t(i)].position = {x0 + (x1 - x0) * i / (count - 1), y, 0};
  }
  return poses;
}

int countColour(const cv::Mat &image, const cv::Vec4b &c) {
  int n = 0;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) n += image.at<cv::Vec4b>(y, x) == c;
  }
  return n;
}

// Rows of column x holding colour c.
std::vector<int> rowsWith(const cv::Mat &image, int x, const cv::Vec4b &c) {
  std::vector<int> rows;
  for (int y = 0; y < image.rows; ++y) {
    if (image.at<cv::Vec4b>(y, x) == c) rows.push_back(y);
  }
  return rows;
}

class MapViewTest : public ::testing::Test {
 protected:
  MapViewTest() : settings(views::TrajectorySettingsTable::defaults()) {
    output.biasMean[2] = {1, 1, 1};  // a nominal accelerometer transform
  }

  cv::Mat draw() {
    cv::Mat image;
    views::drawMapView(settings, image, output, histories, 100.0);
    return image;
  }

  views::TrajectorySettingsTable settings;
  api::InternalAPI::Output output;
  api::PoseHistories histories;
};

TEST_F(MapViewTest, TheTrajectoryIsDrawnWhereItProjects) {
  histories[PoseHistory::OUR] = line(0, 10, 0, 21);
  output.pose.position = {10, 0, 0};
  const cv::Mat image = draw();
  viewtests::savePicture(image, "map_view_straight_run");
  ASSERT_EQ(image.rows, 1000);
  ASSERT_EQ(image.cols, 500);
  EXPECT_EQ(image.type(), CV_8UC4);

  // Top view: bounds x -1 ... 11, y -1 ... 1 in a 460 x 460 area: 38.3 pixels per metre, y = 0 at
  // row 250 and x at 58.3 + 38.3 x.
  for (double x : {1.0, 3.0, 5.0, 8.0}) {
    EXPECT_EQ(pixel(image, int(std::lround(58.333 + 38.333 * x)), 250), OUR_COLOUR) << x;
  }
  EXPECT_NE(pixel(image, 200, 240), OUR_COLOUR);
  // Zoomed views, a 3 m window around the last pose (10, 0) at 70 pixels per metre, seen from
  // above (left) and from the side (right): x = 9 at column 55, row 666 + 167.
  EXPECT_EQ(pixel(image, 55, 833), OUR_COLOUR);
  EXPECT_EQ(pixel(image, 250 + 55, 833), OUR_COLOUR);
  // The separators; the background between the views keeps its grey.
  EXPECT_EQ(pixel(image, 10, 666), colour(100, 100, 100, 255));
  EXPECT_EQ(pixel(image, 250, 900), colour(100, 100, 100, 255));
  EXPECT_EQ(pixel(image, 400, 550), colour(150, 150, 150, 255));
  EXPECT_TRUE(settings.entries.at(0).hasData);
  EXPECT_FALSE(settings.entries.at(1).hasData);
}

TEST_F(MapViewTest, AlignmentStartsOnceTheRunHasMovedAMetre) {
  histories[PoseHistory::OUR] = line(0, 1, 0, 5);
  draw();
  EXPECT_FALSE(settings.mapViewInitialised);
  histories[PoseHistory::OUR] = line(0, 1.1, 0, 5);
  draw();
  EXPECT_TRUE(settings.mapViewInitialised);
  histories[PoseHistory::OUR] = line(0, 0.1, 0, 5);
  draw();
  EXPECT_TRUE(settings.mapViewInitialised);
}

TEST_F(MapViewTest, WithAnEnuTrajectoryEverythingIsShownOnGnss) {
  histories[PoseHistory::GPS] = line(0, 10, 0, 11);
  histories[PoseHistory::OUR_ENU] = line(0, 10, -0.8, 11);
  histories[PoseHistory::GROUND_TRUTH] = line(0, 10, 0.8, 11);
  histories[PoseHistory::OUR] = line(0, 10, 0.5, 11);
  const cv::Mat image = draw();
  viewtests::savePicture(image, "map_view_gnss_reference");

  // OUR is hidden for the drawing and enabled again afterwards.
  const cv::Mat awayFromGauges = image(cv::Rect(150, 0, 350, 1000));
  EXPECT_EQ(countColour(awayFromGauges, OUR_COLOUR), 0);
  EXPECT_TRUE(settings.entries.at(0).enabled);
  // The ground truth lies on the GPS track now and covers it.
  const std::vector<int> truthRows = rowsWith(image, 250, GROUND_TRUTH_COLOUR);
  EXPECT_FALSE(truthRows.empty());
  EXPECT_TRUE(rowsWith(image, 250, GPS_COLOUR).empty());
  // The ENU trajectory keeps its place below.
  const std::vector<int> enuRows =
      rowsWith(image(cv::Rect(0, 0, 500, 500)), 250, colour(0, 0, 0, 255));
  ASSERT_FALSE(enuRows.empty());
  ASSERT_FALSE(truthRows.empty());
  EXPECT_GT(enuRows.front(), truthRows.front() + 20);
  // No GNSS output: no ENU ellipse (and OUR's own is hidden).
  EXPECT_EQ(countColour(image, ELLIPSE_COLOUR), 0);
}

class FixedGnssOutput : public quilvane::GnssVioOutput {
 public:
  quilvane::CameraPose getEnuCameraPose(int, quilvane::WgsCoordinates) const override {
    throw std::logic_error("not drawn");
  }
};

TEST_F(MapViewTest, TheEnuEllipseComesWithTheGnssOutput) {
  histories[PoseHistory::GPS] = line(0, 10, 0, 11);
  histories[PoseHistory::OUR_ENU] = line(0, 10, -0.8, 11);
  histories[PoseHistory::OUR] = line(0, 10, 0.5, 11);
  auto gnss = std::make_shared<FixedGnssOutput>();
  gnss->enuPositionCovariance = {{{0.25, 0, 0}, {0, 0.09, 0}, {0, 0, 0.01}}};
  output.globalPose = gnss;
  EXPECT_GT(countColour(draw(), ELLIPSE_COLOUR), 0);
}

TEST_F(MapViewTest, HistoriesWithoutSettingsAreLeftOut) {
  histories[PoseHistory::OUR] = line(0, 10, 0, 11);
  histories[PoseHistory(12)] = line(0, 10, 3, 11);
  settings.entries.erase(5);
  histories[PoseHistory::GPS] = line(0, 10, 2, 11);
  EXPECT_NO_THROW(draw());
  EXPECT_EQ(settings.entries.count(12), 0u);
  EXPECT_TRUE(settings.entries.at(0).hasData);
}

TEST_F(MapViewTest, AnEmptyOwnHistoryDrawsTheFrame) {
  const cv::Mat image = draw();
  EXPECT_EQ(image.rows, 1000);
  EXPECT_FALSE(settings.mapViewInitialised);
  EXPECT_EQ(pixel(image, 10, 666), colour(100, 100, 100, 255));
}

TEST(MapViewAlignment, TranslatesOntoTheReferenceOverTheOverlap) {
  views::PoseHistoryCopy copy;
  copy[0] = line(0, 10, 0, 11);      // reference, times 0 ... 10
  copy[1] = line(0, 10, 1, 11, 5);   // times 5 ... 15
  copy[3] = line(0, 10, 5, 11, 20);  // after the reference: no pairs
  copy[4] = line(0, 10, 7, 11);      // not requested
  views::alignPoseHistories(copy, {0, {0, 1, 3}});
  // Pairs inside (5, 10): reference poses at t = 6 ... 9 (x 6 ... 9) with history poses at
  // t = 6 ... 9 (x 1 ... 4): shift (+5, -1).
  EXPECT_DOUBLE_EQ(copy[1][0].position.x, 5.0);
  EXPECT_DOUBLE_EQ(copy[1][0].position.y, 0.0);
  EXPECT_DOUBLE_EQ(copy[1][0].time, 5.0);
  EXPECT_DOUBLE_EQ(copy[3][0].position.y, 5.0);
  EXPECT_DOUBLE_EQ(copy[4][0].position.y, 7.0);
  EXPECT_DOUBLE_EQ(copy[0][0].position.y, 0.0);
  EXPECT_THROW(views::alignPoseHistories(copy, {9, {0}}), std::out_of_range);
}

// One view with one metre per pixel: x at column 20 + x, y at row 520 - y.
class TrajectoryViewTest : public ::testing::Test {
 protected:
  TrajectoryViewTest()
      : settings(views::TrajectorySettingsTable::defaults()),
        image(540, 540, CV_8UC4, cv::Scalar(150, 150, 150, 255)) {
    bounds.valid = true;
    bounds.maxX = bounds.maxY = 500;
    bounds.gridStep = 25;
    output.pose.position = {450, 450, 0};
  }

  void draw() {
    for (const auto &entry : settings.entries) copy[entry.first];
    views::drawTrajectoryView(bounds, settings, copy, image, output, 1, false);
  }

  views::TrajectorySettingsTable settings;
  views::MapViewBounds bounds;
  views::PoseHistoryCopy copy;
  api::InternalAPI::Output output;
  cv::Mat image;
};

TEST_F(TrajectoryViewTest, PointsFourPixelsApartAreNotJoined) {
  copy[0] = line(100, 104, 100, 2);
  draw();
  EXPECT_NE(pixel(image, 122, 420), OUR_COLOUR);
  copy[0] = line(100, 105, 100, 2);
  draw();
  EXPECT_EQ(pixel(image, 122, 420), OUR_COLOUR);
}

TEST_F(TrajectoryViewTest, PointCloudColoursByStatus) {
  copy[0] = line(0, 1, 0, 2);
  output.pointCloud.resize(3);
  output.pointCloud[0].position = {100, 300, 0};
  output.pointCloud[0].status = 5;
  output.pointCloud[1].position = {200, 300, 0};
  output.pointCloud[1].status = 1;
  output.pointCloud[2].position = {300, 300, 0};
  output.pointCloud[2].status = 2;
  draw();
  EXPECT_EQ(pixel(image, 120, 220), colour(255, 0, 0, 0));
  EXPECT_NE(pixel(image, 121, 220), colour(255, 0, 0, 0));
  EXPECT_EQ(pixel(image, 222, 220), colour(0, 0, 0, 255));
  EXPECT_EQ(pixel(image, 322, 220), colour(0, 128, 0, 0));
}

TEST_F(TrajectoryViewTest, TheScaleBarIsLabelledFromTenMetres) {
  // Window of 500 m: a 100 m unit with its label to the right of the bar at (500, 270).
  copy[0] = line(0, 1, 0, 2);
  draw();
  const cv::Mat label = image(cv::Rect(502, 255, 30, 15));
  EXPECT_GT(countColour(label, colour(0, 0, 0, 255)), 0);

  bounds.maxX = bounds.maxY = 10;  // 1 m unit: no label
  image.setTo(cv::Scalar(150, 150, 150, 255));
  draw();
  EXPECT_EQ(countColour(image(cv::Rect(502, 255, 30, 15)), colour(0, 0, 0, 255)), 0);
}

TEST(MapMarkers, ZeroOrientation) {
  cv::Mat image(100, 100, CV_8UC4, cv::Scalar::all(0));
  const quilvane::Quaternion zero{0, 0, 0, 0};
  views::drawHeadingLine(image, {50, 50}, zero, cv::Scalar(255, 255, 255, 255), 2);
  EXPECT_EQ(cv::countNonZero(image.reshape(1)), 0);
  views::drawPoseBox(image, {50, 50}, zero, cv::Scalar(255, 255, 255, 255), 2);
  EXPECT_EQ(pixel(image, 60, 50), colour(255, 255, 255, 255));
  EXPECT_EQ(pixel(image, 50, 40), colour(255, 255, 255, 255));
  EXPECT_EQ(pixel(image, 50, 50), colour(0, 0, 0, 0));
}

TEST(MapMarkers, HeadingAlongTheLocalZAxis) {
  cv::Mat image(100, 100, CV_8UC4, cv::Scalar::all(0));
  // Identity, not normalised: z stays up, so the side view shows a 30-pixel line upwards.
  views::drawHeadingLine(image, {50, 50}, quilvane::Quaternion{0, 0, 0, 2},
                         cv::Scalar(255, 255, 255, 255), 2);
  EXPECT_EQ(pixel(image, 50, 20), colour(255, 255, 255, 255));
  EXPECT_EQ(pixel(image, 50, 35), colour(255, 255, 255, 255));
  EXPECT_EQ(pixel(image, 50, 19), colour(0, 0, 0, 0));
}

TEST(MapMarkers, CovarianceEllipseAxes) {
  cv::Mat image(200, 200, CV_8UC4, cv::Scalar::all(0));
  // sigma x 0.5 m, sigma y 0.2 m, 100 pixels per metre: half-axes 50 and 20 along x and y.
  const quilvane::Matrix3d covariance = {{{0.25, 0, 0}, {0, 0.04, 0}, {0, 0, 1}}};
  views::drawCovarianceEllipse(image, {100, 100}, covariance, 1, 100);
  EXPECT_EQ(pixel(image, 150, 100), ELLIPSE_COLOUR);
  EXPECT_EQ(pixel(image, 100, 80), ELLIPSE_COLOUR);
  EXPECT_EQ(pixel(image, 100, 100), colour(0, 0, 0, 0));

  cv::Mat untouched(50, 50, CV_8UC4, cv::Scalar::all(0));
  const quilvane::Matrix3d broken = {{{std::nan(""), 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  views::drawCovarianceEllipse(untouched, {25, 25}, broken, 1, 10);
  EXPECT_EQ(cv::countNonZero(untouched.reshape(1)), 0);
}

}  // namespace
