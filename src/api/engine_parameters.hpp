#ifndef QUILVANE_API_ENGINE_PARAMETERS_HPP
#define QUILVANE_API_ENGINE_PARAMETERS_HPP

#include <string>

#include "api/internal/debug_parameters.hpp"

namespace api {

// What a host gives the builder.
struct EngineSources {
  std::string calibrationJson;
  std::string configurationYaml;
  std::string configurationJson;
  std::string recordingFolder;
  // Frame width that the calibrated intrinsics are scaled to; 0 or less: no scaling.
  int scaledWidth = -1;
  bool recordingOnly = false;
};

// The optional file of command-line settings, relative to the working directory. Its keys are
// checked and then dropped: an engine reads no command-line setting. Any other key in it:
// std::runtime_error "unused key(s): <keys> in ../data/cmd.json (relative to the working
// directory), which may hold only the developer tools' command-line settings".
constexpr const char *COMMAND_LINE_SETTINGS_FILE = "../data/cmd.json";

// Settles the engine's parameters from the defaults, the calibration and then the
// configuration (so a configuration key overrides what the calibration wrote), with the image
// scale of auto-scaling. Touches nothing outside; every error is an exception:
// std::invalid_argument "no calibration JSON data", "must have either calibration YAML or JSON",
// "auto-scaling requires image dimensions to be specified in the calibration JSON", and the
// calibration reader's and the parameter readers' errors (std::runtime_error "unused key(s):
// ..." for keys that no parameter reads).
InternalAPI::DebugParameters settleEngineParameters(const EngineSources &sources);

// The engine's own copy of settled parameters: camera settings finalised and scaled to the
// frames, then checked and completed by checkAndDeriveSettings.
InternalAPI::DebugParameters finalizeEngineParameters(const InternalAPI::DebugParameters &given);

// Checks `parameters` (checkEngineParameters, engine_parameter_checks.hpp, and throws what it
// throws) and only then sets the values the engine derives from them: the nearest rotations in
// place of rotation blocks written with few decimals (useNearestRotations, rig_transforms.hpp)
// and a track as long as the pose trail allows. Engine building and setParameterString both go through it, so that nothing
// is computed from a setting that is about to be refused.
void checkAndDeriveSettings(InternalAPI::DebugParameters &parameters);

}  // namespace api

#endif
