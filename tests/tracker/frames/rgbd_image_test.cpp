/*
 * Checks frames made of a colour image and an aligned depth image. One call to the factory gives a
 * pair: the first image does the pixel work and holds the depth, and the second is a virtual
 * camera whose points are found by projecting through that depth. Expected values follow from a
 * pinhole camera with simple numbers, so distances, cloud points and shifts can be worked out by
 * hand. The factory reads the calibration when it is created and fixes the image formats with its
 * first accepted frame, so the order of calls matters.
 */
#include "tracker/frames/image_rgbd.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/frames/image_plain.hpp"

namespace {

constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;
constexpr double FOCAL = 100;
// On the point-cloud grid of stride 5.
constexpr double PPX = 30;
constexpr double PPY = 20;

using Status = tracker::Feature::Status;

class RgbdImageTest : public ::testing::Test {
 protected:
  // The operations factory is built from the queue, so the queue has to be declared before it;
  // that also makes it outlive the factory.
  RgbdImageTest()
      : queue(accelerated::Processor::createQueue()),
        imageFactory(accelerated::cpu::Image::createFactory()),
        operationsFactory(accelerated::cpu::operations::createFactory(*queue)),
        colour(HEIGHT, WIDTH, CV_8UC3),
        depth(HEIGHT, WIDTH, CV_16UC1, cv::Scalar(0)) {
    parameters.calibration.cameras.resize(2);
    parameters.calibration.cameras[0].imuToCamera.setIdentity();
    parameters.calibration.cameras[1].imuToCamera.setIdentity();
    // The fixed seed gives the same picture on each run. Blurring the noise leaves smooth texture
    // that optical flow and corner detection can work with.
    cv::RNG(4).fill(colour, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(colour, colour, cv::Size(5, 5), 1.2);
    tracker::CameraIntrinsics intrinsics;
    intrinsics.focalLengthX = intrinsics.focalLengthY = FOCAL;
    intrinsics.principalPointX = PPX;
    intrinsics.principalPointY = PPY;
    camera = tracker::buildPinholeCamera(intrinsics, WIDTH, HEIGHT);
  }

  // Calibration changes have to be made before this call, since the factory reads the cameras when
  // it is created.
  std::unique_ptr<tracker::RgbdImageFactory> makeFactory() {
    return tracker::createRgbdImageFactory(*queue, *imageFactory, *operationsFactory, parameters);
  }

  using Pair =
      std::pair<std::unique_ptr<tracker::TrackerImage>, std::unique_ptr<tracker::TrackerImage>>;

  // Both views end with this call while the returned images live on, so the images must not depend
  // on the views.
  Pair createFrame(tracker::RgbdImageFactory &factory, const cv::Mat &depthPixels,
                   double depthScale = 0.001) {
    auto colourView = accelerated::opencv::ref(colour, true);
    auto depthView = accelerated::opencv::ref(depthPixels);
    return factory.create(camera, *colourView, *depthView, depthScale);
  }

  Pair createFrame(tracker::RgbdImageFactory &factory) { return createFrame(factory, depth); }

  Parameters parameters;
  std::unique_ptr<accelerated::Queue> queue;
  std::unique_ptr<accelerated::Image::Factory> imageFactory;
  std::unique_ptr<accelerated::cpu::operations::Factory> operationsFactory;
  cv::Mat colour;
  cv::Mat depth;
  std::shared_ptr<const tracker::Camera> camera;
};

// The ray through (x, y) reaches ((x - PPX) / FOCAL, (y - PPY) / FOCAL, 1) at depth 1, and its
// length turns depth into distance. For pixel (10, 5) that is sqrt(1 + 0.04 + 0.0225), about
// 1.031.
double rayLengthPerDepth(double x, double y) {
  return std::sqrt(1 + std::pow((x - PPX) / FOCAL, 2) + std::pow((y - PPY) / FOCAL, 2));
}

TEST_F(RgbdImageTest, DepthIsTheDistanceAlongTheRayThroughTheExactPixel) {
  depth.at<std::uint16_t>(int(PPY), int(PPX)) = 1000;
  // Row first, so this is pixel (10, 5).
  depth.at<std::uint16_t>(5, 10) = 2000;
  depth.at<std::uint16_t>(3, 0) = 1500;
  auto factory = makeFactory();
  auto frame = createFrame(*factory);
  depth.setTo(0);  // the caller's buffer is not referenced afterwards
  tracker::TrackerImage &image = *frame.first;

  // At the principal point the ray is the optical axis and the factor is 1, so 1000 * 0.001 stays
  // 1 m.
  EXPECT_FLOAT_EQ(image.getDepth(cv::Point2f(PPX, PPY)), 1.0f);
  // The depth comes from pixel (10, 5), the coordinates cut to whole numbers, while the ray goes
  // through the exact position (10.9, 5.2).
  EXPECT_NEAR(image.getDepth(cv::Point2f(10.9f, 5.2f)), 2.0 * rayLengthPerDepth(10.9, 5.2), 1e-6);
  // Cutting towards zero takes -0.5 to column 0, so positions slightly left of the image still
  // have a depth.
  EXPECT_NEAR(image.getDepth(cv::Point2f(-0.5f, 3.0f)), 1.5 * rayLengthPerDepth(-0.5, 3.0), 1e-6);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In order: the first x that is cut to a negative column, a neighbour holding 0 that must not
  // borrow depth from (10, 5), the first column past the image, NaN, and a value too large for an
  // int. All must give -1 without reading a pixel outside the image.
  for (const cv::Point2f &noDepth :
       {cv::Point2f(-1.0f, 3.0f), cv::Point2f(11, 5), cv::Point2f(WIDTH, 3), cv::Point2f(nan, 3),
        cv::Point2f(3, 1e30f)})
    EXPECT_EQ(image.getDepth(noDepth), -1.0f) << noDepth;
}

TEST_F(RgbdImageTest, PointCloudSamplesTheGridAndDropsPointsAtTheMinimumDistance) {
  depth.setTo(1000);  // z = 1 m: only the principal point is exactly 1 m away
  // Column 60, row 45 is the last point of the grid, so this hole removes exactly one sample.
  depth.at<std::uint16_t>(45, 60) = 0;
  auto factory = makeFactory();
  auto frame = createFrame(*factory);
  // The cloud is computed on first request, so none is reported before that.
  EXPECT_FALSE(frame.first->hasStereoPointCloud());
  const tracker::PointCloud &cloud = frame.first->getStereoPointCloud();
  EXPECT_TRUE(frame.first->hasStereoPointCloud());
  // 13 columns by 10 rows, less the principal point and the pixel without depth.
  ASSERT_EQ(cloud.size(), 13u * 10u - 2u);
  // The first sample is pixel (0, 0): (0 - 30) / 100 at depth 1 gives x = -0.3.
  EXPECT_NEAR(cloud.front().x(), -PPX / FOCAL, 1e-6);
  EXPECT_NEAR(cloud.front().z(), 1.0, 1e-6);
  // A second request returns the same object, so references to the cloud stay valid and the work
  // is done once.
  EXPECT_EQ(&frame.first->getStereoPointCloud(), &cloud);
  EXPECT_FALSE(frame.second->hasStereoPointCloud());
}

TEST_F(RgbdImageTest, SecondCameraFlowProjectsThroughDepth) {
  depth.setTo(2000);  // 2 m
  depth.at<std::uint16_t>(10, 20) = 0;
  // Two points with depth, one of them between pixels, then the hole at (20, 10) and a point
  // outside the image.
  const std::vector<cv::Point2f> from = {{30, 20}, {12.25f, 33.5f}, {20, 10}, {-3, 4}};

  struct Case {
    double secondCameraX;  // translation column of calibration entry 1
    float expectedShiftX;  // FOCAL * translation / depth
  };
  // At 2 m a translation of -0.1 gives 100 * -0.1 / 2 = -5 pixels and 0.04 gives +2. With 0 both
  // cameras coincide and the points stay in place.
  for (const Case &c : {Case{0.0, 0.0f}, Case{-0.1, -5.0f}, Case{0.04, 2.0f}}) {
    parameters.calibration.cameras[1].imuToCamera(0, 3) = c.secondCameraX;
    // A new factory for every case, because an existing one would not have been created with the
    // changed calibration.
    auto factory = makeFactory();
    auto frame = createFrame(*factory);
    // One old entry for four points: the outputs are resized and overwritten, and neither the
    // guess flag nor the iteration count matters for a projection.
    std::vector<cv::Point2f> to = {{99, 99}};
    std::vector<Status> status = {Status::OK};
    frame.second->opticalFlow(*frame.first, from, to, status, true, 5);
    ASSERT_EQ(to.size(), from.size());
    ASSERT_EQ(status.size(), from.size());
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(status[i], Status::OK);
      // Both points move equally although their rays differ in length, since the projection
      // divides by depth along the axis and not by distance along the ray.
      EXPECT_NEAR(to[i].x, from[i].x + c.expectedShiftX, 1e-4) << i;
      EXPECT_NEAR(to[i].y, from[i].y, 1e-4) << i;
    }
    for (std::size_t i = 2; i < 4; ++i) {  // no depth, outside the image
      EXPECT_EQ(status[i], Status::FLOW_FAILED);
      // A failed point keeps its source position, so the output holds no leftover from the earlier
      // content.
      EXPECT_EQ(to[i], from[i]);
    }
  }
}

TEST_F(RgbdImageTest, BothImagesShowTheColourFrame) {
  auto factory = makeFactory();
  auto frame = createFrame(*factory);
  EXPECT_EQ(frame.first->cameraIndex, 0);
  EXPECT_EQ(frame.second->cameraIndex, 1);
  // The pair shares one image object and one grey buffer; the second image holds no copy.
  EXPECT_EQ(&frame.first->getImage(), &frame.second->getImage());
  EXPECT_EQ(frame.first->getOpenCvImage().data, frame.second->getOpenCvImage().data);
  EXPECT_EQ(frame.first->getCamera(), camera);
  EXPECT_EQ(frame.second->getCamera(), camera);
  EXPECT_EQ(&frame.first->getProcessor(), queue.get());
  // Grey pixels of the colour frame.
  const cv::Vec3b pixel = colour.at<cv::Vec3b>(10, 10);
  // The weight 0.299 for red falls on channel 0, so the colour frame is read as RGB. The tolerance
  // of 1 allows for rounding to whole grey values.
  EXPECT_NEAR(frame.second->getOpenCvImage().at<uchar>(10, 10),
              0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2], 1.0);
  frame.first->computeStereoDisparity(*frame.second);  // nothing to do
  // The fixture's depth is zero everywhere, which means no depth even at a valid pixel.
  EXPECT_EQ(frame.first->getDepth(cv::Point2f(PPX, PPY)), -1.0f);
  std::vector<cv::Point2f> keypoints;
  frame.first->findKeypoints({}, 5, keypoints);
  EXPECT_FALSE(keypoints.empty());
}

TEST_F(RgbdImageTest, TemporalFlowRunsOnTheColourFramesAndRefusesOtherKinds) {
  auto factory = makeFactory();
  auto previous = createFrame(*factory);
  auto current = createFrame(*factory);
  const std::vector<cv::Point2f> from = {{32, 24}};
  std::vector<cv::Point2f> to;
  std::vector<Status> status;
  // Both images of a pair show the same colour frame, so either can serve as the earlier one.
  for (tracker::TrackerImage *earlier : {previous.first.get(), previous.second.get()}) {
    current.first->opticalFlow(*earlier, from, to, status, false, -1);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0], Status::OK);
    // Both frames come from the same colour image, so the true flow is zero.
    EXPECT_LT(cv::norm(to[0] - from[0]), 0.05);
  }

  auto plainFactory =
      tracker::createImageFactory(*queue, *imageFactory, *operationsFactory, parameters);
  auto colourView = accelerated::opencv::ref(colour, true);
  // Made from the same pixels as the frames above, so its refusal is due to the kind of image and
  // not to its content.
  auto plain = plainFactory->create(*colourView, camera, 0);
  EXPECT_THROW(current.first->opticalFlow(*plain, from, to, status, false, -1),
               std::invalid_argument);
  // Flow between the virtual second images of two frames is not supported.
  EXPECT_THROW(current.second->opticalFlow(*previous.second, from, to, status, false, -1),
               std::invalid_argument);
}

TEST_F(RgbdImageTest, DepthImagesOfTheWrongShapeOrScaleAreRefused) {
  auto factory = makeFactory();
  const cv::Mat smaller(HEIGHT, WIDTH - 1, CV_16UC1, cv::Scalar(0));
  const cv::Mat threeChannels(HEIGHT, WIDTH, CV_16UC3, cv::Scalar(0));
  const cv::Mat floating(HEIGHT, WIDTH, CV_32FC1, cv::Scalar(0));
  for (const cv::Mat *bad : {&smaller, &threeChannels, &floating})
    EXPECT_THROW(createFrame(*factory, *bad), std::invalid_argument) << bad->type();
  // Accepting this frame fixes 16-bit depth for the factory, which the next check depends on.
  createFrame(*factory);
  // Later depth images must be like the first one accepted.
  const cv::Mat bytes(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(0));
  EXPECT_THROW(createFrame(*factory, bytes), std::invalid_argument);
  for (double badScale : {0.0, -0.001, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(createFrame(*factory, depth, badScale), std::invalid_argument) << badScale;
  // The refused frames in between have not disturbed the factory.
  EXPECT_NO_THROW(createFrame(*factory));
}

// A refused frame fixes nothing, neither the colour format nor the depth image of the first
// frame; check refuses what create refuses.
TEST_F(RgbdImageTest, ARefusedFrameFixesNothing) {
  auto factory = makeFactory();
  const cv::Mat grey(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(9));
  const cv::Mat threeChannels(HEIGHT, WIDTH, CV_16UC3, cv::Scalar(0));
  const cv::Mat bytes(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(0));
  auto greyView = accelerated::opencv::ref(grey, true);
  auto colourView = accelerated::opencv::ref(colour, true);
  // The depth image is what gets this frame refused. If the grey format were recorded before that
  // check, the colour frames below would fail.
  EXPECT_THROW(factory->create(camera, *greyView, *accelerated::opencv::ref(threeChannels), 0.001),
               std::invalid_argument);
  // 8-bit depth is still possible here, and a passing check must not fix it, or the 16-bit frame
  // created next would be refused.
  EXPECT_NO_THROW(factory->check(*colourView, *accelerated::opencv::ref(bytes), 0.001));
  createFrame(*factory);
  EXPECT_NO_THROW(factory->check(*colourView, *accelerated::opencv::ref(depth), 0.001));
  // The same factory now holds the formats of the accepted frame, so grey pixels, 8-bit depth and
  // a zero scale are refused one by one, with the other arguments valid.
  EXPECT_THROW(factory->check(*greyView, *accelerated::opencv::ref(depth), 0.001),
               std::invalid_argument);
  EXPECT_THROW(factory->check(*colourView, *accelerated::opencv::ref(bytes), 0.001),
               std::invalid_argument);
  EXPECT_THROW(factory->check(*colourView, *accelerated::opencv::ref(depth), 0.0),
               std::invalid_argument);
}

TEST_F(RgbdImageTest, NeedsTwoCalibratedCameras) {
  parameters.calibration.cameras.resize(1);
  // The missing second entry is noticed when the factory is created, before any frame exists.
  EXPECT_THROW(makeFactory(), std::out_of_range);
}

TEST_F(RgbdImageTest, SecondImageStopsWherePixelWorkIsAsked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto factory = makeFactory();
  auto frame = createFrame(*factory);
  std::vector<cv::Point2f> out;
  // The virtual image has no depth or features of its own, so these calls end the process and do
  // not return an empty result that a caller might take for real data.
  EXPECT_DEATH(frame.second->getDepth(cv::Point2f(1, 1)), "Quilvane ERROR: tracker/image_rgbd:");
  EXPECT_DEATH(frame.second->computeStereoDisparity(*frame.first),
               "Quilvane ERROR: tracker/image_rgbd:");
  EXPECT_DEATH(frame.second->findKeypoints({}, 1, out), "Quilvane ERROR: tracker/image_rgbd:");
  EXPECT_DEATH(frame.second->getStereoPointCloud(), "Quilvane ERROR: tracker/image_rgbd:");
}

}  // namespace
