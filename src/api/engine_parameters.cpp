/*
 * Builds engine parameters in two stages. settleEngineParameters layers the sources onto one
 * ParameterSet, where a later reader overwrites what an earlier one set, and works out the image
 * scale without applying it. finalizeEngineParameters takes a copy of that result, applies the
 * scale to the intrinsics and hands over to checkAndDeriveSettings, so the checks see pixel values
 * at frame size. Its input must be unscaled: feeding a result back in would scale the cameras from
 * index 2 on twice.
 */
#include "api/engine_parameters.hpp"

#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/calibration_json.hpp"
#include "api/engine_parameter_checks.hpp"
#include "api/rig_transforms.hpp"
#include "commandline/camera_settings.hpp"
#include "commandline/command_line_parameters.hpp"
#include "commandline/parameter_map.hpp"

namespace api {
namespace {

// A JSON object of texts into a map; text that is not JSON at all is named by its source.
void parseJsonSettings(ParameterMap &map, std::istream &stream, const char *source) {
  try {
    map.parseJson(stream);
  } catch (const nlohmann::json::exception &e) {
    throw std::runtime_error(std::string("Malformed ") + source + ": " + e.what());
  }
}

// Checked for unknown keys like any settings, then dropped with the transient record. A key
// refused there is named with the file: whoever meets the refusal may not know the file exists.
void readCommandLineSettingsFile(CommandLineParameters &commandLine) {
  std::ifstream file(COMMAND_LINE_SETTINGS_FILE);
  if (!file) return;
  ParameterMap map;
  parseJsonSettings(map, file, COMMAND_LINE_SETTINGS_FILE);
  commandLine.readFrom(map);
  // Only the key check sits in this try, since a parse failure above already carries the file
  // name.
  try {
    map.checkUnusedKeys();
  } catch (const std::runtime_error &e) {
    throw std::runtime_error(std::string(e.what()) + " in " + COMMAND_LINE_SETTINGS_FILE +
                             " (relative to the working directory), which may hold only the "
                             "developer tools' command-line settings");
  }
}

// With neither text given, the parameters stay as the calibration left them. The unused-key check
// has to follow readFrom, because a key counts as used once a parameter has read it. When both
// texts are given, the YAML is parsed and checked first, so a mistake in it is reported before the
// conflict.
void applyConfiguration(Parameters &parameters, const EngineSources &sources) {
  if (!sources.configurationYaml.empty()) {
    ParameterMap map;
    std::istringstream stream(sources.configurationYaml);
    map.parseYaml(stream);
    parameters.readFrom(map);
    map.checkUnusedKeys();
    if (!sources.configurationJson.empty()) {
      throw std::invalid_argument("must have either calibration YAML or JSON");
    }
  } else if (!sources.configurationJson.empty()) {
    ParameterMap map;
    std::istringstream stream(sources.configurationJson);
    parseJsonSettings(map, stream, "configuration JSON");
    parameters.readFrom(map);
    map.checkUnusedKeys();
  }
}

}  // namespace

InternalAPI::DebugParameters settleEngineParameters(const EngineSources &sources) {
  ParameterSet transient;
  readCommandLineSettingsFile(transient.commandLine);
  transient.parseArguments(0, nullptr);

  if (sources.calibrationJson.empty()) throw std::invalid_argument("no calibration JSON data");
  std::istringstream calibration(sources.calibrationJson);
  const int calibrationImageWidth = readCalibrationJson(transient.parameters, calibration);
  applyConfiguration(transient.parameters, sources);

  InternalAPI::DebugParameters result;
  // Assigns the Parameters base alone; what DebugParameters adds keeps its defaults unless set
  // below.
  static_cast<Parameters &>(result) = transient.parameters;
  if (sources.scaledWidth > 0) {
    if (calibrationImageWidth < 1) {
      throw std::invalid_argument(
          "auto-scaling requires image dimensions to be specified in the calibration JSON");
    }
    // Frames 640 wide with a calibration 1280 wide give 0.5, so a focal length of 800 pixels later
    // becomes 400. Without the casts the integer division would give 0.
    result.imageScale =
        static_cast<double>(sources.scaledWidth) / static_cast<double>(calibrationImageWidth);
  }
  result.recordingOnly = sources.recordingOnly;
  result.recordingFolder = sources.recordingFolder;
  return result;
}

InternalAPI::DebugParameters finalizeEngineParameters(const InternalAPI::DebugParameters &given) {
  InternalAPI::DebugParameters parameters = given;
  parameters.finalizeCameraParameters();
  scaleIntrinsics(parameters.tracker, parameters.imageScale);
  // Cameras past the first two are not described by the tracker settings; their calibrated
  // intrinsics need the same scale.
  std::vector<CameraCalibration, Eigen::aligned_allocator<CameraCalibration>> &cameras =
      parameters.calibration.cameras;
  for (std::size_t i = 2; i < cameras.size(); ++i) {
    for (double *value :
         {&cameras[i].intrinsics.focalLengthX, &cameras[i].intrinsics.focalLengthY,
          &cameras[i].intrinsics.principalPointX, &cameras[i].intrinsics.principalPointY}) {
      // A value of -1 means not given and must survive: scaled by 0.5 it would become -0.5, which
      // the checks refuse as a principal point instead of reading it as the image centre.
      if (*value > 0) *value *= parameters.imageScale;
    }
  }
  checkAndDeriveSettings(parameters);
  return parameters;
}

void checkAndDeriveSettings(InternalAPI::DebugParameters &parameters) {
  checkEngineParameters(parameters);
  useNearestRotations(parameters);
  // Replaces any maxTrackLength set earlier: a trail of 20 gives 21.
  parameters.tracker.maxTrackLength = parameters.odometry.cameraTrailLength + 1;
}

}  // namespace api
