// The calibration JSON as a host gives it to the builder (optionally with auto-scaling to a frame
// width), settled and finalised as the engine does, then the frame cameras the engine makes from
// it for the first frame of each calibrated camera, used through the tracker's and the public
// camera interface.
//
// Input: the calibration text up to the first zero byte; what follows chooses the scaled width,
// the frame sizes and the probes.
//
// Oracle: a text the engine cannot use is refused only with std::invalid_argument or
// std::runtime_error, never by a fatal stop; a camera is refused only with
// std::invalid_argument; a built camera keeps the camera interface's promises (see
// camera_oracle.hpp), its public form returns finite rays and pixels where it returns true, and
// its camera-to-output transform is finite (unless a translation is so large that composing
// transforms overflows). A crash or a sanitizer report is a finding.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <Eigen/Core>

#include "api/camera_impl.hpp"
#include "api/engine_parameters.hpp"
#include "api/frame_cameras.hpp"
#include "camera_oracle.hpp"
#include "quilvane/camera.hpp"
#include "tracker/camera/camera.hpp"

namespace {

// Rigid transforms with translations below this cannot overflow when composed and inverted; the
// reader accepts larger ones, whose products may.
constexpr double COMPOSABLE_TRANSLATION = 1e300;

bool composable(const Eigen::Matrix4d &transform) {
  return transform.topRightCorner<3, 1>().cwiseAbs().maxCoeff() < COMPOSABLE_TRANSLATION;
}

bool finite(const quilvane::Matrix4d &m) {
  for (const auto &row : m)
    for (double value : row)
      if (!std::isfinite(value)) return false;
  return true;
}

// The public camera over the same model: what it returns true for is finite.
void exercisePublicCamera(const quilvane::Camera &camera, FuzzedDataProvider &data) {
  for (int k = 0; k < 4 && data.remaining_bytes() > 0; ++k) {
    quilvane::PixelCoordinates pixel{float(fuzzinput::consumeDouble(data, -100, 2000)),
                                     float(fuzzinput::consumeDouble(data, -100, 2000))};
    quilvane::Vector3d ray;
    if (camera.pixelToRay(pixel, ray)) {
      if (!(std::isfinite(ray.x) && std::isfinite(ray.y) && std::isfinite(ray.z)))
        fuzzinput::finding("public pixelToRay true with a non-finite ray");
      if (camera.rayToPixel(ray, pixel) && !(std::isfinite(pixel.x) && std::isfinite(pixel.y)))
        fuzzinput::finding("public rayToPixel true with a non-finite pixel");
    }
  }
  camera.getIntrinsicMatrix();
  camera.getProjectionMatrixOpenGL(0.1, 100.0);
}

// The engine's parameters from the text, or null when the builder refuses it.
std::unique_ptr<api::InternalAPI::DebugParameters> settle(const std::string &text,
                                                          FuzzedDataProvider &data) {
  api::EngineSources sources;
  sources.calibrationJson = text;
  if (data.ConsumeBool()) sources.scaledWidth = data.ConsumeIntegralInRange<int>(-1, 4000);
  try {
    return std::make_unique<api::InternalAPI::DebugParameters>(
        api::finalizeEngineParameters(api::settleEngineParameters(sources)));
  } catch (const std::invalid_argument &) {
  } catch (const std::runtime_error &) {
  } catch (const std::exception &error) {
    std::fprintf(stderr, "undocumented exception: %s\n", error.what());
    fuzzinput::finding("the calibration reader raised an undocumented exception");
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  std::size_t textSize = 0;
  while (textSize < size && bytes[textSize] != 0) ++textSize;
  const std::string text(reinterpret_cast<const char *>(bytes), textSize);
  const std::size_t rest = textSize < size ? textSize + 1 : size;
  FuzzedDataProvider data(bytes + rest, size - rest);

  const std::unique_ptr<api::InternalAPI::DebugParameters> parameters = settle(text, data);
  if (!parameters) return 0;

  // The first frame of each camera, as the frame inputs make its camera.
  api::FrameCameras frameCameras(*parameters);
  const std::size_t count = parameters->calibration.cameras.size();
  for (std::size_t index = 0; index < count && index < 4; ++index) {
    const int width = data.ConsumeIntegralInRange<int>(1, 2000);
    const int height = data.ConsumeIntegralInRange<int>(1, 2000);
    std::shared_ptr<const tracker::Camera> camera;
    try {
      frameCameras.checkFrame(int(index), width, height);
      const tracker::CameraIntrinsics intrinsics =
          index < 2 ? frameCameras.cameraIntrinsics(width, height, index == 1)
                    : parameters->calibration.cameras[index].intrinsics;
      camera = frameCameras.cameraFor(int(index), intrinsics, width, height);
      frameCameras.keep(int(index), width, height, camera);
    } catch (const std::invalid_argument &) {
      continue;
    }
    fuzzinput::exerciseCamera(*camera, data);
  }

  api::CameraToOutputList cameraToOutput;
  api::CameraList cameras;
  frameCameras.snapshot(cameraToOutput, cameras);
  for (std::size_t index = 0; index < cameras.size(); ++index) {
    if (!cameras[index]) continue;
    const bool composableTransforms =
        composable(parameters->calibration.imuToOutput) &&
        composable(parameters->calibration.cameras[index].imuToCamera);
    if (composableTransforms && !finite(cameraToOutput[index])) {
      std::fprintf(stderr, "camera %zu\n", index);
      fuzzinput::finding("a non-finite camera-to-output transform");
    }
    exercisePublicCamera(*cameras[index], data);
  }
  return 0;
}
