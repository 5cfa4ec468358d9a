/*
 * Words a frame kind for messages and refuses tracker settings that do not suit it.
 */
#include "api/frame_kind.hpp"

#include <stdexcept>

#include "commandline/parameters.hpp"

namespace api {

std::string FrameKind::text() const {
  const char *shape = pair ? "stereo pairs" : "single frames";
  switch (source) {
    case Source::PIXELS:
      return std::string(shape) + " of pixels";
    case Source::FEATURES:
      return std::string(shape) + " of externally tracked features";
    case Source::COLOUR_AND_DEPTH:
      break;
  }
  // Reached by the break above; standing after the switch, it gives every path a return value.
  return std::string(shape) + " of colour plus depth";
}

void checkFrameKindSettings(const FrameKind &kind, const TrackerParameters &tracker) {
  // Features with pair set count as virtual; single frames and pixel pairs pass whatever the
  // setting.
  const bool virtualPair = kind.pair && kind.source != FrameKind::Source::PIXELS;
  if (virtualPair && tracker.independentStereoOpticalFlow) {
    throw std::invalid_argument(
        "independentStereoOpticalFlow needs stereo pairs of pixels: " + kind.text() +
        " have a second camera made from depth, which has no images of its own to flow between");
  }
}

}  // namespace api
