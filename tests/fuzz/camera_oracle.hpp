#ifndef QUILVANE_TESTS_FUZZ_CAMERA_ORACLE_HPP
#define QUILVANE_TESTS_FUZZ_CAMERA_ORACLE_HPP

// Uses a camera the way the tracker and the undistortion do, and checks what the interface
// promises: a true pixelToRay gives a finite unit ray, a true rayToPixel a finite pixel and
// Jacobian, and the text form reads back into a camera.

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include <Eigen/Core>

#include "fuzz_input.hpp"
#include "tracker/camera/camera.hpp"

namespace fuzzinput {

inline void checkRayToPixel(const tracker::Camera &camera, const Eigen::Vector3d &ray) {
  Eigen::Vector2d pixel;
  Eigen::Matrix<double, 2, 3> jacobian;
  if (camera.rayToPixel(ray, pixel, &jacobian)) {
    if (!pixel.allFinite()) finding("rayToPixel true with a non-finite pixel");
    if (!jacobian.allFinite()) finding("rayToPixel true with a non-finite Jacobian");
  }
  if (camera.rayToPixel(ray, pixel) && !pixel.allFinite()) {
    finding("rayToPixel true with a non-finite pixel (no Jacobian)");
  }
}

inline void checkPixelToRay(const tracker::Camera &camera, const Eigen::Vector2d &pixel) {
  Eigen::Vector3d ray;
  if (camera.pixelToRay(pixel, ray)) {
    if (!ray.allFinite()) finding("pixelToRay true with a non-finite ray");
    if (!(std::abs(ray.norm() - 1.0) < 1e-6)) finding("pixelToRay true with a ray not of unit length");
    checkRayToPixel(camera, ray);
  }
  Eigen::Vector2d normalized;
  if (camera.pixelToNormalized(pixel, normalized) && !normalized.allFinite()) {
    finding("pixelToNormalized true with non-finite coordinates");
  }
  camera.isValidPixel(pixel);
}

// Fixed probes around the image and the principal point, then fuzzed pixels and rays.
inline void exerciseCamera(const tracker::Camera &camera, FuzzedDataProvider &data) {
  int width = 0, height = 0;
  camera.getImageSize(width, height);
  const tracker::CameraIntrinsics intrinsics = camera.getIntrinsics();
  const double w = width, h = height;
  const Eigen::Vector2d pixels[] = {{0, 0},
                                    {w - 1, h - 1},
                                    {w / 2, h / 2},
                                    {intrinsics.principalPointX, intrinsics.principalPointY},
                                    {-1e300, 1e300},
                                    {-w, 2 * h}};
  for (const Eigen::Vector2d &pixel : pixels) checkPixelToRay(camera, pixel);
  const Eigen::Vector3d rays[] = {{0, 0, 1}, {1, 0, 1}, {0.3, -0.2, 1}, {1e200, 0, 1e200},
                                  {1, 1, 1e-300}};
  for (const Eigen::Vector3d &ray : rays) checkRayToPixel(camera, ray);
  // Sizes are not validated: a camera may report a negative one.
  const double spanX = std::abs(w) + 10, spanY = std::abs(h) + 10;
  for (int k = 0; k < 8 && data.remaining_bytes() > 0; ++k) {
    const double x = consumeDouble(data, -2 * spanX, 3 * spanX);
    const double y = consumeDouble(data, -2 * spanY, 3 * spanY);
    checkPixelToRay(camera, Eigen::Vector2d(x, y));
    const double z = consumeDouble(data, -1, 10);
    checkRayToPixel(camera, Eigen::Vector3d(x, y, z));
  }
  camera.pixelToRayGlsl();
  camera.rayToPixelGlsl();
  // The text form carries 16 digits: numbers at the ends of the double range may round
  // beyond them (past the largest, or below the smallest normal), so only cameras whose
  // numbers keep clear of those ends must read back.
  const std::string text = camera.serialize();
  std::istringstream fields(text);
  std::string field;
  fields >> field;  // the keyword
  bool withinTextRange = true;
  while (fields >> field) {
    const double value = std::abs(std::strtod(field.c_str(), nullptr));
    withinTextRange &= value == 0 || (value > 1e-300 && value < 1e300);
  }
  if (withinTextRange && !tracker::deserializeCamera(text)) {
    std::fprintf(stderr, "text form: %s\n", text.c_str());
    finding("the text form of a camera does not read back");
  }
}

}  // namespace fuzzinput

#endif
