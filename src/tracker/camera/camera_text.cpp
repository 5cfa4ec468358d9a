/*
 * Turns whitespace-separated text into a camera: the type word, two focal lengths, the principal
 * point, a coefficient count and that many coefficients, width and height, and for a fisheye the
 * field of view in degrees. Malformed text is logged and yields a null pointer. The
 * std::invalid_argument a camera builder may throw ends the same way, so a caller checks for null.
 */
#include <locale>
#include <sstream>
#include <stdexcept>

#include "tracker/camera/camera.hpp"
#include "tracker/camera/camera_base.hpp"
#include "util/logging.hpp"

namespace tracker {
namespace {

std::unique_ptr<Camera> malformed(const char *reason) {
  util::logError("invalid camera text: %s", reason);
  return nullptr;
}

}  // namespace

// For example, "pinhole 500 500 320 240 0 640 480" has a zero count, so the image size follows at
// once.
std::unique_ptr<Camera> deserializeCamera(const std::string &text) {
  std::istringstream in(text);
  // Keeps the decimal separator a dot whatever the global locale is.
  in.imbue(std::locale::classic());
  std::string type;
  if (!(in >> type)) return malformed("no camera type");
  const bool fisheye = type == "fisheye";
  if (!fisheye && type != "pinhole") {
    util::logError("invalid camera type %s", type.c_str());
    return nullptr;
  }

  CameraIntrinsics intrinsics;
  int count = 0;
  if (!(in >> intrinsics.focalLengthX >> intrinsics.focalLengthY >> intrinsics.principalPointX >>
        intrinsics.principalPointY >> count)) {
    return malformed("bad intrinsics or coefficient count");
  }
  if (count < 0) return malformed("negative coefficient count");
  if (count > (fisheye ? kMaxFisheyeCoefficients : kMaxPinholeCoefficients)) {
    return malformed("too many distortion coefficients");
  }
  for (int i = 0; i < count; ++i) {
    double coefficient;
    if (!(in >> coefficient)) return malformed("missing distortion coefficient");
    intrinsics.distortionCoefficients.push_back(coefficient);
  }
  int width = 0, height = 0;
  if (!(in >> width >> height)) return malformed("bad image size");

  double validFovDegrees = 0;
  if (fisheye && !(in >> validFovDegrees)) return malformed("bad field of view");
  try {
    if (!fisheye) return buildPinholeCamera(intrinsics, width, height);
    return buildFisheyeCamera(intrinsics, width, height, validFovDegrees);
  } catch (const std::invalid_argument &error) {
    return malformed(error.what());
  }
}

}  // namespace tracker
