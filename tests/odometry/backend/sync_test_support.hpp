#ifndef QUILVANE_TESTS_ODOMETRY_BACKEND_SYNC_TEST_SUPPORT_HPP
#define QUILVANE_TESTS_ODOMETRY_BACKEND_SYNC_TEST_SUPPORT_HPP

#include <memory>
#include <vector>

#include "odometry/backend/sample_sync.hpp"
#include "tracker/scripted_image.hpp"

namespace testsupport {

// An image without pixels, known by its camera index.
inline std::unique_ptr<tracker::TrackerImage> blankImage(int cameraIndex) {
  return std::make_unique<ScriptedImage>(0, 0, nullptr, cameraIndex);
}

// The holders of one frame input, as a caller fills them.
struct FrameInput {
  std::unique_ptr<tracker::TrackerImage> first;
  std::unique_ptr<tracker::TrackerImage> second;
  std::vector<std::unique_ptr<tracker::TrackerImage>> further;
  std::unique_ptr<views::FrameVisualizationData> visualization;

  static FrameInput mono() {
    FrameInput input;
    input.first = blankImage(0);
    return input;
  }
  static FrameInput stereo() {
    FrameInput input = mono();
    input.second = blankImage(1);
    return input;
  }

  void offerTo(odometry::SampleSync &sync, double t, int tag) {
    sync.addFrame(t, tag, first, second, further, visualization);
  }
};

}  // namespace testsupport

#endif
