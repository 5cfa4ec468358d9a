#ifndef QUILVANE_API_FRAME_KIND_HPP
#define QUILVANE_API_FRAME_KIND_HPP

#include <string>

struct TrackerParameters;

namespace api {

// What the odometry's trackers are given: pixels, externally tracked features or colour plus
// depth, one image per frame or (with useStereo) a pair. A tracker cannot go from one kind to
// another, so the first frame an engine accepts fixes the kind of all its frames.
struct FrameKind {
  enum class Source { PIXELS, FEATURES, COLOUR_AND_DEPTH };
  Source source;
  bool pair;

  bool operator==(const FrameKind &other) const {
    return source == other.source && pair == other.pair;
  }
  bool operator!=(const FrameKind &other) const { return !(*this == other); }
  // "stereo pairs of pixels", "frames of externally tracked features", ...
  std::string text() const;
};

// Refuses with std::invalid_argument tracker settings a frame kind cannot be tracked with:
// independentStereoOpticalFlow needs stereo pairs of pixels, not the virtual second camera that
// features with depth and colour plus depth make.
void checkFrameKindSettings(const FrameKind &kind, const TrackerParameters &tracker);

}  // namespace api

#endif
