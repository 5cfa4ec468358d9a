// Frames of externally tracked features, mono or as a stereo pair with a depth image and the
// virtual second camera, fed to the tracker: fuzzed settings, frame size, camera, depth values
// and a few frames of fuzzed feature lists (repeated, negative and huge identifiers, positions
// outside the image, NaN and infinities).
//
// Oracle: image creation refuses bad frames only with std::invalid_argument; the tracker never
// throws or stops on such frames; its output lists only OK features with finite pixels and
// unique identifiers, at most maxTracks of them, and second-camera pixels that are finite or
// the (-1, -1) mark. A crash or a sanitizer report is a finding.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "commandline/parameters.hpp"
#include "fuzz_input.hpp"
#include "image-arrays/opencv_adapter.hpp"
#include "tracker/camera/camera.hpp"
#include "tracker/frames/image_pretracked.hpp"
#include "tracker/tracker.hpp"
#include "tracker/types/image.hpp"

namespace {

using tracker::Feature;

Parameters fuzzedParameters(FuzzedDataProvider &data) {
  Parameters parameters;
  TrackerParameters &t = parameters.tracker;
  t.maxTracks = data.ConsumeIntegralInRange<int>(0, 64);
  t.useHybridRansac = data.ConsumeBool();
  t.saveOpticalFlow =
      odometry::OpticalFlowVisualization(data.ConsumeIntegralInRange<int>(0, 3));
  t.saveStereoEpipolar =
      odometry::StereoEpipolarVisualization(data.ConsumeIntegralInRange<int>(0, 3));
  t.computeTrackStatistics = data.ConsumeBool();
  t.maxStereoEpipolarDistance = float(data.ConsumeFloatingPointInRange<double>(-1, 50));
  t.useStereoUpright2p = false;  // needs a prior from the filter
  // Camera 1 is camera 0 moved along x, as a depth camera's virtual partner.
  CameraCalibration first, second;
  first.imuToCamera.setIdentity();
  second.imuToCamera.setIdentity();
  second.imuToCamera(0, 3) = data.ConsumeFloatingPointInRange<double>(-0.5, 0.5);
  parameters.calibration.cameras = {first, second};
  return parameters;
}

std::vector<Feature> fuzzedFeatures(FuzzedDataProvider &data, int width, int height) {
  std::vector<Feature> features(data.ConsumeIntegralInRange<std::size_t>(0, 80));
  for (Feature &feature : features) {
    feature.id = data.ConsumeBool() ? data.ConsumeIntegralInRange<int>(-3, 100)
                                    : data.ConsumeIntegral<int>();
    feature.pixel.x = float(fuzzinput::consumeDouble(data, -5, width + 5));
    feature.pixel.y = float(fuzzinput::consumeDouble(data, -5, height + 5));
  }
  return features;
}

void checkOutput(const tracker::TrackerOutput &output, int maxTracks) {
  if (int(output.features.size()) > maxTracks) fuzzinput::finding("more features than maxTracks");
  std::set<int> ids;
  for (const Feature &feature : output.features) {
    if (feature.status != Feature::Status::OK) fuzzinput::finding("output feature not OK");
    if (!std::isfinite(feature.pixel.x) || !std::isfinite(feature.pixel.y))
      fuzzinput::finding("output feature with a non-finite pixel");
    const bool noMatch = feature.secondPixel == cv::Point2f(-1.f, -1.f);
    if (!noMatch && !(std::isfinite(feature.secondPixel.x) && std::isfinite(feature.secondPixel.y)))
      fuzzinput::finding("output feature with a non-finite second-camera pixel");
    if (!ids.insert(feature.id).second) fuzzinput::finding("repeated feature id in one output");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const Parameters parameters = fuzzedParameters(data);
  const bool stereo = data.ConsumeBool();
  const int width = data.ConsumeIntegralInRange<int>(8, 320);
  const int height = data.ConsumeIntegralInRange<int>(8, 240);

  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsics.focalLengthY = fuzzinput::consumeDouble(data, 50, 500);
  intrinsics.principalPointX = width / 2.0;
  intrinsics.principalPointY = height / 2.0;
  std::shared_ptr<const tracker::Camera> camera;
  try {
    camera = tracker::buildPinholeCamera(intrinsics, width, height);
  } catch (const std::invalid_argument &) {
    return 0;
  }

  // A depth image of a constant or of fuzzed values, 1 mm per unit.
  cv::Mat depthPixels(height, width, CV_16UC1, cv::Scalar(data.ConsumeIntegral<std::uint16_t>()));
  if (data.ConsumeBool()) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) depthPixels.at<std::uint16_t>(y, x) = std::uint16_t(x * y);
  }
  const std::unique_ptr<accelerated::Image> depth = accelerated::opencv::ref(depthPixels);

  auto factory = tracker::createPretrackedImageFactory(parameters);
  int nextFeatureId = 0;
  auto tracker = tracker::Tracker::create(parameters, nextFeatureId);
  const tracker::FlowPredictor predictor;
  tracker::TrackerOutput output;
  const int frames = data.ConsumeIntegralInRange<int>(1, 6);
  for (int frame = 0; frame < frames; ++frame) {
    const std::vector<Feature> features = fuzzedFeatures(data, width, height);
    tracker::TrackerInput input;
    input.time = frame * 0.1;
    input.predictor = &predictor;
    try {
      if (stereo) {
        auto pair = factory->createStereo(width, height, features, camera, 0.001, depth.get());
        input.image = std::move(pair.first);
        input.secondImage = std::move(pair.second);
      } else {
        input.image = factory->create(width, height, features, camera);
      }
    } catch (const std::invalid_argument &) {
      continue;  // documented: non-finite positions
    }
    tracker->processFrame(input, output);
    checkOutput(output, parameters.tracker.maxTracks);
  }
  return 0;
}
