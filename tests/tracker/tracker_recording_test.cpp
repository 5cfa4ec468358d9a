// The tracker's outputs over rendered sequences, compared with recordings that an earlier build
// made: work on the front end's speed must not change what it reports. The recordings hold,
// per frame, the features (id, status, pixels in 1/1024 pixel) and the final status of every
// point that the frame started with.
//
// To record anew, only for a change that is meant to alter the outputs, run
//   QUILVANE_RECORD_TRACKER_OUTPUTS=1 ./build/tests/tracker_tests --gtest_filter='*TrackerRecording*'
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "scene_run.hpp"

namespace {

using simulation::CameraPose;
using testsupport::Input;
using testsupport::SceneRun;
using tracker::Feature;

constexpr double PIXEL_STEPS = 1024.0;  // recorded pixels are whole 1/1024 pixels
// Rounding to the recorded steps plus float rounding of a pixel coordinate.
constexpr double PIXEL_TOLERANCE = 0.5 / PIXEL_STEPS + 1e-4;

struct RecordedScene {
  const char *name;
  Input input;
  CameraPose (*pose)(int frame);
  int frames;
};

void PrintTo(const RecordedScene &scene, std::ostream *os) { *os << scene.name; }

const RecordedScene SCENES[] = {
    {"pan_mono", Input::MONO, simulation::ellipsoidRoomCameraPose, 30},
    {"pan_stereo", Input::STEREO, simulation::ellipsoidRoomCameraPose, 30},
    {"pan_colour_and_depth", Input::COLOUR_AND_DEPTH, simulation::ellipsoidRoomCameraPose, 15},
    {"hovering_stereo", Input::STEREO, simulation::ellipsoidRoomHoveringPose, 30},
};

int quantized(float coordinate) { return int(std::lround(coordinate * PIXEL_STEPS)); }

// One row per feature: id, status, pixel x and y, second pixel x and y.
cv::Mat featureTable(const std::vector<Feature> &features) {
  cv::Mat table(int(features.size()), 6, CV_32S);
  for (int i = 0; i < table.rows; ++i) {
    const Feature &f = features[size_t(i)];
    int *row = table.ptr<int>(i);
    row[0] = f.id;
    row[1] = int(f.status);
    row[2] = quantized(f.pixel.x);
    row[3] = quantized(f.pixel.y);
    row[4] = quantized(f.secondPixel.x);
    row[5] = quantized(f.secondPixel.y);
  }
  return table;
}

cv::Mat statusRow(const std::vector<Feature::Status> &statuses) {
  cv::Mat row(1, int(statuses.size()), CV_32S);
  for (int i = 0; i < row.cols; ++i) row.at<int>(i) = int(statuses[size_t(i)]);
  return row;
}

bool near(float coordinate, int recorded) {
  return std::abs(double(coordinate) - recorded / PIXEL_STEPS) <= PIXEL_TOLERANCE;
}

// The first difference between a frame's features and its recording, or an empty text.
std::string featureDifference(const std::vector<Feature> &features, const cv::Mat &recorded) {
  if (int(features.size()) != recorded.rows) {
    return std::to_string(features.size()) + " features, recorded " +
           std::to_string(recorded.rows);
  }
  for (int i = 0; i < recorded.rows; ++i) {
    const Feature &f = features[size_t(i)];
    const int *row = recorded.ptr<int>(i);
    const bool same = f.id == row[0] && int(f.status) == row[1] && near(f.pixel.x, row[2]) &&
                      near(f.pixel.y, row[3]) && near(f.secondPixel.x, row[4]) &&
                      near(f.secondPixel.y, row[5]);
    if (!same) {
      char text[256];
      std::snprintf(text, sizeof(text),
                    "feature %d: id %d status %d (%.4f, %.4f) (%.4f, %.4f), recorded id %d "
                    "status %d (%.4f, %.4f) (%.4f, %.4f)",
                    i, f.id, int(f.status), f.pixel.x, f.pixel.y, f.secondPixel.x,
                    f.secondPixel.y, row[0], row[1], row[2] / PIXEL_STEPS, row[3] / PIXEL_STEPS,
                    row[4] / PIXEL_STEPS, row[5] / PIXEL_STEPS);
      return text;
    }
  }
  return "";
}

std::string recordingPath(const RecordedScene &scene) {
  return std::string(QUILVANE_TRACKER_RECORDINGS) + "/" + scene.name + ".yml.gz";
}

class TrackerRecordingTest : public ::testing::TestWithParam<RecordedScene> {};

TEST_P(TrackerRecordingTest, OutputsMatchTheRecording) {
  const RecordedScene &scene = GetParam();
  const bool record = std::getenv("QUILVANE_RECORD_TRACKER_OUTPUTS") != nullptr;
  cv::FileStorage storage(recordingPath(scene),
                          record ? cv::FileStorage::WRITE : cv::FileStorage::READ);
  ASSERT_TRUE(storage.isOpened()) << recordingPath(scene);

  SceneRun run(scene.input);
  for (int frame = 0; frame < scene.frames; ++frame) {
    run.step(scene.pose(frame), frame / 20.0);
    const std::string key = "frame" + std::to_string(frame);
    if (record) {
      storage << key << "{";
      storage << "moving" << int(run.output.moving);
      storage << "features" << featureTable(run.output.features);
      storage << "statuses" << statusRow(run.output.flowStatus);
      storage << "}";
      continue;
    }
    const cv::FileNode node = storage[key];
    ASSERT_FALSE(node.empty()) << key;
    cv::Mat features, statuses;
    node["features"] >> features;
    node["statuses"] >> statuses;
    // Later frames follow from this one: the first difference is the one worth reading.
    ASSERT_EQ(int(run.output.moving), int(node["moving"])) << key;
    const std::string difference = featureDifference(run.output.features, features);
    ASSERT_TRUE(difference.empty()) << key << ": " << difference;
    ASSERT_EQ(statusRow(run.output.flowStatus).cols, statuses.cols) << key;
    if (statuses.cols > 0) {
      ASSERT_EQ(cv::countNonZero(statusRow(run.output.flowStatus) != statuses), 0) << key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, TrackerRecordingTest, ::testing::ValuesIn(SCENES),
                         [](const ::testing::TestParamInfo<RecordedScene> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
