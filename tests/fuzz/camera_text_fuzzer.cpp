// The camera text form read back, then the camera used as the tracker and the undistortion
// use it (pixels to rays and back, the shader texts, the text form again).
//
// Oracle: null or a camera, never an exception; a true pixelToRay gives a finite unit ray, a
// true rayToPixel a finite pixel and Jacobian; the camera's own text form reads back; a crash
// or a sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "camera_oracle.hpp"
#include "tracker/camera/camera.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  // The text is up to the first zero byte; what follows feeds the probes.
  std::size_t textSize = 0;
  while (textSize < size && bytes[textSize] != 0) ++textSize;
  const std::string text(reinterpret_cast<const char *>(bytes), textSize);
  const std::unique_ptr<tracker::Camera> camera = tracker::deserializeCamera(text);
  if (!camera) return 0;
  const std::size_t rest = textSize < size ? textSize + 1 : size;
  FuzzedDataProvider data(bytes + rest, size - rest);
  fuzzinput::exerciseCamera(*camera, data);
  return 0;
}
