/*
 * Checks the pictures drawn by the named visualizations and the rules for feeding them. The
 * fixture creates each one through api::createVisualization on a FakeEngine, which supplies the
 * renderer and the covariance pictures. A typical test makes a visualization, updates it with an
 * output from outputWith, draws into a bitmap and reads single pixels; the covariance types skip
 * the update and draw from the engine's matrix. The fake engine creates its renderer at the first
 * request and keeps it, so tests can see when it was asked for and inspect it after drawing.
 */
#include "api/visualizations.hpp"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "api/internal/debug_parameters.hpp"
#include "api/internal/output.hpp"
#include "image-arrays/cpu/image.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "views/covariance_image.hpp"
#include "views/debug_view_renderer.hpp"
#include "views/records/frame_visualization_data.hpp"

namespace {

using DataType = accelerated::ImageTypeSpec::DataType;

// The engine as the visualisations see it: a renderer made on demand and covariance pictures of
// a fixed matrix. Everything else is not theirs to call.
class FakeEngine : public api::InternalAPI {
 public:
  // The first call creates the renderer and later calls return the same one, so a test and the
  // visualization work on shared renderer state. The counter rises with every call, not only when
  // a renderer is created.
  views::DebugViewRenderer &getViewRenderer() override {
    ++rendererRequests;
    if (!renderer) renderer = views::DebugViewRenderer::create(320, 200, nullptr, &parameters);
    return *renderer;
  }
  void visualizeKfCorrelation(cv::Mat &out) override {
    // The flag is the only difference between the two covariance pictures: true for correlations,
    // false for magnitudes. Both cover the whole matrix.
    views::drawCovarianceImage(out, covariance, int(covariance.rows()), true);
  }
  void visualizeCovarianceMagnitudes(cv::Mat &out) override {
    views::drawCovarianceImage(out, covariance, int(covariance.rows()), false);
  }

  // Every override from here to recordJson throws through unused(), so a visualization that
  // reaches for another part of the engine fails its test at once.
  void setOutputCallback(
      const std::function<void(std::shared_ptr<const quilvane::VioOutput>)> &) override {
    unused();
  }
  void addAcc(double, const quilvane::Vector3d &) override { unused(); }
  void addGyro(double, const quilvane::Vector3d &) override { unused(); }
  void addGnss(double, const quilvane::WgsCoordinates &, const quilvane::Matrix3d &) override {
    unused();
  }
  void addFrameMonoData(double, int, int, const std::uint8_t *, quilvane::ColorFormat,
                        int) override {
    unused();
  }
  void addFrameMonoFeatures(double, int, int, const quilvane::MonocularFeature *, std::size_t,
                            int) override {
    unused();
  }
  void addFrameStereoData(double, int, int, const std::uint8_t *, const std::uint8_t *,
                          quilvane::ColorFormat, int) override {
    unused();
  }
  void addFrameMonoFeaturesDepth(double, int, int, const quilvane::MonocularFeature *, std::size_t,
                                 const std::uint8_t *, double, quilvane::ColorFormat,
                                 int) override {
    unused();
  }
  void addFrameRgbd(double, int, int, const std::uint8_t *, const std::uint8_t *,
                    quilvane::ColorFormat, quilvane::ColorFormat, double, int) override {
    unused();
  }
  void addTrigger(double, int) override { unused(); }
  std::shared_ptr<quilvane::Visualization> createVisualization(const std::string &) override {
    unused();
  }
  std::shared_ptr<api::Visualization> createInternalVisualization(const std::string &) override {
    unused();
  }
  void recordFrameImagesWithFocalLength(accelerated::Image *, accelerated::Image *, double, double,
                                        double, double) override {
    unused();
  }
  void recordFrameImages(const quilvane::FrameIntrinsics *, const quilvane::FrameIntrinsics *,
                         accelerated::Image *, accelerated::Image *, double) override {
    unused();
  }
  void addGyroInternal(double, const quilvane::Vector3d &, bool) override { unused(); }
  bool runProcessingStep() override { unused(); }
  void addGnssJson(const std::string &) override { unused(); }
  void addFrameMonoDataWithIntrinsics(double, const quilvane::FrameIntrinsics &, int, int,
                                      const std::uint8_t *, quilvane::ColorFormat, int) override {
    unused();
  }
  void addFrameGroupData(double, int, int, const std::uint8_t *const *, const int *, int,
                         quilvane::ColorFormat, int) override {
    unused();
  }
  void addUnsupportedFrameA(double, int, int, int, quilvane::ColorFormat, int) override {
    unused();
  }
  void addUnsupportedFrameB(double, int, int, int, int, quilvane::ColorFormat, int) override {
    unused();
  }
  void addUnsupportedFrameC(double, const quilvane::FrameIntrinsics &, int, int, int,
                            quilvane::ColorFormat, int) override {
    unused();
  }
  void addFrameGroupUnsupported(double, int, int, const int *, const int *, int,
                                quilvane::ColorFormat, int) override {
    unused();
  }
  void processQueuedWork() override { unused(); }
  void destroyOpenGl() override { unused(); }
  void lockBiases() override { unused(); }
  void conditionOnLastPose() override { unused(); }
  void setPoseHistory(api::PoseHistory, const std::vector<quilvane::Pose> &) override { unused(); }
  void setGnssHistory(api::PoseHistory, const std::vector<api::GnssHistoryEntry> &) override {
    unused();
  }
  bool trajectoryHasData(api::PoseHistory) override { unused(); }
  void setTrajectoryEnabled(api::PoseHistory, bool) override { unused(); }
  bool isTrajectoryEnabled(api::PoseHistory) override { unused(); }
  void connectDebugApi(odometry::DebugAPI &) override { unused(); }
  std::vector<quilvane::Pose> getPoseHistory(int) override { unused(); }
  void addExternalPose(quilvane::Pose) override { unused(); }
  void addExternalCameraPoseB(quilvane::Pose) override { unused(); }
  void addExternalCameraPoseA(quilvane::Pose) override { unused(); }
  void setParameterString(std::string) override { unused(); }
  void setDrawMode(int) override { unused(); }
  void setDrawAuxiliaryView(bool) override { unused(); }
  void recordJsonString(const std::string &) override { unused(); }
  void recordJson(const nlohmann::json &) override { unused(); }

  // Declared before the renderer, which is given a pointer to it: members are destroyed in reverse
  // order, so the parameters outlive the renderer.
  api::InternalAPI::DebugParameters parameters;
  std::unique_ptr<views::DebugViewRenderer> renderer;
  int rendererRequests = 0;
  // Tests may change single elements before drawing. With the identity, an untouched off-diagonal
  // element means no correlation.
  Eigen::MatrixXd covariance = Eigen::MatrixXd::Identity(30, 30);

 private:
  // Being noreturn, it lets overrides with a return type consist of this call alone.
  [[noreturn]] static void unused() { throw std::logic_error("not used by the visualizations"); }
};

// A fake VioOutput of someone else's making.
class ForeignOutput : public quilvane::VioOutput {
 public:
  // Derives from the public interface only, so a cast to the internal output type fails on it.
  quilvane::CameraPose getCameraPose(int) const override { return {}; }
};

// Takes over the frame record, which may be null for visualizations that do not need one, and adds
// a straight track of 20 poses, one second apart, from (0, 0, 0) to (5.7, 1.9, 0).
std::shared_ptr<api::InternalAPI::Output> outputWith(
    std::unique_ptr<views::FrameVisualizationData> record) {
  auto output = std::make_shared<api::InternalAPI::Output>();
  output->frameVisualizationData = std::move(record);
  std::vector<quilvane::Pose> ours;
  for (int i = 0; i < 20; ++i) {
    quilvane::Pose pose;
    pose.time = i;
    pose.position = {0.3 * i, 0.1 * i, 0};
    ours.push_back(pose);
  }
  // Copied before the next line moves the vector away; in the other order back() would read a list
  // that has been moved from.
  output->pose = ours.back();
  output->poseHistories[api::PoseHistory::OUR] = std::move(ours);
  return output;
}

// A uniform RGBA frame picture as the engine's colour copies are.
std::shared_ptr<accelerated::Image> framePicture(int width, int height, std::uint8_t value) {
  std::shared_ptr<accelerated::Image> picture =
      accelerated::cpu::Image::createFactory()->create(width, height, 4, DataType::UFIXED8);
  // ref gives a matrix over the image's own memory, so setTo fills the picture itself. Alpha stays
  // 255 whatever the grey value.
  accelerated::opencv::ref(*picture).setTo(cv::Scalar(value, value, value, 255));
  return picture;
}

// The engine is a member of the fixture, so it outlives the visualizations that a test body
// creates on it.
class VisualizationsTest : public ::testing::Test {
 protected:
  std::shared_ptr<api::Visualization> make(const std::string &name) {
    // The callback stands for switching on the engine's frame records; here it only counts how
    // often that is asked for.
    return api::createVisualization(name, engine, [this] { ++frameRecordsEnabled; });
  }

  FakeEngine engine;
  int frameRecordsEnabled = 0;
};

TEST_F(VisualizationsTest, NamesAreCheckedCaseSensitively) {
  for (const char *name :
       {"VIDEO", "KF_CORRELATION", "POSE", "COVARIANCE_MAGNITUDES", "TRACK_STATISTICS"}) {
    const auto visualization = make(name);
    ASSERT_TRUE(visualization) << name;
    EXPECT_STREQ(visualization->name, name);
  }
  // Of the five visualizations just made, only one asked for frame records.
  EXPECT_EQ(frameRecordsEnabled, 1);

  struct Refused {
    const char *name;
    const char *message;
  };
  // Lower case, an empty name and a trailing space are all unknown names. AR gets a different
  // message: the name is recognized but cannot be served here.
  for (const Refused &r :
       {Refused{"video", "Unsupported visualization type!"},
        Refused{"", "Unsupported visualization type!"},
        Refused{"POSE ", "Unsupported visualization type!"}, Refused{"AR", "no GPU support"}}) {
    try {
      make(r.name);
      FAIL() << r.name;
    } catch (const std::invalid_argument &e) {
      EXPECT_STREQ(e.what(), r.message) << r.name;
    }
  }
  // A refused name must not switch on frame records before it throws, so the count has not moved.
  EXPECT_EQ(frameRecordsEnabled, 1);
}

TEST_F(VisualizationsTest, OperationsATypeDoesNotOfferThrow) {
  EXPECT_THROW(make("POSE")->createDefaultBitmap(), std::logic_error);
  EXPECT_THROW(make("KF_CORRELATION")->update(outputWith(nullptr)), std::logic_error);
  // Even null is refused, because this type takes no outputs at all. VIDEO, in contrast, accepts
  // null as a request to let go of its output.
  EXPECT_THROW(make("COVARIANCE_MAGNITUDES")->update(nullptr), std::logic_error);
  auto image = accelerated::cpu::Image::createFactory()->create(4, 4, 4, DataType::UINT8);
  EXPECT_THROW(make("TRACK_STATISTICS")->drawImage(*image), std::logic_error);
  // An output of another class has no frame record to draw from. std::invalid_argument derives
  // from std::logic_error, so this line asks for the narrower type to tell a bad argument from an
  // operation that is not offered.
  EXPECT_THROW(make("VIDEO")->update(std::make_shared<ForeignOutput>()), std::invalid_argument);
}

TEST_F(VisualizationsTest, VideoDrawsTheLatestFrameIntoItsDefaultBitmap) {
  const auto video = make("VIDEO");
  EXPECT_TRUE(video->ready());
  views::DebugViewRenderer &renderer = engine.getViewRenderer();
  // The record comes from the same renderer that will draw it later.
  auto record = renderer.prepareFrame(framePicture(160, 100, 90));
  views::VisualTrack track;
  track.outcome = 1;
  // A level track at y = 50 from x = 20 to x = 120.
  track.pixels = {20, 50, 120, 50};
  record->tracks.push_back(track);
  video->update(outputWith(std::move(record)));

  // The default bitmap takes its size from the frame held at the moment, so the update has to come
  // first.
  const auto bitmap = video->createDefaultBitmap();
  EXPECT_EQ(bitmap->getWidth(), 160);
  EXPECT_EQ(bitmap->getHeight(), 100);
  EXPECT_EQ(bitmap->getColorFormat(), quilvane::ColorFormat::RGBA);
  video->visualize(*bitmap);
  const cv::Mat pixels = bitmap->asOpenCV();
  // OpenCV takes the row first. Row 10, column 10 is clear of the track and keeps the frame's
  // grey; row 50, column 70 lies halfway along it and is green.
  EXPECT_EQ(pixels.at<cv::Vec4b>(10, 10), cv::Vec4b(90, 90, 90, 255));
  EXPECT_EQ(pixels.at<cv::Vec4b>(50, 70), cv::Vec4b(0, 255, 0, 255));

  // A bitmap of another size and format gets the frame converted into it.
  const auto small = quilvane::Bitmap::create(80, 50, quilvane::ColorFormat::RGB);
  // At half the size the track falls near row 25, so the pixel at (5, 5) still shows plain frame
  // grey.
  video->visualize(*small);
  EXPECT_EQ(small->asOpenCV().at<cv::Vec3b>(5, 5), cv::Vec3b(90, 90, 90));
}

TEST_F(VisualizationsTest, VideoHoldsOnlyTheLatestOutput) {
  const auto video = make("VIDEO");
  views::DebugViewRenderer &renderer = engine.getViewRenderer();
  // A weak pointer watches the first output without keeping it alive.
  std::weak_ptr<api::InternalAPI::Output> first;
  for (int i = 0; i < 200; ++i) {
    auto output = outputWith(renderer.prepareFrame(framePicture(32, 20, 1)));
    if (i == 0) first = output;
    video->update(output);
  }
  // The loop's own pointer is gone after each round, so an output that was still alive here would
  // have been kept by the visualization or the renderer, and memory would grow with every frame.
  EXPECT_TRUE(first.expired());
  video->update(nullptr);
  const auto bitmap = quilvane::Bitmap::create(32, 20, quilvane::ColorFormat::RGBA);
  video->visualize(*bitmap);  // nothing held: nothing drawn
  // countNonZero accepts a single channel only, so reshape(1) lays the four channels side by side.
  // A count of 0 shows that the new bitmap was left as it was, alpha included.
  EXPECT_EQ(cv::countNonZero(bitmap->asOpenCV().reshape(1)), 0);
}

TEST_F(VisualizationsTest, PoseDrawsTheMapOfTheHeldOutput) {
  const auto pose = make("POSE");
  // Creating the visualization must not create the renderer; that waits until ready() is called.
  EXPECT_EQ(engine.rendererRequests, 0);
  EXPECT_TRUE(pose->ready());
  EXPECT_TRUE(engine.renderer);

  const auto bitmap = quilvane::Bitmap::create(250, 500, quilvane::ColorFormat::RGBA);
  pose->visualize(*bitmap);  // no output yet
  EXPECT_EQ(cv::countNonZero(bitmap->asOpenCV().reshape(1)), 0);

  // No frame record is needed, since the map is drawn from the pose histories of the output.
  pose->update(outputWith(nullptr));
  pose->visualize(*bitmap);
  // Two thirds of 500 rows is 333.3, which puts the separator in row 333.
  const cv::Mat pixels = bitmap->asOpenCV();
  // Drawn in place: the separator at two thirds of the height.
  EXPECT_EQ(pixels.at<cv::Vec4b>(333, 10), cv::Vec4b(100, 100, 100, 255));
  EXPECT_TRUE(engine.renderer->getSettings().hasData(0));

  // An empty bitmap gets nothing (the map is made in its own size and has nowhere to go).
  const auto empty = quilvane::Bitmap::create(0, 0, quilvane::ColorFormat::RGBA);
  EXPECT_NO_THROW(pose->visualize(*empty));
}

TEST_F(VisualizationsTest, CovariancePicturesAreConvertedIntoTheBitmap) {
  // Both halves are set to keep the matrix symmetric. The variances are 1, so the correlation of
  // elements 0 and 1 is 0.5 / sqrt(1 * 1) = 0.5.
  engine.covariance(0, 1) = engine.covariance(1, 0) = 0.5;
  const auto correlation = make("KF_CORRELATION");
  EXPECT_TRUE(correlation->ready());
  cv::Mat picture;
  correlation->draw(picture);
  // 30 matrix rows at 10 pixels each.
  EXPECT_EQ(picture.rows, 300);
  EXPECT_EQ(picture.type(), CV_32FC1);

  // 300 x 300 into 300 x 300 grey: 0 ... 1 becomes 0 ... 255.
  const auto bitmap = quilvane::Bitmap::create(300, 300, quilvane::ColorFormat::GRAY);
  correlation->visualize(*bitmap);
  const cv::Mat grey = bitmap->asOpenCV();
  // Row 5, column 15 lies in element (0, 1): 1 - 0.5 = 0.5, times 255 is 127.5, rounded to 128.
  // Row 5, column 5 is on the diagonal, where full correlation gives black, and row 45, column 55
  // is element (4, 5), where none gives white.
  EXPECT_EQ(grey.at<std::uint8_t>(5, 15), 128);  // 1 - 0.5
  EXPECT_EQ(grey.at<std::uint8_t>(5, 5), 0);
  EXPECT_EQ(grey.at<std::uint8_t>(45, 55), 255);

  // Into RGBA of half the size.
  const auto colour = quilvane::Bitmap::create(150, 150, quilvane::ColorFormat::RGBA);
  make("COVARIANCE_MAGNITUDES")->visualize(*colour);
  // At half the size an element covers 5 pixels, so row 22, column 27 is again element (4, 5),
  // whose covariance is zero.
  EXPECT_EQ(colour->asOpenCV().at<cv::Vec4b>(22, 27), cv::Vec4b(255, 255, 255, 255));
}

TEST_F(VisualizationsTest, TrackStatisticsAreReadyOnceAnOutputCarriesThem) {
  const auto statistics = make("TRACK_STATISTICS");
  EXPECT_FALSE(statistics->ready());
  statistics->update(outputWith(nullptr));  // no frame record
  EXPECT_FALSE(statistics->ready());
  statistics->update(outputWith(std::make_unique<views::FrameVisualizationData>()));
  // A frame record alone is not enough: it also has to carry track statistics.
  EXPECT_FALSE(statistics->ready());

  auto record = std::make_unique<views::FrameVisualizationData>();
  record->trackStatistics = std::make_unique<tracker::TrackStatistics::Snapshot>();
  auto &snapshot = *record->trackStatistics;
  snapshot.cellWidth = snapshot.cellHeight = 48;
  // All four grids get the same 10 x 15 shape, because drawTrackStatistics throws on grids of
  // differing size.
  for (Eigen::MatrixXd *m : {&snapshot.totalByStart, &snapshot.totalByEnd, &snapshot.recentByStart,
                             &snapshot.recentByEnd}) {
    *m = Eigen::MatrixXd::Ones(10, 15);
  }
  statistics->update(outputWith(std::move(record)));
  EXPECT_TRUE(statistics->ready());
  // A later output without statistics keeps the last picture's data.
  statistics->update(outputWith(nullptr));
  // Unlike with VIDEO, null does not clear what is held, so the visualization stays ready once it
  // has had data.
  statistics->update(nullptr);
  EXPECT_TRUE(statistics->ready());

  // This is the picture's own size, four bands of 96 rows and 144 columns, so no scaling blurs the
  // pixel read below.
  const auto bitmap = quilvane::Bitmap::create(144, 384, quilvane::ColorFormat::GRAY);
  statistics->visualize(*bitmap);
  // Row 50 is inside the first band. Its cells are all 1, equal to the band's largest value, so
  // each is drawn at 1.0 and becomes 255.
  EXPECT_EQ(bitmap->asOpenCV().at<std::uint8_t>(50, 100), 255);
}

}  // namespace
