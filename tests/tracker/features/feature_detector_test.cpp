/*
 * Checks the corner detectors on host memory, mostly by comparing their points with references
 * rebuilt from OpenCV calls and plainly written rules. The fixture owns the host context and the
 * parameters, and detectors are created by name from both. The GPU-GFTT path is covered in pieces
 * (corner response, cell maxima, distance selection) and as a whole, while FAST and GFTT are
 * compared with OpenCV run under a mask around the existing points. Points are compared exactly
 * and in order, so candidate order matters as much as position. Some tests change maxTracks after
 * creating a detector and expect the next call to obey it.
 */
#include "tracker/features/feature_detector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include "commandline/parameters.hpp"
#include "tracker/features/gpu_gftt_detector.hpp"
#include "tracker/features/opencv_detectors.hpp"
#include "../tracker_test_support.hpp"

namespace {

using Points = std::vector<cv::Point2f>;
using testsupport::FakeTrackerImage;

// The thinning rule written out plainly: a point survives when no existing point and no
// earlier survivor lies closer than minDistance; at most maxTracks survive.
Points referenceThinning(const Points &points, const Points &existing, int minDistance,
                         int maxTracks) {
  // Comparing squares leaves the limit itself outside: for a minDistance of 10, a gap of 9.99
  // gives about 99.8 < 100 and is rejected, while a gap of 10 gives 100 and is kept.
  const float d2 = float(minDistance * minDistance);
  const auto close = [d2](const cv::Point2f &a, const cv::Point2f &b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy < d2;
  };
  Points kept;
  for (const cv::Point2f &p : points) {
    if (int(kept.size()) >= maxTracks) break;
    // The sign has to be tested on minDistance itself, since squaring would turn -4 into a
    // distance of 4.
    if (minDistance > 0) {
      if (std::any_of(existing.begin(), existing.end(), [&](auto &e) { return close(e, p); }))
        continue;
      if (std::any_of(kept.begin(), kept.end(), [&](auto &q) { return close(q, p); })) continue;
    }
    kept.push_back(p);
  }
  return kept;
}

// The mask rule written out per pixel: cleared when inside the half-open square of some
// existing point strictly inside the frame, never on the last row or column.
cv::Mat referenceMask(int width, int height, const Points &existing, int r) {
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar::all(1));
  for (const cv::Point2f &p : existing) {
    // A point on row or column 0, or outside the frame, clears nothing even where its square would
    // reach into the frame.
    if (!(p.x > 0 && p.x < width && p.y > 0 && p.y < height)) continue;
    const int ix = int(p.x), iy = int(p.y);
    for (int y = 0; y < height - 1; ++y)
      for (int x = 0; x < width - 1; ++x)
        if (x >= ix - r && x < ix + r && y >= iy - r && y < iy + r) mask.at<uchar>(y, x) = 0;
  }
  return mask;
}

// Floats are compared exactly, without a tolerance. The size check is an ASSERT, which returns
// from this helper before the loop could read past the shorter vector, but the calling test goes
// on.
void expectSamePoints(const Points &actual, const Points &expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].x, expected[i].x) << "point " << i;
    EXPECT_EQ(actual[i].y, expected[i].y) << "point " << i;
  }
}

// Holds what detectors are created from. A detector made in a test body is destroyed before these
// members, so references it holds to them stay valid.
class FeatureDetectorTest : public ::testing::Test {
 protected:
  // OpenCV's worker threads make forked death tests unsafe.
  FeatureDetectorTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Stores the name in the shared parameters first, where it stays set for the rest of the test.
  // An unknown name ends the process here, which is why the tests for it are death tests.
  std::unique_ptr<tracker::FeatureDetector> makeDetector(const std::string &name, int width,
                                                         int height) {
    parameters.featureDetector = name;
    return tracker::FeatureDetector::create(width, height, *host.processor, *host.imageFactory,
                                            *host.operationsFactory, parameters);
  }

  testsupport::HostContext host;
  TrackerParameters parameters;
};

TEST_F(FeatureDetectorTest, NamesSelectHostDetectors) {
  for (const char *name : {"GPU-GFTT", "FAST", "GFTT"}) {
    auto detector = makeDetector(name, 64, 48);
    ASSERT_NE(detector, nullptr) << name;
    EXPECT_FALSE(detector->isAsync()) << name;
  }
}

TEST_F(FeatureDetectorTest, UnknownNameStopsTheProcess) {
  // Case counts, so the lower-case name is refused. In the long case the 25 characters of message
  // text and 230 of the name's 400 make 255, what a 256-byte buffer holds besides its terminator.
  EXPECT_DEATH(makeDetector("gftt", 64, 48), "Quilvane ERROR: invalid feature detector gftt\n");
  // An overlong name is cut, not overrun.
  EXPECT_DEATH(makeDetector(std::string(400, 'x'), 64, 48), "invalid feature detector x{230}\n");
}

TEST_F(FeatureDetectorTest, GpuImageFactoryStopsTheProcess) {
  testsupport::GpuContext gpu;
  EXPECT_DEATH(tracker::FeatureDetector::create(64, 48, *gpu.processor, gpu.imageFactory,
                                                gpu.operationsFactory, parameters),
               "Quilvane ERROR: no GPU support");
}

// Settings the detectors would fail every frame with are refused with their key and value.
TEST(FeatureDetectorValidation, RejectsBlockAndWindowSizesBelowOne) {
  TrackerParameters parameters;
  tracker::validateDetectionSettings(parameters);
  // A null named marks settings that must be accepted. A window size of 0 is refused with 20
  // iterations but accepted with none.
  const struct {
    int blockSize, windowSize, maxIterations;
    const char *named;
  } rows[] = {{0, 10, 20, "gfttBlockSize: 0"},
              {-3, 10, 20, "gfttBlockSize: -3"},
              {3, 0, 20, "subPixWindowSize: 0"},
              {3, 0, 0, nullptr},
              {1, 1, 1, nullptr}};
  for (const auto &row : rows) {
    parameters.gfttBlockSize = row.blockSize;
    parameters.subPixWindowSize = row.windowSize;
    parameters.subPixMaxIter = row.maxIterations;
    try {
      tracker::validateDetectionSettings(parameters);
      EXPECT_EQ(row.named, nullptr) << "accepted";
    } catch (const std::invalid_argument &error) {
      // Guards the next line, since searching for a null string is undefined; it also reports an
      // exception thrown for a row that should pass.
      ASSERT_NE(row.named, nullptr) << error.what();
      EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << error.what();
    }
  }
  parameters.featureDetector = "ORB";
  EXPECT_THROW(tracker::validateDetectionSettings(parameters), std::invalid_argument);
}

TEST(FeatureDetectorValidation, RejectsUnknownNamesWithKeyAndValue) {
  TrackerParameters parameters;
  for (const char *name : {"GPU-GFTT", "FAST", "GFTT"}) {
    parameters.featureDetector = name;
    EXPECT_NO_THROW(tracker::validateFeatureDetector(parameters)) << name;
  }
  for (const char *name : {"gpu-gftt", "Fast", "", "ORB", "GFTT "}) {
    parameters.featureDetector = name;
    try {
      tracker::validateFeatureDetector(parameters);
      ADD_FAILURE() << "accepted '" << name << "'";
    } catch (const std::invalid_argument &error) {
      // rfind with position 0 can match only at the start, so this is a prefix test. The " ("
      // after the name makes the trailing space of "GFTT " part of the check.
      EXPECT_EQ(std::string(error.what())
                    .rfind(std::string("invalid value for featureDetector: ") + name + " (", 0),
                0u)
          << error.what();
    }
  }
}

TEST_F(FeatureDetectorTest, SelectByMinDistanceWorkedNumbers) {
  auto detector = makeDetector("GPU-GFTT", 64, 48);

  // Exactly the minimum distance is kept; 0.01 px closer is not.
  Points points = {{0, 0}, {10, 0}, {5, 0}, {0, 9.99f}, {20, 0}};
  detector->selectByMinDistance(points, {}, 10);
  expectSamePoints(points, {{0, 0}, {10, 0}, {20, 0}});

  points = {{110, 100}, {100, 90.01f}, {100, 90}};
  // The middle point is 9.99 from the existing (100, 100) and is dropped. The last lies 0.01 from
  // that dropped point yet stays, because only kept and existing points block others.
  detector->selectByMinDistance(points, {{100, 100}}, 10);
  expectSamePoints(points, {{110, 100}, {100, 90}});

  // Existing points do not count towards maxTracks.
  parameters.maxTracks = 2;
  points = {{0, 0}, {50, 0}, {100, 0}, {150, 0}};
  // Three existing points against a limit of 2: counting them would leave room for nothing. They
  // are 200 pixels away, so distance plays no part.
  detector->selectByMinDistance(points, {{0, 200}, {50, 200}, {100, 200}}, 10);
  expectSamePoints(points, {{0, 0}, {50, 0}});

  // Without a minimum distance only the count is cut.
  parameters.maxTracks = 3;
  for (int minDistance : {0, -4}) {
    points = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
    detector->selectByMinDistance(points, {{1, 1}}, minDistance);
    expectSamePoints(points, {{1, 1}, {1, 1}, {1, 1}});
  }

  points.clear();
  detector->selectByMinDistance(points, {{1, 1}}, 10);
  EXPECT_TRUE(points.empty());
}

TEST(CellMaxima, CellSizeFollowsMinDistance) {
  TrackerParameters parameters;
  // The factors are the steps of the GPU reduction; their product is the cell size.
  const std::vector<int> factors32 = {4, 4, 2}, factors16 = {4, 4}, factors8 = {4, 2};
  // The cell is the largest of 32, 16 and 8 that does not exceed the minimum distance, with 8 as
  // the floor: 31.9 gives 16, 15.9 gives 8 and 1.0 still gives 8.
  const std::tuple<double, int, std::vector<int>> cases[] = {
      {50.0, 32, factors32}, {32.0, 32, factors32}, {31.9, 16, factors16}, {16.0, 16, factors16},
      {15.9, 8, factors8},   {15.5, 8, factors8},   {1.0, 8, factors8}};
  for (const auto &c : cases) {
    parameters.gfttMinDistance = std::get<0>(c);
    const tracker::CellMaxima cells(parameters);
    EXPECT_EQ(cells.getCellSize(), std::get<1>(c)) << std::get<0>(c);
    EXPECT_EQ(cells.getCellFactors(), std::get<2>(c)) << std::get<0>(c);
  }
}

TEST(CellMaxima, FirstStrictMaximumOfWholeCellsAboveThreshold) {
  TrackerParameters parameters;
  parameters.gfttMinDistance = 10.0;  // 8-pixel cells
  // find scales responses by 16 before comparing them with gfttMinResponse, so this is the limit
  // in unscaled units. Dividing by a power of two is exact, which the case exactly at the limit
  // relies on.
  const float threshold = parameters.gfttMinResponse / 16;
  cv::Mat response(20, 27, CV_32FC1, cv::Scalar::all(0));  // 3 x 2 whole cells
  // Cell (0, 0): three equal maxima; the upper row, then the left one wins.
  response.at<float>(2, 6) = 0.5f;
  // Indices are row, then column. This maximum is further left than the expected one at (2, 2) but
  // two rows lower, so a column-by-column scan would wrongly choose it.
  response.at<float>(4, 1) = 0.5f;
  response.at<float>(2, 2) = 0.5f;
  // Cell (1, 0): exactly at the threshold: nothing. Cell (2, 0): just above it.
  response.at<float>(3, 10) = threshold;
  response.at<float>(3, 20) = std::nextafter(threshold, 1.f);
  // Cell (0, 1): a weaker point; strong points in the partial column and row are never seen.
  response.at<float>(12, 3) = 0.25f;
  response.at<float>(5, 25) = 9.f;
  response.at<float>(17, 4) = 9.f;

  // The entry put in here must be gone afterwards: find replaces the contents and does not append.
  std::vector<tracker::CornerCandidate> candidates = {{1, 2, 3}};
  tracker::CellMaxima(parameters).find(response, candidates);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].x, 2);
  EXPECT_EQ(candidates[0].y, 2);
  EXPECT_EQ(candidates[0].response, 8.f);
  EXPECT_EQ(candidates[1].x, 20);
  EXPECT_EQ(candidates[1].y, 3);
  EXPECT_EQ(candidates[2].x, 3);
  EXPECT_EQ(candidates[2].y, 12);

  cv::Mat tooSmall(7, 100, CV_32FC1, cv::Scalar::all(1));
  tracker::CellMaxima(parameters).find(tooSmall, candidates);
  EXPECT_TRUE(candidates.empty());
}

// OpenCV's minimum eigenvalue to float rounding (of the larger eigenvalue), over the whole
// frame or inside regions with zero elsewhere.
TEST_F(FeatureDetectorTest, CornerResponseIsMinimumEigenvalue) {
  const cv::Mat image = testsupport::texturedImage(101, 67, 3);
  for (int blockSize : {3, 5}) {
    parameters.gfttBlockSize = blockSize;
    tracker::CpuCornerResponse stage(parameters);
    cv::Mat expected, eigen;
    cv::cornerMinEigenVal(image, expected, blockSize, 3, cv::BORDER_REFLECT_101);
    cv::cornerEigenValsAndVecs(image, eigen, blockSize, 3, cv::BORDER_REFLECT_101);
    double largest = 0.0;
    // Reshaping the six-channel result to one row per pixel makes column 0 the first eigenvalue.
    // The smaller eigenvalue comes from subtracting terms about as large as the larger one, so the
    // error is measured against that.
    cv::minMaxLoc(eigen.reshape(1, image.rows * image.cols).col(0), nullptr, &largest);
    EXPECT_LE(cv::norm(stage.compute(image), expected, cv::NORM_INF), 1e-6 * largest);

    const std::vector<cv::Rect> regions = {{8, 8, 16, 8}, {90, 50, 11, 17}};
    cv::Mat inRegions(image.size(), CV_32F, cv::Scalar::all(0));
    for (const cv::Rect &region : regions) expected(region).copyTo(inRegions(region));
    // The same stage has just computed the whole frame, so values left over from that call outside
    // the regions would show up here.
    EXPECT_LE(cv::norm(stage.compute(image, regions), inRegions, cv::NORM_INF), 1e-6 * largest);
  }
}

// The default detector against an independent construction: OpenCV's response, the first
// maximum of each whole cell, a stable strongest-first order and the thinning rule.
TEST_F(FeatureDetectorTest, DefaultDetectorMatchesReference) {
  const cv::Mat image = testsupport::texturedImage(203, 157, 11);
  parameters.gfttMinDistance = 10.0;  // 8-pixel cells
  auto detector = makeDetector("GPU-GFTT", image.cols, image.rows);
  FakeTrackerImage frame(image);

  cv::Mat response;
  cv::cornerMinEigenVal(image, response, parameters.gfttBlockSize, 3);
  struct Candidate {
    cv::Point2f point;
    float response;
  };
  std::vector<Candidate> cells;
  for (int y = 0; y + 8 <= image.rows; y += 8) {
    for (int x = 0; x + 8 <= image.cols; x += 8) {
      double maxValue;
      cv::Point maxAt;
      cv::minMaxLoc(response(cv::Rect(x, y, 8, 8)), nullptr, &maxValue, nullptr, &maxAt);
      const float scaled = 16.f * float(maxValue);
      if (scaled > parameters.gfttMinResponse)
        cells.push_back({cv::Point2f(float(x + maxAt.x), float(y + maxAt.y)), scaled});
    }
  }
  // Ties keep the row-by-row order in which the cells were collected, and the detector must do the
  // same.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const Candidate &a, const Candidate &b) { return a.response > b.response; });
  Points ordered;
  for (const Candidate &c : cells) ordered.push_back(c.point);
  ASSERT_GT(ordered.size(), 250u);

  // Minimum distance 0: every candidate, beyond maxTracks.
  Points out = {{-1, -1}};
  detector->detect(frame, out, {{50, 50}}, 0);
  expectSamePoints(out, ordered);

  // The point left of the frame still counts: with a distance of 12 it blocks (3, 3), 8 pixels
  // away. Distance selection, unlike the mask, has no frame check.
  const Points existing = {{40.5f, 30.5f}, {120, 90}, {-5, 3}};
  for (int maxTracks : {200, 30}) {
    parameters.maxTracks = maxTracks;
    detector->detect(frame, out, existing, 12);
    expectSamePoints(out, referenceThinning(ordered, existing, 12, maxTracks));
  }
  EXPECT_EQ(out.size(), 30u);

  Points asyncOut;
  detector->detectAsync(frame.getImage(), asyncOut, existing, 12).wait();
  expectSamePoints(asyncOut, out);

  // Dense tracks leave most cells out of the search; the selection is the same.
  Points dense;
  // Tracks stand 23 x 19 pixels apart, so a gap's centre is about 14.9 pixels from its nearest
  // tracks, beyond the distance of 12. That leaves room for new corners, which the last check
  // needs.
  for (float y = 5.f; y < image.rows; y += 19.f)
    for (float x = 3.f; x < image.cols; x += 23.f) dense.emplace_back(x, y);
  parameters.maxTracks = 200;
  detector->detect(frame, out, dense, 12);
  expectSamePoints(out, referenceThinning(ordered, dense, 12, 200));
  EXPECT_FALSE(out.empty());
}

TEST(CellMaxima, LeavesOutOnlyCellsWhollyWithinTheDistanceOfOnePoint) {
  TrackerParameters parameters;
  parameters.gfttMinDistance = 10.0;  // 8-pixel cells
  const tracker::CellMaxima cells(parameters);
  std::vector<std::uint8_t> searched;
  // Cell (1, 1) spans pixels 8 to 15; its farthest pixels lie 4 pixels from (12, 12) along each
  // axis, at a squared distance of 32.
  EXPECT_TRUE(cells.markSearchedCells(cv::Size(27, 20), {{12.f, 12.f}}, 6, searched));
  ASSERT_EQ(searched.size(), 6u);
  // Flags run row by row over 3 x 2 cells, so the cleared index 4 is cell (1, 1). It is left out
  // because 32 is below 6 x 6 = 36.
  EXPECT_EQ(searched, std::vector<std::uint8_t>({1, 1, 1, 1, 0, 1}));
  std::vector<cv::Rect> regions;
  cells.searchedRegions(cv::Size(27, 20), searched, regions);
  // Neighbouring searched cells in a row join into one rectangle: the first row is 24 pixels wide,
  // the second is split by the cleared cell.
  EXPECT_EQ(regions, std::vector<cv::Rect>({{0, 0, 24, 8}, {0, 8, 8, 8}, {16, 8, 8, 8}}));

  // With a distance of 5 the farthest pixels are out of reach (32 > 25), so no cell is left out
  // and the call returns false.
  EXPECT_FALSE(cells.markSearchedCells(cv::Size(27, 20), {{12.f, 12.f}}, 5, searched));
  EXPECT_FALSE(cells.markSearchedCells(cv::Size(27, 20), {{12.f, 12.f}}, 0, searched));
  // The flags are filled even when the result is false, so the 0 from the first call has gone.
  EXPECT_EQ(searched, std::vector<std::uint8_t>(6, 1));
}

TEST_F(FeatureDetectorTest, DefaultDetectorKeepsCellOrderForEqualResponses) {
  // One corner pattern per 32-pixel cell, the same in every cell but two stronger ones; enough
  // equal candidates that an unstable sort would mix them up.
  const int cells = 40;
  // Both strong cells look the same, so between themselves they too follow cell order: 7 before
  // 23, although listed the other way round.
  const std::vector<int> strong = {23, 7};
  cv::Mat image(32, 32 * cells, CV_8UC1, cv::Scalar::all(0));
  for (int cell = 0; cell < cells; ++cell) {
    const bool isStrong = std::count(strong.begin(), strong.end(), cell) > 0;
    cv::rectangle(image, cv::Rect(32 * cell + 10, 10, 12, 12),
                  cv::Scalar::all(isStrong ? 250 : 120), cv::FILLED);
  }
  auto detector = makeDetector("GPU-GFTT", image.cols, image.rows);
  FakeTrackerImage frame(image);
  Points out;
  // Distance 0 switches off both thinning and the maxTracks limit, so each of the 40 cells can
  // report its point.
  detector->detect(frame, out, {}, 0);
  ASSERT_EQ(out.size(), std::size_t(cells));
  std::vector<int> cellOrder;
  for (const cv::Point2f &p : out) cellOrder.push_back(int(p.x) / 32);
  std::vector<int> expected = {7, 23};
  for (int cell = 0; cell < cells; ++cell)
    if (cell != 7 && cell != 23) expected.push_back(cell);
  EXPECT_EQ(cellOrder, expected);
}

TEST_F(FeatureDetectorTest, DefaultDetectorFindsNothingInFlatOrSaturatedFrames) {
  for (int value : {0, 128, 255}) {
    const cv::Mat image(64, 96, CV_8UC1, cv::Scalar::all(value));
    auto detector = makeDetector("GPU-GFTT", image.cols, image.rows);
    FakeTrackerImage frame(image);
    Points out = {{1, 1}};
    detector->detect(frame, out, {}, 0);
    EXPECT_TRUE(out.empty()) << value;
  }
}

TEST_F(FeatureDetectorTest, DefaultDetectorDrawsItsResponse) {
  const cv::Mat image = testsupport::texturedImage(64, 40, 5);
  auto detector = makeDetector("GPU-GFTT", image.cols, image.rows);

  cv::Mat before;
  detector->visualize(before);
  ASSERT_EQ(before.type(), CV_8UC4);
  ASSERT_EQ(before.size(), image.size());
  EXPECT_EQ(cv::countNonZero(before.reshape(1)), 0);

  FakeTrackerImage frame(image);
  Points out;
  detector->detect(frame, out, {}, 0);
  cv::Mat response, gray, expected;
  cv::cornerMinEigenVal(image, response, 3, 3);
  // Scaling by 4096 saturates: responses from about 0.062 upwards (255 / 4096) are drawn as 255.
  response.convertTo(gray, CV_8U, 4096.0);
  cv::cvtColor(gray, expected, cv::COLOR_GRAY2RGBA);
  cv::Mat after(image.size(), CV_8UC4, cv::Scalar::all(7));
  const uchar *memory = after.data;
  detector->visualize(after);
  EXPECT_EQ(after.data, memory);
  EXPECT_EQ(cv::norm(after, expected, cv::NORM_INF), 0.0);

  // A target that already has another size is refused, whereas the empty one above was allocated.
  cv::Mat wrongSize(10, 10, CV_8UC4);
  EXPECT_THROW(detector->visualize(wrongSize), std::invalid_argument);
}

TEST(OpenCvDetectorMask, ClearsHalfOpenSquaresInsideTheFrame) {
  // Left uninitialised, because maskAroundPoints has to set every pixel itself; the same mask is
  // then reused, so earlier squares must vanish too.
  cv::Mat mask(120, 160, CV_8UC1);
  tracker::maskAroundPoints(mask, {{100.7f, 50.2f}}, 10);
  // The point truncates to (100, 50), so 20 x 20 = 400 pixels are cleared, and the next check
  // places them at columns 90 to 109 and rows 40 to 59.
  EXPECT_EQ(cv::countNonZero(mask == 0), 400);
  EXPECT_EQ(cv::countNonZero(mask(cv::Range(40, 60), cv::Range(90, 110))), 0);

  // On or beyond the frame's first row or column, or outside it: nothing.
  tracker::maskAroundPoints(mask, {{0, 50}, {50, 0}, {-3, 20}, {160, 20}, {20, 120}}, 10);
  EXPECT_EQ(cv::countNonZero(mask), 160 * 120);

  // Next to the bottom right corner: the last row and column stay set.
  const Points corner = {{158.5f, 118.5f}};
  // The square spans columns 153 to 162 and rows 113 to 122 but is cut at column 158 and row 118,
  // which leaves 6 x 6 cleared pixels.
  tracker::maskAroundPoints(mask, corner, 5);
  EXPECT_EQ(cv::countNonZero(mask.row(119)), 160);
  EXPECT_EQ(cv::countNonZero(mask.col(159)), 120);
  EXPECT_EQ(cv::norm(mask, referenceMask(160, 120, corner, 5), cv::NORM_INF), 0.0);
}

TEST_F(FeatureDetectorTest, FastMatchesOpenCvWithMaskSortAndThinning) {
  const cv::Mat image = testsupport::texturedImage(320, 240, 21, 3);
  parameters.maxTracks = 50;
  parameters.fastThreshold = 8;
  auto detector = makeDetector("FAST", image.cols, image.rows);
  FakeTrackerImage frame(image);
  const Points existing = {{60.5f, 60.5f}, {200, 100}, {0, 30}, {319.5f, 239.5f}};
  const int minDistance = 9;

  std::vector<cv::KeyPoint> keypoints;
  cv::FastFeatureDetector::create(8, true, cv::FastFeatureDetector::TYPE_9_16)
      ->detect(image, keypoints, referenceMask(320, 240, existing, minDistance));
  ASSERT_GT(keypoints.size(), 200u);
  // FAST scores are whole numbers, so ties are common and a stable sort is needed to get one
  // definite order.
  std::stable_sort(
      keypoints.begin(), keypoints.end(),
      [](const cv::KeyPoint &a, const cv::KeyPoint &b) { return a.response > b.response; });
  Points sorted;
  for (const cv::KeyPoint &k : keypoints) sorted.push_back(k.pt);

  Points out;
  detector->detect(frame, out, existing, minDistance);
  // The existing points are not passed on, as the mask alone keeps corners away from them. Its
  // square is not the circle of the distance rule: a corner offset by (-8, -8) is masked although
  // it lies 11.3 pixels away, beyond 9.
  expectSamePoints(out, referenceThinning(sorted, {}, minDistance, 50));
  EXPECT_EQ(out.size(), 50u);
  cv::Mat target;
  EXPECT_DEATH(detector->visualize(target), "Quilvane ERROR: not supported");
}

TEST_F(FeatureDetectorTest, GfttMatchesOpenCvWithMaskAndScaledSpacing) {
  const cv::Mat image = testsupport::texturedImage(640, 360, 8);
  auto detector = makeDetector("GFTT", image.cols, image.rows);
  FakeTrackerImage frame(image);
  const Points existing = {{300.5f, 180.5f}, {50, 60}};

  // minDistance changes only the size of the masked squares here; the spacing between new corners
  // stays the same for 5 and 40.
  for (int minDistance : {5, 40}) {
    std::vector<cv::KeyPoint> keypoints;
    // 360 / 720 x 50: new corners are 25 pixels apart whatever the tracker asks.
    cv::GFTTDetector::create(200, 0.01, 25.0, 3, false, 0.04)
        ->detect(image, keypoints, referenceMask(640, 360, existing, minDistance));
    Points expected;
    cv::KeyPoint::convert(keypoints, expected);
    ASSERT_GT(expected.size(), 50u);

    Points out;
    detector->detect(frame, out, existing, minDistance);
    expectSamePoints(out, expected);

    Points asyncOut;
    detector->detectAsync(frame.getImage(), asyncOut, existing, minDistance).wait();
    expectSamePoints(asyncOut, expected);
  }
  cv::Mat target;
  EXPECT_DEATH(detector->visualize(target), "Quilvane ERROR: not supported");
}

}  // namespace
