/*
 * Checks how frames become tracker images and what those images then offer: grey pixels, corners,
 * optical flow, rectified views and stereo depth. A test wraps a cv::Mat as an image view, hands
 * it with a camera to a factory, and compares the outcome with known input or with OpenCV's own
 * result. Settings are changed before a factory is made, and a factory takes its frame format from
 * the first frame it accepts. For stereo, the disparity has to be computed before depth or a point
 * cloud can be had.
 */
#include "tracker/frames/image_plain.hpp"

#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "commandline/parameters.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/cpu/operations.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "image-arrays/queue.hpp"
#include "tracker/camera/camera.hpp"

namespace {

using DataType = accelerated::ImageTypeSpec::DataType;

constexpr int WIDTH = 160;
constexpr int HEIGHT = 120;
constexpr double FOCAL = 100;
constexpr double BASELINE = 0.1;

// The principal point is the exact middle, (80, 60). The mono rectification test relies on this: a
// zoom about that point leaves the centre pixel in place.
std::shared_ptr<const tracker::Camera> centredCamera(std::vector<double> coefficients = {}) {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsics.focalLengthY = FOCAL;
  intrinsics.principalPointX = WIDTH / 2.0;
  intrinsics.principalPointY = HEIGHT / 2.0;
  intrinsics.distortionCoefficients = std::move(coefficients);
  return tracker::buildPinholeCamera(intrinsics, WIDTH, HEIGHT);
}

// The seed fixes the texture, so runs repeat and frames with different seeds differ. The blur
// turns noise into slopes that flow can follow between pixels.
cv::Mat randomTexture(int width, int height, int seed) {
  cv::Mat texture(height, width, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(texture, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(texture, texture, cv::Size(5, 5), 1.2);
  return texture;
}

// Returns a copy, so the result stays valid after the image, in places a temporary, is gone.
cv::Mat pixelsOf(tracker::TrackerImage &image) {
  return accelerated::opencv::ref(image.getImage()).clone();
}

// A frame of some other kind, to check that images refuse it where they need their own kind.
class ForeignImage : public tracker::TrackerImage {
 public:
  // Has the size of the real frames, so a refusal cannot be put down to a size mismatch.
  ForeignImage() : tracker::TrackerImage(WIDTH, HEIGHT, 0) {}
  void findKeypoints(const std::vector<cv::Point2f> &, int, std::vector<cv::Point2f> &) override {}
  void opticalFlow(tracker::TrackerImage &, const std::vector<cv::Point2f> &,
                   std::vector<cv::Point2f> &, std::vector<tracker::Feature::Status> &, bool,
                   int) override {}
  void computeStereoDisparity(tracker::TrackerImage &) override {}
  bool hasStereoPointCloud() override { return false; }
  const tracker::PointCloud &getStereoPointCloud() override { return cloud; }
  float getDepth(const cv::Point2f &) override { return -1; }
  accelerated::Image &getImage() override { return *image; }
  std::shared_ptr<const tracker::Camera> getCamera() override { return nullptr; }
  // std::logic_error is the base of std::invalid_argument, not the reverse, so code that gets as
  // far as this call fails a test that expects std::invalid_argument.
  accelerated::Processor &getProcessor() override { throw std::logic_error("unused"); }
  accelerated::Image::Factory &getImageFactory() override { throw std::logic_error("unused"); }
  accelerated::operations::StandardFactory &getOperationsFactory() override {
    throw std::logic_error("unused");
  }
  void visualize(cv::Mat &, int) override {}
  const cv::Mat &getOpenCvImage() override { return pixels; }

 private:
  // Must come before the view below, which is built on these pixels when the members are
  // initialised.
  cv::Mat pixels = cv::Mat::zeros(HEIGHT, WIDTH, CV_8UC1);
  std::unique_ptr<accelerated::cpu::Image> image = accelerated::opencv::ref(pixels);
  tracker::PointCloud cloud;
};

class TrackerImageTest : public ::testing::Test {
 protected:
  TrackerImageTest()
      : queue(accelerated::Processor::createQueue()),
        imageFactory(accelerated::cpu::Image::createFactory()),
        operationsFactory(accelerated::cpu::operations::createFactory(*queue)) {
    // An ideal pair: the second camera BASELINE to the right of the first.
    parameters.calibration.cameras.resize(2);
    parameters.calibration.cameras[0].imuToCamera.setIdentity();
    parameters.calibration.cameras[1].imuToCamera.setIdentity();
    // The matrix takes IMU coordinates to camera coordinates, so the camera's centre lies where x
    // - 0.1 = 0, at x = +0.1.
    parameters.calibration.cameras[1].imuToCamera(0, 3) = -BASELINE;
  }

  // Gives a factory that has seen no frame yet, which a test needs whenever the frame format or
  // the settings change. It is built on fixture members and must not outlive them.
  std::unique_ptr<tracker::TrackerImageFactory> makeFactory() {
    return tracker::createImageFactory(*queue, *imageFactory, *operationsFactory, parameters);
  }

  std::unique_ptr<tracker::TrackerImage> createFrom(
      tracker::TrackerImageFactory &factory, const cv::Mat &frame,
      std::shared_ptr<const tracker::Camera> camera = centredCamera()) {
    // This view dies on return, so the created image has to hold its own pixels.
    auto image = accelerated::opencv::ref(frame, true);
    return factory.create(*image, std::move(camera), 0);
  }

  Parameters parameters;
  // Precedes the operations factory, which is created from it, and is therefore destroyed after
  // it.
  std::unique_ptr<accelerated::Queue> queue;
  std::unique_ptr<accelerated::Image::Factory> imageFactory;
  std::unique_ptr<accelerated::cpu::operations::Factory> operationsFactory;
};

TEST_F(TrackerImageTest, ColourFramesBecomeGreyWithLumaWeightsIgnoringAlpha) {
  for (int channels : {3, 4}) {
    cv::Mat colour(HEIGHT, WIDTH, CV_8UC(channels));
    cv::randu(colour, 0, 256);
    auto factory = makeFactory();
    auto image = createFrom(*factory, colour);
    ASSERT_EQ(image->getImage().channels, 1);
    const cv::Mat grey = pixelsOf(*image);
    for (int y = 0; y < HEIGHT; y += 7) {
      for (int x = 0; x < WIDTH; x += 5) {
        // A pixel of (200, 100, 50) should give 59.8 + 58.7 + 5.7 = 124.2. The fourth channel is
        // random as well, so a noticeable weight on it would break the tolerance of one level.
        const uchar *pixel = colour.ptr<uchar>(y) + channels * x;
        const double expected = 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2];
        ASSERT_NEAR(grey.at<uchar>(y, x), expected, 1.0) << channels << " channels at " << x;
      }
    }
  }
}

TEST_F(TrackerImageTest, SingleChannelFramesAreCopiedWhetherPlainOrFixedPoint) {
  const cv::Mat original = randomTexture(WIDTH, HEIGHT, 3);
  for (bool fixedPoint : {true, false}) {
    cv::Mat frame = original.clone();
    auto factory = makeFactory();
    auto view = accelerated::opencv::ref(frame, fixedPoint);
    ASSERT_EQ(view->dataType, fixedPoint ? DataType::UFIXED8 : DataType::UINT8);
    auto image = factory->create(*view, centredCamera(), 0);
    frame.setTo(0);  // the caller reuses its buffer
    EXPECT_EQ(cv::norm(pixelsOf(*image), original, cv::NORM_INF), 0) << fixedPoint;
    EXPECT_EQ(image->width, WIDTH);
    EXPECT_EQ(image->height, HEIGHT);
  }
}

TEST_F(TrackerImageTest, FramesUnlikeTheFirstAreRefused) {
  auto factory = makeFactory();
  const cv::Mat first = randomTexture(WIDTH, HEIGHT, 1);
  // The returned image is dropped; what counts is that the factory now expects 160 by 120 frames
  // with one 8-bit channel. The three bad frames below each differ in one of these: width, channel
  // count or bit depth.
  createFrom(*factory, first);
  const cv::Mat wider(HEIGHT, WIDTH + 8, CV_8UC1, cv::Scalar(1));
  const cv::Mat colour(HEIGHT, WIDTH, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat deep(HEIGHT, WIDTH, CV_16UC1, cv::Scalar(1));
  for (const cv::Mat *bad : {&wider, &colour, &deep})
    EXPECT_THROW(createFrom(*factory, *bad), std::invalid_argument) << bad->size << bad->type();
  // The frame itself is good here; the null camera alone has to cause the refusal.
  auto view = accelerated::opencv::ref(first, true);
  EXPECT_THROW(factory->create(*view, nullptr, 0), std::invalid_argument);
  // The factory goes on with good frames.
  EXPECT_EQ(cv::norm(pixelsOf(*createFrom(*factory, first)), first, cv::NORM_INF), 0);
}

// checkFrame refuses what create refuses and changes nothing: before the first frame any
// supported frame passes, and another one may still become the first.
TEST_F(TrackerImageTest, CheckFrameRefusesWhatCreateRefusesWithoutChangingTheFactory) {
  auto factory = makeFactory();
  const cv::Mat colour(HEIGHT, WIDTH, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat twoChannels(HEIGHT, WIDTH, CV_8UC2, cv::Scalar(1, 2));
  const cv::Mat grey = randomTexture(WIDTH, HEIGHT, 1);
  EXPECT_NO_THROW(factory->checkFrame(*accelerated::opencv::ref(colour, true)));
  EXPECT_THROW(factory->checkFrame(*accelerated::opencv::ref(twoChannels, true)),
               std::invalid_argument);
  // Succeeds only if checking the colour frame above left no format behind. From here on that same
  // colour frame is refused.
  createFrom(*factory, grey);
  EXPECT_NO_THROW(factory->checkFrame(*accelerated::opencv::ref(grey, true)));
  EXPECT_THROW(factory->checkFrame(*accelerated::opencv::ref(colour, true)),
               std::invalid_argument);
}

TEST_F(TrackerImageTest, TwoChannelFirstFramesAreRefused) {
  auto factory = makeFactory();
  const cv::Mat twoChannels(HEIGHT, WIDTH, CV_8UC2, cv::Scalar(1, 2));
  EXPECT_THROW(createFrom(*factory, twoChannels), std::invalid_argument);
  // The refused frame must not count as the first one, or this grey frame would not match its
  // format.
  const cv::Mat grey = randomTexture(WIDTH, HEIGHT, 2);
  EXPECT_EQ(cv::norm(pixelsOf(*createFrom(*factory, grey)), grey, cv::NORM_INF), 0);
}

cv::Mat squares() {
  cv::Mat frame(HEIGHT, WIDTH, CV_8UC1, cv::Scalar(20));
  // Covers columns 30 to 59 and rows 30 to 54, since 30 + 30 - 1 = 59 and 30 + 25 - 1 = 54. The
  // expected corners in the detection test are these outermost pixels and must change with the
  // rectangles.
  cv::rectangle(frame, cv::Rect(30, 30, 30, 25), cv::Scalar(230), cv::FILLED);
  cv::rectangle(frame, cv::Rect(100, 60, 35, 30), cv::Scalar(200), cv::FILLED);
  cv::GaussianBlur(frame, frame, cv::Size(3, 3), 0.7);
  return frame;
}

TEST_F(TrackerImageTest, DetectionFindsCornersAndRefinesThemLikeOpenCv) {
  const cv::Mat frame = squares();
  parameters.tracker.gfttMinDistance = 10;
  // Zero iterations leave the detected points unrefined, so they can serve as starting points for
  // the OpenCV refinement below.
  parameters.tracker.subPixMaxIter = 0;
  auto plainFactory = makeFactory();
  std::vector<cv::Point2f> detected;
  createFrom(*plainFactory, frame)->findKeypoints({}, 8, detected);
  ASSERT_GE(detected.size(), 4u);
  const std::vector<cv::Point2f> corners = {{30, 30},  {59, 30},  {30, 54},  {59, 54},
                                            {100, 60}, {134, 60}, {100, 89}, {134, 89}};
  for (const cv::Point2f &point : detected) {
    double nearest = 1e9;
    for (const cv::Point2f &corner : corners) nearest = std::min(nearest, cv::norm(point - corner));
    EXPECT_LT(nearest, 2.5) << point;
  }

  parameters.tracker.subPixMaxIter = 20;
  auto refiningFactory = makeFactory();
  std::vector<cv::Point2f> refined;
  createFrom(*refiningFactory, frame)->findKeypoints({}, 8, refined);
  std::vector<cv::Point2f> expected = detected;
  // Half-sizes of 10 mean a 21 by 21 window, and the 20 iterations have to equal subPixMaxIter.
  // Points are then compared index by index, so refinement must also keep the order of detection.
  cv::cornerSubPix(frame, expected, cv::Size(10, 10), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 20, 0.03));
  ASSERT_EQ(refined.size(), expected.size());
  for (std::size_t i = 0; i < refined.size(); ++i)
    EXPECT_LT(cv::norm(refined[i] - expected[i]), 1e-4) << i;
}

TEST_F(TrackerImageTest, FlowRecoversAKnownSubPixelShift) {
  const cv::Mat texture = randomTexture(WIDTH, HEIGHT, 5);
  const cv::Point2f shift(1.5f, -0.75f);
  cv::Mat shifted;
  // Without the inverse flag the matrix maps source to target, so what was at (50, 45) appears at
  // (51.5, 44.25), and that is the shift flow has to report.
  cv::warpAffine(texture, shifted, cv::Matx23d(1, 0, shift.x, 0, 1, shift.y), texture.size(),
                 cv::INTER_LINEAR, cv::BORDER_REFLECT);
  auto factory = makeFactory();
  auto previous = createFrom(*factory, texture);
  auto current = createFrom(*factory, shifted);
  std::vector<cv::Point2f> from, to;
  // The grid stays at least 30 pixels from the borders, away from the reflected pixels that the
  // shift brings in.
  for (int y = 30; y <= 90; y += 15)
    for (int x = 30; x <= 130; x += 20) from.emplace_back(float(x), float(y));
  std::vector<tracker::Feature::Status> status;
  // Called on the newer image: from holds positions in the previous one, and to receives those in
  // the current one.
  current->opticalFlow(*previous, from, to, status, false, -1);
  ASSERT_EQ(to.size(), from.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    EXPECT_EQ(status[i], tracker::Feature::Status::OK) << from[i];
    EXPECT_LT(cv::norm(to[i] - (from[i] + shift)), 0.1) << from[i];
  }
}

TEST_F(TrackerImageTest, FlowRefusesAPreviousImageOfAnotherKindOrFactory) {
  const cv::Mat texture = randomTexture(WIDTH, HEIGHT, 6);
  // Both factories have equal settings and get the same texture, so only the image's origin can
  // cause the refusal.
  auto factory = makeFactory(), otherFactory = makeFactory();
  auto current = createFrom(*factory, texture);
  auto fromOtherFactory = createFrom(*otherFactory, texture);
  ForeignImage foreign;
  std::vector<cv::Point2f> from = {{50, 50}}, to;
  std::vector<tracker::Feature::Status> status;
  EXPECT_THROW(current->opticalFlow(foreign, from, to, status, false, -1), std::invalid_argument);
  EXPECT_THROW(current->opticalFlow(*fromOtherFactory, from, to, status, false, -1),
               std::invalid_argument);
}

TEST_F(TrackerImageTest, PyramidViewAppearsOnlyOnceFlowHasBuiltAPyramid) {
  const cv::Mat texture = randomTexture(WIDTH, HEIGHT, 8);
  auto factory = makeFactory();
  auto previous = createFrom(*factory, texture);
  auto current = createFrom(*factory, texture);
  cv::Mat target(HEIGHT, WIDTH, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  // Has to be a clone, since a plain cv::Mat assignment would share the pixels and change along
  // with the target.
  const cv::Mat untouched = target.clone();
  current->visualize(target, 0);
  current->visualize(target, 4);
  EXPECT_EQ(cv::norm(target, untouched, cv::NORM_INF), 0);
  std::vector<cv::Point2f> to;
  std::vector<tracker::Feature::Status> status;
  // Both frames show the same texture; the call matters for the pyramid it leaves in the current
  // image, not for its points.
  current->opticalFlow(*previous, {{80, 60}}, to, status, false, -1);
  current->visualize(target, 0);
  EXPECT_GT(cv::norm(target, untouched, cv::NORM_INF), 0);
}

TEST_F(TrackerImageTest, MonoRectificationWorksOnTheCentredPinholeTarget) {
  parameters.tracker.useRectification = true;
  // Turns the focal length of 100 into 50. The top left corner, 80 columns and 60 rows from the
  // centre, then looks where the original would have column -80 and row -60. That is outside the
  // frame, so the pixel comes out black.
  parameters.tracker.rectificationZoom = 0.5f;
  const cv::Mat texture = randomTexture(WIDTH, HEIGHT, 9);
  auto factory = makeFactory();
  // Kept in a variable so that the test can tell by pointer that the image carries another camera
  // than the frame's.
  auto frameCamera = centredCamera();
  auto image = createFrom(*factory, texture, frameCamera);
  const auto camera = image->getCamera();
  ASSERT_NE(camera, frameCamera);
  EXPECT_EQ(camera->getIntrinsics().focalLengthX, FOCAL * 0.5);
  EXPECT_EQ(camera->getIntrinsics().principalPointX, WIDTH / 2.0);
  // The centre keeps its pixel; the zoomed-out view leaves black borders.
  const cv::Mat pixels = pixelsOf(*image);
  EXPECT_EQ(pixels.at<uchar>(HEIGHT / 2, WIDTH / 2), texture.at<uchar>(HEIGHT / 2, WIDTH / 2));
  EXPECT_EQ(pixels.at<uchar>(0, 0), 0);
}

TEST_F(TrackerImageTest, StereoAfterAMonoFirstFrameCopiesTheSecondFrame) {
  parameters.tracker.useRectification = true;
  auto factory = makeFactory();
  const cv::Mat first = randomTexture(WIDTH, HEIGHT, 10), second = randomTexture(WIDTH, HEIGHT, 11);
  // Has to run before the pair is created: with a mono first frame, the pair's second frame is
  // expected back unchanged even though rectification is on.
  createFrom(*factory, first);
  auto firstView = accelerated::opencv::ref(first, true);
  auto secondView = accelerated::opencv::ref(second, true);
  auto pair = factory->createStereo(*firstView, *secondView, centredCamera(), centredCamera());
  EXPECT_EQ(pair.first->cameraIndex, 0);
  EXPECT_EQ(pair.second->cameraIndex, 1);
  EXPECT_EQ(cv::norm(pixelsOf(*pair.second), second, cv::NORM_INF), 0);
  EXPECT_EQ(pair.first->getDepth(cv::Point2f(80, 60)), -1.0f);
}

class StereoTrackerImageTest : public TrackerImageTest {
 protected:
  // Left column x and right column x - 8 show the same texture, as for a plane at depth focal
  // length * 0.1 / 8. A focal length of 100 would put it at 1.25 m.
  static constexpr int DISPARITY = 8;

  // Rectification has to be on before the factory is made, and the pair has to be the first thing
  // the factory sees, unlike in the mono-first test.
  void SetUp() override {
    parameters.tracker.useRectification = true;
    const cv::Mat wide = randomTexture(WIDTH + DISPARITY, HEIGHT, 12);
    left = wide(cv::Rect(0, 0, WIDTH, HEIGHT)).clone();
    right = wide(cv::Rect(DISPARITY, 0, WIDTH, HEIGHT)).clone();
    factory = makeFactory();
    auto leftView = accelerated::opencv::ref(left, true);
    auto rightView = accelerated::opencv::ref(right, true);
    auto pair = factory->createStereo(*leftView, *rightView, centredCamera(), centredCamera());
    first = std::move(pair.first);
    second = std::move(pair.second);
  }

  cv::Mat left, right;
  // Declared before the images, so it is destroyed after them.
  std::unique_ptr<tracker::TrackerImageFactory> factory;
  std::unique_ptr<tracker::TrackerImage> first, second;
};

TEST_F(StereoTrackerImageTest, PairComesFirstCameraFirstWithRectifiedCameras) {
  EXPECT_EQ(first->cameraIndex, 0);
  EXPECT_EQ(second->cameraIndex, 1);
  EXPECT_NE(first->getCamera(), second->getCamera());
  // An ideal pair needs no resampling.
  EXPECT_LE(cv::norm(pixelsOf(*first), left, cv::NORM_INF), 1);
  // One grey level of difference is allowed for rounding, should the pixels pass through a
  // resampling that moves nothing.
  EXPECT_LE(cv::norm(pixelsOf(*second), right, cv::NORM_INF), 1);
}

TEST_F(StereoTrackerImageTest, DisparityGivesTheDepthOfATexturedPlane) {
  const cv::Point2f centre(WIDTH / 2.0f, HEIGHT / 2.0f);
  EXPECT_EQ(first->getDepth(centre), -1.0f);
  first->computeStereoDisparity(*second);
  const tracker::CameraIntrinsics rectified = first->getCamera()->getIntrinsics();
  // The focal length is read back from the rectified camera because rectification may choose its
  // own. The 2% tolerance on the depth below matches about 0.16 pixel of the 8-pixel disparity.
  const double z = rectified.focalLengthX * BASELINE / DISPARITY;
  const double x = (centre.x - rectified.principalPointX) * z / rectified.focalLengthX;
  const double y = (centre.y - rectified.principalPointY) * z / rectified.focalLengthY;
  const float depth = first->getDepth(centre);
  EXPECT_NEAR(depth, std::sqrt(x * x + y * y + z * z), 0.02 * z);

  first->computeStereoDisparity(*second);  // kept, not recomputed
  EXPECT_EQ(first->getDepth(centre), depth);

  // Computing the disparity does not build the cloud; the first request for it does.
  EXPECT_FALSE(first->hasStereoPointCloud());
  const tracker::PointCloud &cloud = first->getStereoPointCloud();
  EXPECT_TRUE(first->hasStereoPointCloud());
  ASSERT_GT(cloud.size(), 50u);
  int onThePlane = 0;
  for (const Eigen::Vector3f &point : cloud) onThePlane += std::abs(point.z() - z) < 0.03 * z;
  // Leaves room for a few mismatches: of 100 points, at least 91 must lie on the plane.
  EXPECT_GT(onThePlane, int(cloud.size() * 9 / 10));
  // The same address shows that a second request returns the stored cloud and does not build
  // another.
  EXPECT_EQ(&first->getStereoPointCloud(), &cloud);
}

TEST_F(StereoTrackerImageTest, DepthAndDisparityViewsNeedADisparity) {
  for (int kind : {2, 3}) {
    cv::Mat target(HEIGHT, WIDTH, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    const cv::Mat untouched = target.clone();
    // Without a disparity both views leave the target alone and do not throw.
    first->visualize(target, kind);
    EXPECT_EQ(cv::norm(target, untouched, cv::NORM_INF), 0) << kind;
  }
  first->computeStereoDisparity(*second);
  cv::Mat depthView(HEIGHT, WIDTH, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  cv::Mat disparityView = depthView.clone();
  first->visualize(depthView, 2);
  first->visualize(disparityView, 3);
  // Depth 1 m maps to channel 2 only; disparity 8 of 32 to all three channels.
  const cv::Point centre(WIDTH / 2, HEIGHT / 2);
  // The fill put 4 in this byte, so 255 shows that the pixel was painted.
  EXPECT_EQ(depthView.at<cv::Vec4b>(centre)[3], 255);
  EXPECT_NE(depthView.at<cv::Vec4b>(centre), disparityView.at<cv::Vec4b>(centre));
  // Once there is a disparity to draw, a target that is one row short is an error.
  cv::Mat tooSmall(HEIGHT - 1, WIDTH, CV_8UC4);
  EXPECT_THROW(first->visualize(tooSmall, 3), std::invalid_argument);
}

TEST_F(TrackerImageTest, DisparityWithoutRectificationAndCloudWithoutDisparityStop) {
  const cv::Mat texture = randomTexture(WIDTH, HEIGHT, 13);
  auto factory = makeFactory();
  auto view = accelerated::opencv::ref(texture, true);
  auto pair = factory->createStereo(*view, *view, centredCamera(), centredCamera());
  // Forking a process that has running threads is unreliable; this style runs the test again in a
  // fresh process instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process has to end here, not throw. Each statement runs in a child process, so the pair
  // still has no disparity at the second check. The expected texts name positions in the source,
  // so moving those checks calls for a change here.
  EXPECT_DEATH(pair.first->computeStereoDisparity(*pair.second),
               "Quilvane ERROR: src/tracker/image:114");
  EXPECT_DEATH(pair.first->getStereoPointCloud(), "Quilvane ERROR: src/tracker/image:132");
}

}  // namespace
