#ifndef QUILVANE_API_INTERNAL_DEBUG_PARAMETERS_HPP
#define QUILVANE_API_INTERNAL_DEBUG_PARAMETERS_HPP

#include <string>

#include "api/internal/internal_api.hpp"
#include "commandline/parameters.hpp"

namespace api {

// What the engine is built from: the algorithm parameters and the settings that only the API
// layer uses. The debug view renderer keeps a pointer to the engine's copy and reads the
// drawing settings at every drawing.
struct InternalAPI::DebugParameters : public Parameters {
  // What the frame view draws.
  int drawMode = 4;
  // Draw the map view over the frame view.
  bool drawAuxiliaryView = false;
  // Non-empty: the engine records its session there.
  std::string recordingFolder;
  // Record the inputs without processing them.
  bool recordingOnly = false;
  // Hand the inputs to the recorder.
  bool recordInputs = true;
  // Factor applied to the calibrated camera intrinsics (auto-scaling).
  double imageScale = 1.0;
};

}  // namespace api

#endif
