// Uses the installed public headers only; the engine's internal headers must stay out of reach.
#include <quilvane/bitmap.hpp>
#include <quilvane/camera.hpp>
#include <quilvane/output.hpp>
#include <quilvane/types.hpp>
#include <quilvane/vio.hpp>
#include <quilvane/visualization.hpp>

#include <cmath>
#include <cstdio>

#if __has_include("api/camera_impl.hpp") || __has_include("commandline/parameters.hpp")
#error "the engine's internal headers leak to the host"
#endif

int main() {
  const quilvane::Matrix3d K = {{{500, 0, 320}, {0, 500, 240}, {0, 0, 1}}};
  quilvane::CameraPose cameraPose;
  cameraPose.camera = quilvane::Camera::buildPinhole(K, 640, 480);
  cameraPose.pose.position = {1, 2, 3};

  quilvane::PixelCoordinates pixel;
  const bool seen = cameraPose.worldToPixel({1.2, 1.9, 4}, pixel);
  const quilvane::Matrix4d projection = cameraPose.camera->getProjectionMatrixOpenGL(0.1, 100);
  if (!seen || std::abs(pixel.x - 420) > 1e-3 || std::abs(pixel.y - 190) > 1e-3 ||
      std::abs(projection[0][0] - 25.0 / 16) > 1e-12) {
    std::printf("unexpected results: seen %d, pixel (%g, %g), projection %g\n", seen, pixel.x,
                pixel.y, projection[0][0]);
    return 1;
  }

  const auto bitmap = quilvane::Bitmap::create(4, 2, quilvane::ColorFormat::RGB);
  const cv::Mat pixels = bitmap->asOpenCV();
  if (pixels.rows != 2 || pixels.cols != 4 || pixels.type() != CV_8UC3) {
    std::printf("unexpected bitmap matrix: %dx%d of type %d\n", pixels.cols, pixels.rows,
                pixels.type());
    return 1;
  }
  return 0;
}
