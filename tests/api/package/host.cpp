// Uses the installed public headers only; the engine's internal headers must stay out of reach.
#include <quilvane/bitmap.hpp>
#include <quilvane/camera.hpp>
#include <quilvane/output.hpp>
#include <quilvane/types.hpp>
#include <quilvane/vio.hpp>
#include <quilvane/visualization.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if __has_include("api/camera_impl.hpp") || __has_include("commandline/parameters.hpp")
#error "the engine's internal headers leak to the host"
#endif

namespace {

// A stereo device: a pinhole camera and a fisheye one.
const char kCalibration[] = R"({"cameras": [
  {"model": "pinhole", "focalLengthX": 250, "focalLengthY": 250, "principalPointX": 160,
   "principalPointY": 120, "distortionCoefficients": [0, 0, 0], "imageWidth": 320,
   "imageHeight": 240,
   "imuToCamera": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]},
  {"model": "kannala-brandt4", "focalLengthX": 200, "focalLengthY": 200, "principalPointX": 160,
   "principalPointY": 120, "distortionCoefficients": [0.1, 0.01, 0, 0], "imageWidth": 320,
   "imageHeight": 240,
   "imuToCamera": [[1, 0, 0, -0.1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]})";

// Outputs of half a second of a still rig that sees features tracked elsewhere.
int outputsOf(quilvane::Vio &vio) {
  // Counts the outputs that arrive through the callback while the samples are fed in.
  int outputs = 0;
  vio.setOutputCallback([&outputs](std::shared_ptr<const quilvane::VioOutput> output) {
    // Asking for the JSON form also makes the host link and run that part of the installed
    // library.
    if (!output->asJson().empty()) ++outputs;
  });
  std::vector<quilvane::MonocularFeature> features;
  for (int i = 0; i < 60; ++i) {
    // A grid of 12 columns and 5 rows with ids from 1. The last feature, i = 59, lies at x = 20 +
    // 25 * 11 = 295 and y = 20 + 35 * 4 = 160, still inside the 320 x 240 picture.
    features.push_back({i + 1, 20.0f + 25.0f * static_cast<float>(i % 12),
                        20.0f + 35.0f * static_cast<float>(i / 12)});
  }
  for (int i = 0; i < 100; ++i) {
    const double t = i * 0.005;
    // One frame for ten IMU samples: at 5 ms a sample that is a frame every 50 ms, 10 in all. The
    // features stay in place, which agrees with the zero rotation rate.
    if (i % 10 == 0) vio.addFrameMonoFeatures(t, 320, 240, features.data(), features.size(), 0);
    vio.addAcc(t, {0, 0, 9.81});
    vio.addGyro(t, {0, 0, 0});
  }
  return outputs;
}

}  // namespace

int main() {
  const std::unique_ptr<quilvane::Vio> fromYaml =
      quilvane::Vio::builder()
          .setCalibrationJSON(kCalibration)
          .setConfigurationYAML("useStereo: false\noutputBeforeInit: true\n")
          .build();
  // Here the values are JSON strings, not booleans, and must have the same effect as the YAML
  // text.
  const std::unique_ptr<quilvane::Vio> fromJson =
      quilvane::Vio::builder()
          .setCalibrationJSON(kCalibration)
          .setConfigurationJSON(R"({"useStereo": "false", "outputBeforeInit": "true"})")
          .build();
  const int yamlOutputs = outputsOf(*fromYaml), jsonOutputs = outputsOf(*fromJson);
  // Both engines get identical input, so equal settings must give equal counts; the minimum of 3
  // rules out two engines that agree on producing nothing.
  if (yamlOutputs < 3 || jsonOutputs != yamlOutputs) {
    std::printf("unexpected outputs: %d from the YAML engine, %d from the JSON one\n", yamlOutputs,
                jsonOutputs);
    return 1;
  }

  const quilvane::Matrix3d K = {{{500, 0, 320}, {0, 500, 240}, {0, 0, 1}}};
  quilvane::CameraPose cameraPose;
  cameraPose.camera = quilvane::Camera::buildPinhole(K, 640, 480);
  cameraPose.pose.position = {1, 2, 3};

  quilvane::PixelCoordinates pixel;
  // Relative to the camera at (1, 2, 3) the point is (0.2, -0.1, 1), so x = 500 * 0.2 + 320 = 420
  // and y = 500 * -0.1 + 240 = 190.
  const bool seen = cameraPose.worldToPixel({1.2, 1.9, 4}, pixel);
  const quilvane::Matrix4d projection = cameraPose.camera->getProjectionMatrixOpenGL(0.1, 100);
  // The first projection element is 2 * 500 / 640 = 25 / 16: twice the focal length over the
  // width.
  if (!seen || std::abs(pixel.x - 420) > 1e-3 || std::abs(pixel.y - 190) > 1e-3 ||
      std::abs(projection[0][0] - 25.0 / 16) > 1e-12) {
    std::printf("unexpected results: seen %d, pixel (%g, %g), projection %g\n", seen, pixel.x,
                pixel.y, projection[0][0]);
    return 1;
  }

  // Width and height differ so that swapped rows and columns would be noticed.
  const auto bitmap = quilvane::Bitmap::create(4, 2, quilvane::ColorFormat::RGB);
  const cv::Mat pixels = bitmap->asOpenCV();
  if (pixels.rows != 2 || pixels.cols != 4 || pixels.type() != CV_8UC3) {
    std::printf("unexpected bitmap matrix: %dx%d of type %d\n", pixels.cols, pixels.rows,
                pixels.type());
    return 1;
  }
  return 0;
}
