/*
 * Assembles the preset text by appending to a fixed base: first the block chosen by fastVio, then
 * lines that depend on useStereo and useFeatureTracker. Every piece ends in a newline, which the
 * next append relies on to start a fresh key.
 */
#include "dai-plugin/presets.hpp"

#include "dai-plugin/configuration.hpp"

namespace quilvane {
namespace daiPlugin {
namespace internal {

std::string getYAMLConfiguration(const Configuration &configuration) {
  std::string text =
      "featureDetector: FAST\n"
      "processingQueueSize: 15\n"
      "noiseScale: 500\n"
      "trackMinFrames: 3\n"
      "trackChiTestOutlierR: 3\n"
      "trackOutlierThresholdGrowthFactor: 1.3\n"
      "hybridMapSize: 2\n"
      "useDecayingZeroVelocityUpdate: true\n"
      "sampleSyncLag: 2\n"
      "estimateImuCameraTimeShift: False\n"
      "outputCameraPose: True\n"
      "imuStationaryEnabled: True\n"
      "trackingStatusInitMinSeconds: 0.5\n"
      "useIndependentStereoTriangulation: True\n";
  if (configuration.fastVio) {
    text +=
        "cameraTrailLength: 6\n"
        "cameraTrailHanoiLength: 4\n"
        "pyrLKMaxIter: 8\n"
        "pyrLKWindowSize: 12\n"
        "maxSuccessfulVisualUpdates: 5\n";
  } else {
    text +=
        "cameraTrailLength: 12\n"
        "cameraTrailHanoiLength: 8\n";
  }
  // Written only to switch stereo off; with useStereo the key is left out. This test and the next
  // are independent, so a configuration without stereo but with the feature tracker gets both
  // lines.
  if (!configuration.useStereo) text += "useStereo: false\n";
  if (configuration.useFeatureTracker) text += "maxTracks: 5000\n";
  return text;
}

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane
