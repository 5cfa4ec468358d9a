/*
 * Pins down the two text outputs of a camera: the line written by serialize and read by
 * deserializeCamera, and the GLSL functions generated for both mapping directions. Round trips
 * compare strings as well as the actual mapping over a grid of pixels, since equal text alone
 * would not show that two cameras behave alike. Malformed lines must give a null camera and an
 * error on stderr. The shader tests look for exact source lines and their order, so a change in
 * the formatting of the generated code shows up here.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <string>
#include <vector>

#include "tracker/camera/camera.hpp"

namespace {

using tracker::Camera;
using tracker::CameraIntrinsics;

// Does not set the model, so it serves both builders, which are called directly in these tests.
CameraIntrinsics intrinsicsOf(double fx, double fy, double ppx, double ppy,
                              std::vector<double> coefficients) {
  CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = fx;
  intrinsics.focalLengthY = fy;
  intrinsics.principalPointX = ppx;
  intrinsics.principalPointY = ppy;
  intrinsics.distortionCoefficients = std::move(coefficients);
  return intrinsics;
}

// The two cameras map a spread of pixels to the same rays and back.
void expectSameMapping(const Camera &a, const Camera &b) {
  int width, height;
  a.getImageSize(width, height);
  for (int i = 0; i <= 4; ++i) {
    for (int j = 0; j <= 4; ++j) {
      // Five steps per axis, including both borders: for a width of 640 these are 0, 160, 320, 480
      // and 640.
      const Eigen::Vector2d pixel(width * i / 4.0, height * j / 4.0);
      Eigen::Vector3d rayA, rayB;
      // Both cameras must agree on whether the pixel is valid. The rays are compared even when it
      // is not, because a fisheye camera returns the boundary ray for pixels beyond its field of
      // view.
      ASSERT_EQ(a.pixelToRay(pixel, rayA), b.pixelToRay(pixel, rayB));
      EXPECT_LT((rayA - rayB).norm(), 1e-12) << pixel.transpose();
      Eigen::Vector2d pixelA, pixelB;
      // Both project the same ray, so a difference found here comes from rayToPixel and not from
      // the inversion above.
      ASSERT_EQ(a.rayToPixel(rayA, pixelA), b.rayToPixel(rayA, pixelB));
      // The pixels are not written when projection fails, so they are compared only after a
      // success.
      if (a.rayToPixel(rayA, pixelA)) {
        EXPECT_LT((pixelA - pixelB).norm(), 1e-9);
      }
    }
  }
}

// Returns the camera and hands over what was printed to stderr while parsing. The capture has to
// end after the call, and it keeps expected error messages out of the test log.
std::unique_ptr<Camera> readQuietly(const std::string &text, std::string &errors) {
  ::testing::internal::CaptureStderr();
  std::unique_ptr<Camera> camera = tracker::deserializeCamera(text);
  errors = ::testing::internal::GetCapturedStderr();
  return camera;
}

TEST(CameraTextTest, PinholeWritesItsFieldsAndReadsBack) {
  const auto camera = tracker::buildPinholeCamera(intrinsicsOf(500, 500, 320, 240, {0}), 640, 480);
  // The order is type, focal lengths, principal point, coefficient count, coefficients, width,
  // height. The "1 0" is a count of one followed by the coefficient 0.
  EXPECT_EQ(camera->serialize(), "pinhole 500 500 320 240 1 0 640 480");
  const auto read = tracker::deserializeCamera(camera->serialize());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->serialize(), camera->serialize());
  // Still without distortion: no radial factor in its shader.
  EXPECT_EQ(read->rayToPixelGlsl().find("coeffs"), std::string::npos);

  // An empty list is written as a bare count of 0, so it remains distinct from {0} in the text
  // although both mean no distortion.
  EXPECT_EQ(
      tracker::buildPinholeCamera(intrinsicsOf(500, 500, 320, 240, {}), 640, 480)->serialize(),
      "pinhole 500 500 320 240 0 640 480");
}

TEST(CameraTextTest, PinholeRoundTripKeepsTheMapping) {
  const auto camera = tracker::buildPinholeCamera(
      intrinsicsOf(500, 512.345678, 319.87654321, 1e-5, {-0.28, 0.075, 0.0005, 1.0 / 3}), 640, 480);
  // The numbers carry enough digits to restore the same double, as 1/3 shows, while short values
  // stay short. The exact comparison of coefficients below depends on this.
  EXPECT_EQ(camera->serialize(),
            "pinhole 500 512.345678 319.87654321 1e-05 4 -0.28 0.075 0.0005 0.3333333333333333 "
            "640 480");
  const auto read = tracker::deserializeCamera(camera->serialize());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->getIntrinsics().distortionCoefficients,
            camera->getIntrinsics().distortionCoefficients);
  expectSameMapping(*camera, *read);
}

// The text describes the lens alone: a camera built with a rotation reads back equal to one built
// without it. Code that stores cameras this way has to keep the rotation separately.
TEST(CameraTextTest, RectifyingRotationIsNotWritten) {
  const Eigen::Matrix3d rotation =
      Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix();
  const auto intrinsics = intrinsicsOf(500, 500, 320, 240, {0});
  const auto rotated = tracker::buildPinholeCamera(intrinsics, 640, 480, &rotation);
  const auto read = tracker::deserializeCamera(rotated->serialize());
  ASSERT_TRUE(read);
  expectSameMapping(*tracker::buildPinholeCamera(intrinsics, 640, 480), *read);
}

TEST(CameraTextTest, FisheyeWritesFourCoefficientsAndItsFieldOfView) {
  const auto equidistant =
      tracker::buildFisheyeCamera(intrinsicsOf(285.5, 286, 418, 400, {0.3}), 848, 800, 140);
  EXPECT_EQ(equidistant->serialize(), "fisheye 285.5 286 418 400 4 0 0 0 0 848 800 140");
  // Read back with distortion switched on and zero coefficients: the same mapping.
  const auto read = tracker::deserializeCamera(equidistant->serialize());
  ASSERT_TRUE(read);
  // The text holds four coefficients, so the copy no longer takes the single-coefficient path and
  // its shader contains the polynomial with zeros. The mapping is unchanged, but the generated
  // source is not.
  EXPECT_NE(read->rayToPixelGlsl().find("const vec4 k = vec4(0, 0, 0, 0);"), std::string::npos);
  expectSameMapping(*equidistant, *read);

  for (const int fov : {90, 120, 140, 180}) {
    const auto camera = tracker::buildFisheyeCamera(
        intrinsicsOf(285.5, 286, 418, 400, {-0.0051, 0.0399, -0.0377, 0.0068}), 848, 800, fov);
    const std::string text = camera->serialize();
    // The field of view is the last entry and whole degrees are written without decimals, so it
    // matches std::to_string of the integer.
    EXPECT_EQ(text.substr(text.rfind(' ') + 1), std::to_string(fov));
    const auto copy = tracker::deserializeCamera(text);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->serialize(), text);
    expectSameMapping(*camera, *copy);
  }
}

TEST(CameraTextTest, UnknownTypeIsAnError) {
  std::string errors;
  // The type name is case-sensitive.
  EXPECT_FALSE(readQuietly("Pinhole 500 500 320 240 1 0 640 480", errors));
  EXPECT_EQ(errors, "Quilvane ERROR: invalid camera type Pinhole\n");
}

TEST(CameraTextTest, MalformedTextGivesNull) {
  const char *cases[] = {
      "",
      "pinhole",
      "pinhole 500 500 320",
      "pinhole 500 500 320 240 x 0 640 480",
      "pinhole 500 500 320 240 3 0.1 0.2",                 // coefficients run into the size
      "pinhole 500 500 320 240 2000000000 0 640 480",      // count far beyond any lens model
      "pinhole 500 500 320 240 99999999999999 0 640 480",  // count does not fit an int
      "pinhole 500 500 320 240 15 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 640 480",
      "fisheye 285 286 418 400 4 0 0 0 0 848 800",        // no field of view
      "fisheye 285 286 418 400 5 0 0 0 0 0 848 800 140",  // more than the model holds
      "pinhole 500 500 320 240 -1 640 480",               // a negative count
      // Values the builders refuse.
      "pinhole 0 500 320 240 0 640 480",
      "pinhole 500 -500 320 240 0 640 480",
      "fisheye 285 286 418 400 4 0 0 0 0 848 800 9e120",
      "fisheye 285 286 418 400 4 0 0 0 0 848 800 0",
  };
  for (const char *text : cases) {
    std::string errors;
    // The builders throw std::invalid_argument for values such as a zero focal length, but a
    // reader of text must get null instead of an exception.
    EXPECT_FALSE(readQuietly(text, errors)) << text;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(errors.rfind("Quilvane ERROR: invalid camera text", 0), 0u) << errors;
  }
}

// With a count of zero the next number is already the width, so 640 must not be taken for a
// coefficient.
TEST(CameraTextTest, CountOfZeroReadsNoCoefficients) {
  std::string errors;
  const auto camera = readQuietly("pinhole 500 500 320 240 0 640 480", errors);
  ASSERT_TRUE(camera);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(camera->getIntrinsics().distortionCoefficients.empty());
}

TEST(CameraGlslTest, PinholeSources) {
  const auto plain =
      tracker::buildPinholeCamera(intrinsicsOf(500, 512.345678, 320, 240, {0}), 640, 480);
  const std::string toRay = plain->pixelToRayGlsl();
  EXPECT_EQ(toRay.rfind("vec3 pixelToRay(vec2 pix) {", 0), 0u);
  // The shader constants have six significant digits: 1 / 512.345678 appears as 0.00195181. This
  // is coarser than the text form, which keeps the full value.
  for (const char *line : {"const vec2 ifocal = vec2(0.002,0.00195181);",
                           "const vec2 pp = vec2(320,240);", "vec2 pixNorm = (pix - pp) * ifocal;",
                           "vec3 ray = normalize(vec3(pixNorm, 1.0));", "return ray;"}) {
    EXPECT_NE(toRay.find(line), std::string::npos) << line;
  }
  // Without a rectifying rotation the source must not mention one.
  EXPECT_EQ(toRay.find("rot"), std::string::npos);

  const std::string toPixel = plain->rayToPixelGlsl();
  EXPECT_EQ(toPixel.rfind("vec2 rayToPixel(vec3 ray) {", 0), 0u);
  for (const char *line :
       {"vec2 pixNorm = ray.xy / ray.z;", "const vec2 focal = vec2(500,512.346);",
        "vec2 pix = pixNorm * focal + pp;", "return pix;"}) {
    EXPECT_NE(toPixel.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(toPixel.find("coeffs"), std::string::npos);

  const auto distorted =
      tracker::buildPinholeCamera(intrinsicsOf(500, 500, 320, 240, {0.1, 0, 0}), 640, 480);
  const std::string distortedToPixel = distorted->rayToPixelGlsl();
  for (const char *line :
       {"const vec3 coeffs = vec3(0.1, 0, 0);", "float r2 = dot(pixNorm, pixNorm);",
        "float theta = 1.0 + r2 * (coeffs.x + r2 * (coeffs.y + r2 * coeffs.z));",
        "pixNorm = pixNorm * theta;"}) {
    EXPECT_NE(distortedToPixel.find(line), std::string::npos) << line;
  }
  // The distortion comes before the focal lengths.
  EXPECT_LT(distortedToPixel.find("coeffs"), distortedToPixel.find("focal"));
}

TEST(CameraGlslTest, PinholeRotationIsWrittenInColumnOrder) {
  Eigen::Matrix3d rotation;
  rotation << 0, -1, 0,  //
      1, 0, 0,           //
      0, 0, 1;
  const auto camera =
      tracker::buildPinholeCamera(intrinsicsOf(500, 500, 320, 240, {0}), 640, 480, &rotation);
  const std::string toRay = camera->pixelToRayGlsl();
  // GLSL fills a mat3 column by column, so the columns (0, 1, 0), (-1, 0, 0) and (0, 0, 1) are
  // listed in turn. Written in row order, the same numbers would describe the inverse rotation.
  EXPECT_NE(toRay.find("const mat3 rot = mat3(0, 1, 0, -1, 0, 0, 0, 0, 1);\n"), std::string::npos);
  EXPECT_LT(toRay.find("normalize"), toRay.find("ray = rot * ray;"));
  const std::string toPixel = camera->rayToPixelGlsl();
  // The inverse applies R^T first.
  EXPECT_NE(toPixel.find("const mat3 rot = mat3(0, -1, 0, 1, 0, 0, 0, 0, 1);\n"),
            std::string::npos);
  // The ray has to be back in the camera frame before the division by z that yields pixNorm.
  EXPECT_LT(toPixel.find("ray = rot * ray;"), toPixel.find("pixNorm"));
}

TEST(CameraGlslTest, FisheyeSources) {
  const auto camera = tracker::buildFisheyeCamera(
      intrinsicsOf(285.5, 286, 418, 400, {-0.0051, 0.0399, -0.0377, 0.0068}), 848, 800, 140);
  const std::string toRay = camera->pixelToRayGlsl();
  EXPECT_EQ(toRay.rfind("vec3 pixelToRay(vec2 pix) {", 0), 0u);
  for (const char *line : {"float r = length(pixNorm);", "vec2 dirXY = pixNorm / r;",
                           "float theta = r;", "return vec3(sin(theta) * dirXY, cos(theta));"}) {
    EXPECT_NE(toRay.find(line), std::string::npos) << line;
  }
  const std::string toPixel = camera->rayToPixelGlsl();
  EXPECT_EQ(toPixel.rfind("vec2 rayToPixel(vec3 rayUnnorm) {", 0), 0u);
  for (const char *line :
       {"float invDist = 1.0 / length(rayUnnorm);", "vec3 ray = rayUnnorm * invDist;",
        "float t = acos(ray.z);", "float r = t;",
        "const vec4 k = vec4(-0.0051, 0.0399, -0.0377, 0.0068);", "float t2 = t * t;",
        "r = t*(1.0 + t2*(k.x + t2*(k.y + t2*(k.z + t2*k.w))));",
        "vec2 pixNorm = r * normalize(ray.xy);", "const vec2 focal = vec2(285.5,286);",
        "const vec2 pp = vec2(418,400);", "return pix;"}) {
    EXPECT_NE(toPixel.find(line), std::string::npos) << line;
  }
  const auto equidistant =
      tracker::buildFisheyeCamera(intrinsicsOf(285.5, 286, 418, 400, {0}), 848, 800, 140);
  // A single coefficient leaves distortion off, so the polynomial and its vec4 are absent, unlike
  // the four zeros read back from text.
  EXPECT_EQ(equidistant->rayToPixelGlsl().find("vec4"), std::string::npos);
}

}  // namespace
