/*
 * Checks the tracker's sparse optical flow on the host against direct calls to OpenCV's pyramidal
 * Lucas-Kanade, on synthetic pairs where the second image is a translated copy of the first. The
 * fixture supplies the pyramid builder, the flow and a reference result, and all of them take
 * their settings from one shared parameters object. Since builder and flow are created from those
 * settings, a test has to change a setting before creating the object that should see it, unless
 * the late change is the point. The last test covers the factory's behaviour in a GPU context.
 */
#include "tracker/features/optical_flow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "commandline/parameters.hpp"
#include "tracker/features/image_pyramid.hpp"
#include "../tracker_test_support.hpp"

namespace {

using Points = std::vector<cv::Point2f>;
using Status = tracker::Feature::Status;

// Far below the sub-pixel shifts used here, so a result computed with other settings than the
// reference does not pass as equal by chance.
constexpr double FLOW_TOLERANCE = 1e-3;  // pixels

// The image translated by (dx, dy) with bilinear interpolation.
cv::Mat shifted(const cv::Mat &image, double dx, double dy) {
  // warpAffine takes this as the source-to-target map, so what was at p appears at p + (dx, dy),
  // and the expected flow is (dx, dy) itself and not its negative.
  const cv::Matx23d move(1, 0, dx, 0, 1, dy);
  cv::Mat out;
  cv::warpAffine(image, out, move, image.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  return out;
}

// Row by row: point (i, j) is at index j * nx + i. With grid(40, 40, 20, 12, 8) x runs from 40 to
// 260 and y from 40 to 180, which gives 96 points.
Points grid(float x0, float y0, float step, int nx, int ny) {
  Points points;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) points.emplace_back(x0 + step * i, y0 + step * j);
  return points;
}

// Result of the direct OpenCV call. Both vectors run parallel to the source points, and a nonzero
// found entry means that OpenCV tracked the point.
struct Reference {
  Points to;
  std::vector<uchar> found;
};

class OpticalFlowTest : public ::testing::Test {
 protected:
  // Takes the settings as they are at the call; a later change reaches only those calls of compute
  // that read the shared settings.
  std::unique_ptr<tracker::OpticalFlow> makeFlow() {
    return tracker::OpticalFlow::create(*host.processor, *host.imageFactory,
                                        *host.operationsFactory, parameters);
  }

  // The builder is created on the first call, from that image's size and the settings of that
  // moment, and then kept. Every image of a test must therefore have the same size, and a changed
  // pyramid setting needs builder.reset() first.
  std::shared_ptr<tracker::ImagePyramid> pyramidOf(const cv::Mat &image) {
    if (!builder) {
      builder = tracker::PyramidBuilder::create(image.cols, image.rows, *host.imageFactory,
                                                *host.operationsFactory, parameters);
    }
    return builder->build(accelerated::opencv::ref(image, true));
  }

  // A direct OpenCV call on the two images with the settings' window, levels and criteria.
  Reference openCvFlow(const cv::Mat &previous, const cv::Mat &current, const Points &from,
                       int maxIterations, const Points *guess = nullptr) const {
    Reference reference;
    // With OPTFLOW_USE_INITIAL_FLOW OpenCV reads its start positions from the output vector and
    // overwrites them, so the guess is copied in and the caller's vector stays usable.
    if (guess) reference.to = *guess;
    std::vector<float> errors;
    const int w = parameters.pyrLKWindowSize;
    // The level argument counts from zero, so a pyrLKMaxLevel of 0 means the full-size image
    // alone. COUNT + EPS ends the search at whichever limit is reached first.
    cv::calcOpticalFlowPyrLK(previous, current, from, reference.to, reference.found, errors,
                             cv::Size(w, w), parameters.pyrLKMaxLevel,
                             cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                              maxIterations, parameters.pyrLKEpsilon),
                             guess ? cv::OPTFLOW_USE_INITIAL_FLOW : 0,
                             parameters.pyrLKMinEigThreshold);
    return reference;
  }

  // Statuses the reference implies: outside the target image first, then OpenCV's verdict.
  static std::vector<Status> expectedStatuses(const Reference &reference, const cv::Mat &target) {
    std::vector<Status> statuses;
    for (std::size_t i = 0; i < reference.to.size(); ++i) {
      const cv::Point2f &p = reference.to[i];
      // The range is half open: in a 320-pixel wide image x = 319.5 is inside while 320 and -0.1
      // are outside.
      const bool inside = p.x >= 0 && p.x < target.cols && p.y >= 0 && p.y < target.rows;
      statuses.push_back(!inside              ? Status::OUT_OF_IMAGE
                         : reference.found[i] ? Status::OK
                                              : Status::FLOW_FAILED);
    }
    return statuses;
  }

  static void expectMatches(const Points &to, const std::vector<Status> &status,
                            const Reference &reference, const cv::Mat &target) {
    // A size mismatch leaves this helper before the loop can index past the end of the reference;
    // the calling test itself goes on.
    ASSERT_EQ(to.size(), reference.to.size());
    EXPECT_EQ(status, expectedStatuses(reference, target));
    // Failed and out-of-image points are compared as well, so the flow has to leave the same
    // coordinates there as OpenCV does.
    for (std::size_t i = 0; i < to.size(); ++i) {
      EXPECT_NEAR(to[i].x, reference.to[i].x, FLOW_TOLERANCE) << i;
      EXPECT_NEAR(to[i].y, reference.to[i].y, FLOW_TOLERANCE) << i;
    }
  }

  testsupport::HostContext host;
  TrackerParameters parameters;
  // Declared after the host context and the settings it is created from, so it is destroyed before
  // them.
  std::unique_ptr<tracker::PyramidBuilder> builder;
  const cv::Mat previous = testsupport::texturedImage(320, 240, 7);
};

TEST_F(OpticalFlowTest, RecoversAKnownSubPixelShift) {
  const cv::Mat current = shifted(previous, 2.3, -1.6);
  // The points keep at least 40 pixels from the borders, so the reflected border of the shifted
  // image has little influence.
  const Points from = grid(40, 40, 20, 12, 8);
  auto flow = makeFlow();
  Points to;
  std::vector<Status> status;
  // An iteration count of -1 leaves the limit to the pyrLKMaxIter setting.
  flow->compute(*pyramidOf(previous), *pyramidOf(current), from, to, status, false, -1);
  ASSERT_EQ(to.size(), from.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    EXPECT_EQ(status[i], Status::OK) << i;
    EXPECT_NEAR(to[i].x - from[i].x, 2.3, 0.1) << i;
    EXPECT_NEAR(to[i].y - from[i].y, -1.6, 0.1) << i;
  }
}

TEST_F(OpticalFlowTest, MatchesDirectOpenCvIncludingOutOfImage) {
  // A shift to the left and up moves points near those edges out of the image.
  const cv::Mat current = shifted(previous, -3.4, -2.7);
  // The first column starts at x = 1.5 and the first row at y = 1.5, so the shift takes them to
  // about -1.9 and -1.2, outside the image. The grid has 154 points.
  Points from = grid(1.5f, 1.5f, 23.7f, 14, 11);
  for (float x : {0.5f, 1.f, 2.f, 318.f, 319.5f}) from.emplace_back(x, 120.f);
  // A point in a flat patch of the source image, which OpenCV cannot track.
  cv::Mat withFlat = previous.clone();
  // The point added below is the centre of this block, 30 pixels from its sides. Without gradients
  // around it the smaller eigenvalue is zero, which is under OpenCV's threshold.
  withFlat(cv::Rect(200, 150, 60, 60)).setTo(cv::Scalar::all(90));
  from.emplace_back(230.f, 180.f);

  auto flow = makeFlow();
  Points to;
  std::vector<Status> status;
  flow->compute(*pyramidOf(withFlat), *pyramidOf(current), from, to, status, false, -1);
  const Reference reference = openCvFlow(withFlat, current, from, parameters.pyrLKMaxIter);
  expectMatches(to, status, reference, current);

  // The data must reach every rule, including a found point outside the image.
  int foundOutside = 0;
  // Points that OpenCV reports as found but that landed outside show that the position is judged
  // before OpenCV's verdict.
  for (std::size_t i = 0; i < from.size(); ++i)
    foundOutside += reference.found[i] && status[i] == Status::OUT_OF_IMAGE;
  EXPECT_GT(foundOutside, 0);
  EXPECT_GT(std::count(status.begin(), status.end(), Status::FLOW_FAILED), 0);
  EXPECT_GT(std::count(status.begin(), status.end(), Status::OK), 100);
}

TEST_F(OpticalFlowTest, InitialGuessesAndIterationLimits) {
  // One level, so that a single iteration visibly stops short.
  parameters.pyrLKMaxLevel = 0;
  const cv::Mat current = shifted(previous, 6.2, 4.1);
  const Points from = grid(30, 30, 40, 7, 5);
  Points guess;
  // Leaves a remainder of (0.2, 0.1) pixels of the true shift (6.2, 4.1), which the search can
  // cover on one level.
  for (const cv::Point2f &p : from) guess.emplace_back(p.x + 6, p.y + 4);
  auto flow = makeFlow();
  // Built after pyrLKMaxLevel was lowered, and shared by all the calls below.
  auto previousPyramid = pyramidOf(previous);
  auto currentPyramid = pyramidOf(current);
  std::vector<Status> status;

  Points to = guess;
  flow->compute(*previousPyramid, *currentPyramid, from, to, status, true, -1);
  // The reference gets 20 iterations as a literal while the call with -1 follows pyrLKMaxIter, so
  // the two sides agree on the limit as long as that setting defaults to 20.
  expectMatches(to, status, openCvFlow(previous, current, from, 20, &guess), current);

  // Without the flag the entry contents do not matter.
  to = Points(from.size(), cv::Point2f(1000, -1000));
  // A count of 0 is expected to act like -1 and not to stop the search at once.
  flow->compute(*previousPyramid, *currentPyramid, from, to, status, false, 0);
  expectMatches(to, status, openCvFlow(previous, current, from, 20), current);

  Points roughGuess;
  // Starts (1.2, 1.1) pixels short, too far for one iteration to settle.
  for (const cv::Point2f &p : from) roughGuess.emplace_back(p.x + 5, p.y + 3);
  to = roughGuess;
  flow->compute(*previousPyramid, *currentPyramid, from, to, status, true, 1);
  expectMatches(to, status, openCvFlow(previous, current, from, 1, &roughGuess), current);
  // The infinity norm is the largest coordinate difference over all points. It proves that the
  // limit of 1 matters for this data, so the match above could not have come from a full search.
  EXPECT_GT(cv::norm(to, openCvFlow(previous, current, from, 20, &roughGuess).to, cv::NORM_INF),
            0.1);

  to = guess;
  Points shortGuess(3);
  // Three guesses for 35 points: OpenCV's own size check fails, and its exception must reach the
  // caller.
  EXPECT_THROW(flow->compute(*previousPyramid, *currentPyramid, from, shortGuess, status, true, -1),
               cv::Exception);
}

TEST_F(OpticalFlowTest, OwnIterationCountUsesSettingsOfCreationTime) {
  const cv::Mat current = shifted(previous, 1.2, 0.4);
  // These points stay well inside the image after the shift; otherwise OUT_OF_IMAGE would take the
  // place of the expected FLOW_FAILED.
  const Points from = grid(50, 50, 30, 6, 4);
  auto flow = makeFlow();
  auto previousPyramid = pyramidOf(previous);
  auto currentPyramid = pyramidOf(current);
  Points to;
  std::vector<Status> status;

  // A threshold that rejects every point, set after creation: calls without an iteration
  // count read the shared settings, calls with one the copy made at creation.
  parameters.pyrLKMinEigThreshold = 1.0;
  flow->compute(*previousPyramid, *currentPyramid, from, to, status, false, -1);
  EXPECT_EQ(status, std::vector<Status>(from.size(), Status::FLOW_FAILED));
  flow->compute(*previousPyramid, *currentPyramid, from, to, status, false, 20);
  EXPECT_EQ(status, std::vector<Status>(from.size(), Status::OK));
}

TEST_F(OpticalFlowTest, EmptyAndMissingInputs) {
  auto flow = makeFlow();
  auto pyramid = pyramidOf(previous);
  // Both outputs enter with old content to show that an empty point list clears them. The surplus
  // guess is no error here, although the initial-flow flag is set.
  Points to = {{1, 2}};
  std::vector<Status> status = {Status::OK};
  flow->compute(*pyramid, *pyramid, {}, to, status, true, -1);
  EXPECT_TRUE(to.empty());
  EXPECT_TRUE(status.empty());

  // A pyramid without any level. Its image getters throw the same exception type that the test
  // expects for the empty OpenCV list, so the result does not depend on which access comes first.
  struct EmptyPyramid : tracker::ImagePyramid {
    const std::vector<cv::Mat> &getOpenCvPyramid() const override { return levels; }
    accelerated::Image &getLevel(int) const override { throw std::out_of_range("no images"); }
    accelerated::Image &getGradient(int) const override { throw std::out_of_range("no images"); }
    std::vector<cv::Mat> levels;
  } empty;
  EXPECT_THROW(flow->compute(*pyramid, empty, {{5, 5}}, to, status, false, -1), std::out_of_range);
}

TEST_F(OpticalFlowTest, HostFactoryAlwaysGivesTheOpenCvFlow) {
  const cv::Mat current = shifted(previous, 2.3, -1.6);
  const Points from = grid(60, 50, 40, 5, 4);
  const Reference expected = openCvFlow(previous, current, from, parameters.pyrLKMaxIter);
  for (const bool useGpu : {false, true}) {
    for (const bool useGpuPyramid : {false, true}) {
      SCOPED_TRACE(testing::Message() << "pyrLKUseGpu " << useGpu << ", pyrLKUseGpuPyramid "
                                      << useGpuPyramid);
      parameters.pyrLKUseGpu = useGpu;
      parameters.pyrLKUseGpuPyramid = useGpuPyramid;
      // Without this the builder made for the first combination would be reused and
      // pyrLKUseGpuPyramid would have no effect on the later ones.
      builder.reset();
      Points to;
      std::vector<Status> status;
      makeFlow()->compute(*pyramidOf(previous), *pyramidOf(current), from, to, status, false, -1);
      expectMatches(to, status, expected, current);
    }
  }
}

TEST_F(OpticalFlowTest, GpuFactoryWithPyrLKUseGpuStops) {
  testsupport::GpuContext gpu;
  parameters.pyrLKUseGpu = true;
  // Runs the death test in a freshly started process and not in a bare fork, which matters when
  // other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      tracker::OpticalFlow::create(*gpu.processor, gpu.imageFactory, gpu.operationsFactory,
                                   parameters),
      "Quilvane ERROR: no GPU support");
  // Settings it cannot run with are refused first, naming the key.
  parameters.pyrLKMaxIter = 0;
  // pyrLKUseGpu is still set, so an exception in place of the process ending shows that the
  // settings are checked before GPU support. EXPECT_THROW sees just the type, so the inner handler
  // checks the text and rethrows.
  EXPECT_THROW(
      {
        try {
          tracker::OpticalFlow::create(*gpu.processor, gpu.imageFactory, gpu.operationsFactory,
                                       parameters);
        } catch (const std::invalid_argument &error) {
          EXPECT_NE(std::string(error.what()).find("pyrLKMaxIter: 0"), std::string::npos);
          throw;
        }
      },
      std::invalid_argument);
  // A GPU pyramid alone feeds the OpenCV flow.
  parameters.pyrLKUseGpu = false;
  // pyrLKMaxIter is still 0 here, so creating the OpenCV flow is expected to accept a value that
  // the GPU path refuses.
  parameters.pyrLKUseGpuPyramid = true;
  EXPECT_NE(tracker::OpticalFlow::create(*gpu.processor, gpu.imageFactory, gpu.operationsFactory,
                                         parameters),
            nullptr);
}

}  // namespace
