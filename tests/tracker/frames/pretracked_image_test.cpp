/*
 * Checks images that carry features tracked elsewhere in place of pixels to search. Keypoints and
 * flow are answered by looking up feature identifiers, and for a stereo pair the second camera is
 * virtual: its points are computed from a depth image and the calibration. The fixture sets up one
 * pinhole camera, two calibration entries and a factory that remembers the size and depth format
 * of its first accepted frame, so the order of the calls within a test matters. Other tests pin
 * down which input is refused and which calls end the process.
 */
#include "tracker/frames/image_pretracked.hpp"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "tracker/camera/camera.hpp"

namespace {

constexpr int WIDTH = 64;
constexpr int HEIGHT = 48;
constexpr double FOCAL = 100;

using Status = tracker::Feature::Status;
using Points = std::vector<cv::Point2f>;

// Sets just the identifier and position; the tests rely on no other field.
tracker::Feature feature(int id, float x, float y) {
  tracker::Feature f;
  f.id = id;
  f.pixel = cv::Point2f(x, y);
  return f;
}

class PretrackedImageTest : public ::testing::Test {
 protected:
  PretrackedImageTest() {
    parameters.calibration.cameras.resize(2);
    parameters.calibration.cameras[0].imuToCamera.setIdentity();
    parameters.calibration.cameras[1].imuToCamera.setIdentity();
    // Takes a point at x in the first camera to x - 0.1 in the second, so the second camera stands
    // 0.1 m to the right of the first.
    parameters.calibration.cameras[1].imuToCamera(0, 3) = -0.1;
    tracker::CameraIntrinsics intrinsics;
    intrinsics.focalLengthX = intrinsics.focalLengthY = FOCAL;
    intrinsics.principalPointX = WIDTH / 2.0;
    intrinsics.principalPointY = HEIGHT / 2.0;
    camera = tracker::buildPinholeCamera(intrinsics, WIDTH, HEIGHT);
    factory = tracker::createPretrackedImageFactory(parameters);
  }

  std::unique_ptr<tracker::TrackerImage> create(const std::vector<tracker::Feature> &features) {
    return factory->create(WIDTH, HEIGHT, features, camera);
  }

  // The stale entry (-5, -5) must be gone from the result, which shows that findKeypoints replaces
  // the list and does not append to it.
  static Points keypointsOf(tracker::TrackerImage &image) {
    Points out = {{-5, -5}};
    image.findKeypoints({{1, 1}}, 10, out);
    return out;
  }

  // Declared before the factory and so destroyed after it. The factory keeps using this object: a
  // stride set after creation still takes effect.
  Parameters parameters;
  std::shared_ptr<const tracker::Camera> camera;
  std::unique_ptr<tracker::PretrackedImageFactory> factory;
};

TEST_F(PretrackedImageTest, NewFeaturesComeInIdentifierOrder) {
  // Given as 7, 3, 5 and expected as 3, 5, 7, so the order of the input does not show through.
  auto image = create({feature(7, 1, 2), feature(3, 3, 4), feature(5, 5, 6)});
  EXPECT_EQ(keypointsOf(*image), (Points{{3, 4}, {5, 6}, {1, 2}}));
}

TEST_F(PretrackedImageTest, FlowFollowsIdentifiersByExactPosition) {
  auto previous = create({feature(3, 10, 10), feature(5, 20, 20)});
  auto current = create({feature(5, 21, 22), feature(9, 30, 30)});
  Points to = {{0, 0}};
  std::vector<Status> status;
  // The positions of the previous frame lead to identifiers 3 and 5, and these are looked up in
  // the current frame. Identifier 3 is missing there, so its point fails and keeps its old
  // position. The single guess in the output and the iteration count have no influence.
  current->opticalFlow(*previous, keypointsOf(*previous), to, status, true, 3);
  EXPECT_EQ(to, (Points{{10, 10}, {21, 22}}));
  EXPECT_EQ(status, (std::vector<Status>{Status::FLOW_FAILED, Status::OK}));
  // Identifier 5 already belonged to the previous frame, so 9 is the one new feature.
  EXPECT_EQ(keypointsOf(*current), (Points{{30, 30}}));

  // A position off by the smallest step is another point.
  current->opticalFlow(*previous, {{std::nextafter(20.0f, 21.0f), 20}}, to, status, false, -1);
  EXPECT_EQ(status, (std::vector<Status>{Status::FLOW_FAILED}));
}

TEST_F(PretrackedImageTest, RepeatedIdentifiersKeepTheirLastPosition) {
  auto previous = create({feature(4, 1, 1), feature(4, 2, 2)});
  EXPECT_EQ(keypointsOf(*previous), (Points{{2, 2}}));
  auto current = create({feature(4, 5, 5)});
  Points to;
  std::vector<Status> status;
  current->opticalFlow(*previous, {{1, 1}, {2, 2}}, to, status, false, -1);
  // As a keypoint identifier 4 appears once, at its last position, but the earlier position (1, 1)
  // still leads to it, so both points flow to (5, 5).
  EXPECT_EQ(to, (Points{{5, 5}, {5, 5}}));
  EXPECT_EQ(status, (std::vector<Status>{Status::OK, Status::OK}));
  EXPECT_TRUE(keypointsOf(*current).empty());
}

// A non-finite position would otherwise be flowed into the tracker's output as a value.
TEST_F(PretrackedImageTest, NonFinitePositionsAreRefused) {
  const float nan = std::nanf(""), inf = INFINITY;
  for (const tracker::Feature &bad : {feature(2, nan, 5), feature(2, 5, inf)}) {
    // The bad feature follows a good one, so checking the first entry alone would not be enough.
    EXPECT_THROW(create({feature(1, 1, 1), bad}), std::invalid_argument);
    EXPECT_THROW(factory->createStereo(WIDTH, HEIGHT, {bad}, camera, 0.001, nullptr),
                 std::invalid_argument);
  }
}

TEST_F(PretrackedImageTest, FramesWithoutDepthHaveNoDepthAndAnEmptyCloud) {
  auto image = create({feature(1, 32, 24)});
  // A pixel inside, the corner and a pixel outside the image all give -1, the value for no depth.
  for (const cv::Point2f &pixel : Points{{32, 24}, {0, 0}, {-3, 2}})
    EXPECT_EQ(image->getDepth(pixel), -1.0f);
  EXPECT_FALSE(image->hasStereoPointCloud());
  EXPECT_TRUE(image->getStereoPointCloud().empty());
  image->computeStereoDisparity(*image);  // nothing to do
}

TEST_F(PretrackedImageTest, TheFirstSizeAndBlankImageStay) {
  auto first = create({});
  // Asks for 128 x 51 pixels, but the factory keeps the 64 x 48 of its first frame.
  auto later = factory->create(WIDTH * 2, HEIGHT + 3, {}, camera);
  for (tracker::TrackerImage *image : {first.get(), later.get()}) {
    EXPECT_EQ(image->width, WIDTH);
    EXPECT_EQ(image->height, HEIGHT);
    EXPECT_EQ(image->cameraIndex, 0);
    EXPECT_EQ(image->getCamera(), camera);
    accelerated::Image &blank = image->getImage();
    EXPECT_EQ(blank.channels, 1);
    EXPECT_EQ(blank.dataType, accelerated::ImageTypeSpec::DataType::UINT8);
    EXPECT_EQ(cv::countNonZero(accelerated::opencv::ref(blank)), 0);
    EXPECT_EQ(image->getOpenCvImage().size(), cv::Size(WIDTH, HEIGHT));
  }
  // Both frames hand out the same blank image object, so nothing may draw into it.
  EXPECT_EQ(&first->getImage(), &later->getImage());
}

TEST_F(PretrackedImageTest, FlowRefusesAPreviousImageOfAnotherKind) {
  cv::Mat depth(HEIGHT, WIDTH, CV_16UC1, cv::Scalar(0));
  auto depthView = accelerated::opencv::ref(depth);
  // The depth image holds zeros; only the kind of the second image matters for this test.
  auto pair = factory->createStereo(WIDTH, HEIGHT, {}, camera, 0.001, depthView.get());
  auto current = create({});
  Points to;
  std::vector<Status> status;
  EXPECT_THROW(current->opticalFlow(*pair.second, {{1, 1}}, to, status, false, -1),
               std::invalid_argument);
  // Even the second image itself is refused as the previous one; it needs the first image of a
  // pair, which holds the depth.
  EXPECT_THROW(pair.second->opticalFlow(*pair.second, {{1, 1}}, to, status, false, -1),
               std::invalid_argument);
}

class PretrackedDepthTest : public PretrackedImageTest {
 protected:
  // With the default scale of 0.001 the value 2000 means 2 m everywhere except for one hole. at()
  // takes the row first, so the hole is pixel (20, 10).
  PretrackedDepthTest() : depth(HEIGHT, WIDTH, CV_16UC1, cv::Scalar(2000)) {
    depth.at<std::uint16_t>(10, 20) = 0;
  }

  std::pair<std::unique_ptr<tracker::TrackerImage>, std::unique_ptr<tracker::TrackerImage>>
  createStereo(const cv::Mat &depthPixels, double depthScale = 0.001) {
    // The view ends with this call while the images live on, so they must not refer to it later.
    auto view = accelerated::opencv::ref(depthPixels);
    return factory->createStereo(WIDTH, HEIGHT, {feature(1, 32, 24)}, camera, depthScale,
                                 view.get());
  }

  cv::Mat depth;
};

TEST_F(PretrackedDepthTest, DepthDrivesDistanceCloudAndTheVirtualSecondCamera) {
  auto pair = createStereo(depth);
  depth.setTo(0);  // copied at creation
  EXPECT_EQ(pair.second->cameraIndex, 0);
  // This is the principal point, where depth along the axis and distance along the ray are the
  // same.
  EXPECT_FLOAT_EQ(pair.first->getDepth(cv::Point2f(32, 24)), 2.0f);
  EXPECT_EQ(pair.first->getDepth(cv::Point2f(20, 10)), -1.0f);

  // Set after the image was created and before the cloud is first requested, so the stride is read
  // when the cloud is computed.
  parameters.tracker.stereoPointCloudStride = 16;
  const tracker::PointCloud &cloud = pair.first->getStereoPointCloud();
  // Columns 0, 16, 32, 48 and rows 0, 16, 32. The hole at (20, 10) is not on this grid, so no
  // point is missing.
  EXPECT_EQ(cloud.size(), 4u * 3u);
  EXPECT_NEAR(cloud.back().z(), 2.0, 1e-6);

  // 0.1 m to the right at 2 m: 5 pixels to the left.
  Points to;
  std::vector<Status> status;
  pair.second->opticalFlow(*pair.first, {{32, 24}, {20, 10}}, to, status, false, -1);
  ASSERT_EQ(to.size(), 2u);
  // The shift is focal length times translation over depth: 100 * -0.1 / 2 = -5, which takes x
  // from 32 to 27.
  EXPECT_NEAR(to[0].x, 27.0f, 1e-4);
  EXPECT_NEAR(to[0].y, 24.0f, 1e-4);
  EXPECT_EQ(status, (std::vector<Status>{Status::OK, Status::FLOW_FAILED}));
  EXPECT_EQ(to[1], cv::Point2f(20, 10));
}

TEST_F(PretrackedDepthTest, StereoWithoutDepthFailsEverySecondCameraPoint) {
  auto pair = factory->createStereo(WIDTH, HEIGHT, {feature(1, 32, 24)}, camera, 0.001, nullptr);
  Points to;
  std::vector<Status> status;
  // The first point is exactly where feature 1 lies and still fails, since flow to the second
  // camera goes through depth and not through identifiers.
  pair.second->opticalFlow(*pair.first, {{32, 24}, {5, 5}}, to, status, false, -1);
  EXPECT_EQ(to, (Points{{32, 24}, {5, 5}}));
  EXPECT_EQ(status, (std::vector<Status>{Status::FLOW_FAILED, Status::FLOW_FAILED}));
  EXPECT_TRUE(pair.first->getStereoPointCloud().empty());
}

TEST_F(PretrackedDepthTest, DepthImagesOfTheWrongShapeOrScaleAreRefused) {
  const cv::Mat smaller(HEIGHT - 1, WIDTH, CV_16UC1, cv::Scalar(1));
  const cv::Mat twoChannels(HEIGHT, WIDTH, CV_16UC2, cv::Scalar(1));
  for (const cv::Mat *bad : {&smaller, &twoChannels})
    EXPECT_THROW(createStereo(*bad), std::invalid_argument);
  EXPECT_THROW(createStereo(depth, std::nan("")), std::invalid_argument);
  // Fixes 16-bit depth for this factory. It has to come before the 8-bit image, which would be
  // acceptable as the first one.
  createStereo(depth);
  const cv::Mat bytes(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(1));
  EXPECT_THROW(createStereo(bytes), std::invalid_argument);
}

// A refused first frame fixes neither the size nor the first depth image.
TEST_F(PretrackedDepthTest, ARefusedFirstFrameFixesNothing) {
  const cv::Mat bytes(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(1));
  auto bytesView = accelerated::opencv::ref(bytes);
  // Twice the width, refused for its NaN feature. The next call is refused because its depth image
  // is only 64 pixels wide. If either left its size behind, the width check below would fail.
  EXPECT_THROW(factory->create(WIDTH * 2, HEIGHT, {feature(1, NAN, 2)}, camera),
               std::invalid_argument);
  EXPECT_THROW(factory->createStereo(WIDTH * 2, HEIGHT, {feature(1, 2, 2)}, camera, 0.001,
                                     bytesView.get()),
               std::invalid_argument);
  // Passes because no depth format is fixed yet. The check records nothing either, or the 16-bit
  // pair created next would be refused.
  factory->checkDepth(*bytesView, WIDTH, HEIGHT);
  auto pair = createStereo(depth);
  EXPECT_EQ(pair.first->width, WIDTH);
  // The same call as above now throws, as the accepted pair has fixed the 16-bit format.
  EXPECT_THROW(factory->checkDepth(*bytesView, WIDTH, HEIGHT), std::invalid_argument);
}

TEST_F(PretrackedImageTest, NeedsTwoCalibratedCamerasEvenForMonoFrames) {
  parameters.calibration.cameras.resize(1);
  auto lonely = tracker::createPretrackedImageFactory(parameters);
  // The missing second entry is noticed when a frame is created; building the factory itself
  // succeeds.
  EXPECT_THROW(lonely->create(WIDTH, HEIGHT, {}, camera), std::out_of_range);
}

TEST_F(PretrackedDepthTest, PixelWorkStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An ordinary pair with valid depth, so the exits below come from the calls and not from bad
  // input.
  auto pair = createStereo(depth);
  cv::Mat target;
  Points out;
  EXPECT_DEATH(pair.first->getProcessor(), "Quilvane ERROR: should not be used");
  EXPECT_DEATH(pair.second->getOperationsFactory(), "Quilvane ERROR: should not be used");
  EXPECT_DEATH(pair.first->visualize(target, 0), "Quilvane ERROR: tracker/image_pretracked:");
  EXPECT_DEATH(pair.second->findKeypoints({}, 1, out), "Quilvane ERROR: tracker/image_pretracked:");
  EXPECT_DEATH(pair.second->getDepth(cv::Point2f(1, 1)),
               "Quilvane ERROR: tracker/image_pretracked:");
}

}  // namespace
