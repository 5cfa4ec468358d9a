/*
 * Holds what the camera models share: checks on intrinsics, the matrix K and its inverse, the
 * image bounds test, number formatting and the common parts of the shader sources. buildCamera
 * picks the model from the intrinsics record. Intrinsics have to satisfy
 * requireBuildableIntrinsics before a CameraBase is built from them, since its constructor inverts
 * K without testing it. The prologue and epilogue shader texts are fragments that meet a model's
 * own code in the variable pixNorm.
 */
#include "tracker/camera/camera.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "commandline/parameters.hpp"
#include "tracker/camera/camera_base.hpp"

namespace tracker {
namespace {

Eigen::Matrix3d intrinsicMatrixOf(const CameraIntrinsics &intrinsics) {
  Eigen::Matrix3d k;
  k << intrinsics.focalLengthX, 0, intrinsics.principalPointX,  //
      0, intrinsics.focalLengthY, intrinsics.principalPointY,   //
      0, 0, 1;
  return k;
}

[[noreturn]] void rejectIntrinsic(const char *field, const char *requirement, double value) {
  throw std::invalid_argument(std::string("camera ") + field + " " + requirement + ", got " +
                              formatExact(value));
}

std::string format(double value, int precision) {
  // The stream's default notation matches %g. The classic locale keeps the decimal mark a point; a
  // comma would split one number into two vec2 arguments in the shader text.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(precision);
  out << value;
  return out.str();
}

}  // namespace

Camera::~Camera() = default;

bool Camera::pixelToNormalized(const Eigen::Vector2d &pixel, Eigen::Vector2d &normalized) const {
  Eigen::Vector3d ray;
  // The negated comparison also refuses a NaN z, which "z <= 0" would let through. The output
  // stays untouched whenever false is returned.
  if (!pixelToRay(pixel, ray) || !(ray.z() > 0)) return false;
  // A ray just in front of the camera can have coordinates beyond the double range.
  const Eigen::Vector2d result = ray.head<2>() / ray.z();
  if (!result.allFinite()) return false;
  normalized = result;
  return true;
}

// The inverse is computed from the intrinsicMatrix member, so that member has to stay declared
// before inverseIntrinsicMatrix in the class.
CameraBase::CameraBase(const CameraIntrinsics &intrinsics, int width, int height,
                       bool hasDistortion)
    : imageWidth(width),
      imageHeight(height),
      intrinsicMatrix(intrinsicMatrixOf(intrinsics)),
      inverseIntrinsicMatrix(intrinsicMatrix.inverse()),
      hasDistortion(hasDistortion) {}

double CameraBase::getFocalLength() const {
  return (intrinsicMatrix(0, 0) + intrinsicMatrix(1, 1)) / 2;
}

void CameraBase::getImageSize(int &width, int &height) const {
  width = imageWidth;
  height = imageHeight;
}

bool CameraBase::roundsIntoImage(const Eigen::Vector2d &pixel) const {
  // Compared as doubles: the same test as converting the rounded values to int, without the
  // undefined conversion of huge or non-finite coordinates.
  const double i = std::round(pixel.x());
  const double j = std::round(pixel.y());
  // For a width of 640, x from -0.4 to 639.4 passes, while -0.5 rounds to -1 and 639.5 to 640,
  // both outside. NaN fails these comparisons and is refused.
  return i >= 0 && i < imageWidth && j >= 0 && j < imageHeight;
}

// The distortion coefficients stay as CameraIntrinsics initialises them, so a caller that needs
// them has to add them.
CameraIntrinsics CameraBase::intrinsicsWithoutDistortion(CameraModel model) const {
  CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsicMatrix(0, 0);
  intrinsics.focalLengthY = intrinsicMatrix(1, 1);
  intrinsics.principalPointX = intrinsicMatrix(0, 2);
  intrinsics.principalPointY = intrinsicMatrix(1, 2);
  intrinsics.model = model;
  return intrinsics;
}

std::string CameraBase::pixelToRayGlslPrologue() const {
  // The function body stays open: the text that follows must turn pixNorm into the returned ray
  // and close the brace, without redeclaring ifocal or pp. A focal length of 500 is written as the
  // factor 0.002.
  return "vec3 pixelToRay(vec2 pix) {\n"
         "  const vec2 ifocal = vec2(" +
         formatShort(1 / intrinsicMatrix(0, 0)) + "," + formatShort(1 / intrinsicMatrix(1, 1)) +
         ");\n"
         "  const vec2 pp = vec2(" +
         formatShort(intrinsicMatrix(0, 2)) + "," + formatShort(intrinsicMatrix(1, 2)) +
         ");\n"
         "  vec2 pixNorm = (pix - pp) * ifocal;\n";
}

void requireBuildableIntrinsics(const CameraIntrinsics &intrinsics, int maxCoefficients) {
  // Everything the models compute goes through K and its inverse, which a focal length too
  // small to invert would make infinite.
  for (const auto &focal : {std::make_pair("focalLengthX", intrinsics.focalLengthX),
                            std::make_pair("focalLengthY", intrinsics.focalLengthY)}) {
    // NaN fails the first test, infinity the second, and a value such as 1e-310 the third, because
    // its reciprocal overflows.
    if (!(focal.second > 0 && std::isfinite(focal.second) && std::isfinite(1 / focal.second)))
      rejectIntrinsic(focal.first, "must be finite and positive", focal.second);
  }
  for (const auto &point : {std::make_pair("principalPointX", intrinsics.principalPointX),
                            std::make_pair("principalPointY", intrinsics.principalPointY)}) {
    if (!std::isfinite(point.second)) rejectIntrinsic(point.first, "must be finite", point.second);
  }
  const size_t count = intrinsics.distortionCoefficients.size();
  if (count > size_t(maxCoefficients)) {
    throw std::invalid_argument("camera distortionCoefficients: the model takes at most " +
                                std::to_string(maxCoefficients) + ", got " +
                                std::to_string(count));
  }
  for (const double coefficient : intrinsics.distortionCoefficients) {
    if (!std::isfinite(coefficient))
      rejectIntrinsic("distortionCoefficients", "must be finite", coefficient);
  }
}

std::string CameraBase::rayToPixelGlslEpilogue() const {
  // Expects pixNorm to be declared by the shader text before it, which must not declare focal, pp
  // or pix in the same scope.
  return "  const vec2 focal = vec2(" + formatShort(intrinsicMatrix(0, 0)) + "," +
         formatShort(intrinsicMatrix(1, 1)) +
         ");\n"
         "  const vec2 pp = vec2(" +
         formatShort(intrinsicMatrix(0, 2)) + "," + formatShort(intrinsicMatrix(1, 2)) +
         ");\n"
         "  vec2 pix = pixNorm * focal + pp;\n"
         "  return pix;\n"
         "}";
}

std::string formatExact(double value) {
  return format(value, 16);
}

std::string formatShort(double value) {
  return format(value, 6);
}

int maxDistortionCoefficients(CameraModel model) {
  return model == CameraModel::KANNALA_BRANDT4 ? kMaxFisheyeCoefficients : kMaxPinholeCoefficients;
}

std::unique_ptr<Camera> buildCamera(const CameraIntrinsics &intrinsics,
                                    const TrackerParameters &parameters, int width, int height) {
  if (intrinsics.model == CameraModel::KANNALA_BRANDT4) {
    // Only this branch reads the tracker parameters.
    return buildFisheyeCamera(intrinsics, width, height, parameters.validCameraFov);
  }
  return buildPinholeCamera(intrinsics, width, height);
}

}  // namespace tracker
