#include <Eigen/Dense>
#include <array>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tracker/camera/camera_base.hpp"
#include "util/logging.hpp"

namespace tracker {
namespace {

constexpr int kInverseTableSize = 50;
constexpr int kMaxNewtonSteps = 20;
// Starting guesses that failed to converge; pixelToRay then starts from this value.
constexpr double kNotConverged = -1;

double degreesToRadians(double degrees) {
  return degrees / 180 * M_PI;
}

class FisheyeCamera final : public CameraBase {
 public:
  FisheyeCamera(const CameraIntrinsics &intrinsics, int width, int height, double validFovDegrees)
      : CameraBase(intrinsics, width, height, intrinsics.distortionCoefficients.size() > 1),
        fisheyeCoefficients(coefficientsOf(intrinsics)),
        maxTheta(0.5 * degreesToRadians(validFovDegrees)),
        maxThetaDistorted(hasDistortion ? distortedAngle(maxTheta) : maxTheta),
        tableIndexPerRadius(kInverseTableSize / maxThetaDistorted),
        // One hundredth of a pixel, as an angle.
        tolerance(0.01 / getFocalLength()) {
    if (hasDistortion) buildInverseTable();
  }

  bool pixelToRay(const Eigen::Vector2d &pixel, Eigen::Vector3d &ray) const override {
    const Eigen::Vector2d plane = pixelToPlane(pixel);
    const double nx = plane.x(), ny = plane.y();
    const double r = std::sqrt(nx * nx + ny * ny);
    // Also catches a non-finite pixel.
    if (!(r <= maxThetaDistorted)) {
      writeRay(maxTheta, nx / r, ny / r, ray);
      return false;
    }
    // The direction is undefined at the principal point; the optical axis is the limit.
    if (r == 0) {
      ray = Eigen::Vector3d::UnitZ();
      return true;
    }
    double theta = r;
    if (hasDistortion) {
      const double position = std::floor(std::max(r * tableIndexPerRadius, 0.0));
      const int index = position < kInverseTableSize - 1 ? int(position) : kInverseTableSize - 1;
      theta = inverseTable[index];
      if (solveAngle(r, theta)) {
        if (theta < 0) {
          ray = Eigen::Vector3d::UnitZ();
          return true;
        }
      } else {
        // Once per camera: the tracker asks for the rays of its points at every frame.
        notConvergedWarning.warn("undistort() did not converge.");
        theta = r;
      }
    }
    const double inverseR = 1 / r;
    writeRay(theta, nx * inverseR, ny * inverseR, ray);
    return ray.allFinite();
  }

  bool isValidPixel(const Eigen::Vector2d &pixel) const override {
    if (!roundsIntoImage(pixel)) return false;
    // pixelToRay fails exactly beyond the largest valid distorted radius.
    const Eigen::Vector2d plane = pixelToPlane(pixel);
    return std::sqrt(plane.x() * plane.x() + plane.y() * plane.y()) <= maxThetaDistorted;
  }

  bool rayToPixel(const Eigen::Vector3d &ray, Eigen::Vector2d &pixel,
                  Eigen::Matrix<double, 2, 3> *jacobian) const override {
    if (!(ray.z() > 0) || !hasFiniteLength(ray)) return false;
    const double rho2 = ray.x() * ray.x() + ray.y() * ray.y();
    const double rho = std::sqrt(rho2);
    // The angle to the optical axis; atan2 stays accurate near the axis where acos does not.
    const double theta = std::atan2(rho, ray.z());
    if (!(theta <= maxTheta)) return false;
    const double thetaD = hasDistortion ? distortedAngle(theta) : theta;
    const Eigen::Vector2d direction = rho2 > 0 ? Eigen::Vector2d(ray.x() / rho, ray.y() / rho)
                                               : Eigen::Vector2d(ray.x(), ray.y());
    const Eigen::Matrix2d a = intrinsicMatrix.topLeftCorner<2, 2>();
    const Eigen::Vector2d result = a * (thetaD * direction) + intrinsicMatrix.block<2, 1>(0, 2);
    if (!result.allFinite()) return false;
    if (jacobian) {
      Eigen::Matrix<double, 2, 3> inner;
      if (rho2 > 0) {
        const double g = hasDistortion ? distortedAngleDerivative(theta) : 1.0;
        const double n2 = rho2 + ray.z() * ray.z();
        // Gradient of theta = atan2(rho, z) with respect to the ray.
        Eigen::Vector3d thetaGradient;
        thetaGradient << ray.z() / n2 * direction, -rho / n2;
        inner.leftCols<2>() =
            thetaD / rho * (Eigen::Matrix2d::Identity() - direction * direction.transpose());
        inner.col(2).setZero();
        inner += g * direction * thetaGradient.transpose();
      } else {
        // Limit on the optical axis, where theta_d'(0) = 1.
        inner << 1 / ray.z(), 0, 0,  //
            0, 1 / ray.z(), 0;
      }
      const Eigen::Matrix<double, 2, 3> derivative = a * inner;
      if (!derivative.allFinite()) return false;
      *jacobian = derivative;
    }
    pixel = result;
    return true;
  }

  std::string pixelToRayGlsl() const override {
    std::ostringstream s;
    s << pixelToRayGlslPrologue() << "  float r = length(pixNorm);\n"
      << "  vec2 dirXY = pixNorm / r;\n"
      << "  float theta = r;\n"
      << "  return vec3(sin(theta) * dirXY, cos(theta));\n"
      << "}";
    return s.str();
  }

  std::string rayToPixelGlsl() const override {
    std::ostringstream s;
    s << "vec2 rayToPixel(vec3 rayUnnorm) {\n"
      << "  float invDist = 1.0 / length(rayUnnorm);\n"
      << "  vec3 ray = rayUnnorm * invDist;\n"
      << "  float t = acos(ray.z);\n"
      << "  float r = t;\n";
    if (hasDistortion) {
      s << "  const vec4 k = vec4(" << formatShort(fisheyeCoefficients[0]) << ", "
        << formatShort(fisheyeCoefficients[1]) << ", " << formatShort(fisheyeCoefficients[2])
        << ", " << formatShort(fisheyeCoefficients[3]) << ");\n"
        << "  float t2 = t * t;\n"
        << "  r = t*(1.0 + t2*(k.x + t2*(k.y + t2*(k.z + t2*k.w))));\n";
    }
    s << "  vec2 pixNorm = r * normalize(ray.xy);\n" << rayToPixelGlslEpilogue();
    return s.str();
  }

  CameraIntrinsics getIntrinsics() const override {
    CameraIntrinsics intrinsics = intrinsicsWithoutDistortion(CameraModel::KANNALA_BRANDT4);
    intrinsics.distortionCoefficients.assign(fisheyeCoefficients.begin(),
                                             fisheyeCoefficients.end());
    return intrinsics;
  }

  std::string serialize() const override {
    std::ostringstream s;
    s << "fisheye " << formatExact(intrinsicMatrix(0, 0)) << " "
      << formatExact(intrinsicMatrix(1, 1)) << " " << formatExact(intrinsicMatrix(0, 2)) << " "
      << formatExact(intrinsicMatrix(1, 2)) << " 4";
    for (double c : fisheyeCoefficients) s << " " << formatExact(c);
    s << " " << imageWidth << " " << imageHeight << " " << formatExact(maxTheta * 2 * 180 / M_PI);
    return s.str();
  }

 private:
  // k1..k4 of a distorted model; a short list is padded with zeros, the equidistant model
  // (at most one coefficient) has none.
  static std::array<double, 4> coefficientsOf(const CameraIntrinsics &intrinsics) {
    std::array<double, 4> k{0, 0, 0, 0};
    const std::vector<double> &list = intrinsics.distortionCoefficients;
    if (list.size() > 1) {
      for (size_t i = 0; i < k.size() && i < list.size(); ++i) k[i] = list[i];
    }
    return k;
  }

  static void writeRay(double theta, double dx, double dy, Eigen::Vector3d &ray) {
    const double sinTheta = std::sin(theta);
    ray = Eigen::Vector3d(sinTheta * dx, sinTheta * dy, std::cos(theta));
  }

  double distortedAngle(double theta) const {
    const double t2 = theta * theta;
    const std::array<double, 4> &k = fisheyeCoefficients;
    return theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
  }

  double distortedAngleDerivative(double theta) const {
    const double t2 = theta * theta;
    const std::array<double, 4> &k = fisheyeCoefficients;
    return 1 + t2 * (3 * k[0] + t2 * (5 * k[1] + t2 * (7 * k[2] + t2 * 9 * k[3])));
  }

  // Newton's method on theta_d(theta) = radius from the given start; false when it does not
  // converge within the step limit.
  bool solveAngle(double radius, double &theta) const {
    for (int step = 0; step < kMaxNewtonSteps; ++step) {
      const double delta = (distortedAngle(theta) - radius) / distortedAngleDerivative(theta);
      theta -= delta;
      if (std::abs(delta) < tolerance) return true;
    }
    return false;
  }

  // Angles for the radii in the middle of 50 equal slices of the valid range, each solved from
  // the previous one, so that per-pixel inversions start next to their solution.
  void buildInverseTable() {
    const double sliceWidth = maxThetaDistorted / kInverseTableSize;
    inverseTable.resize(kInverseTableSize);
    double theta = 0;
    for (int i = 0; i < kInverseTableSize; ++i) {
      if (i > 0) theta = inverseTable[i - 1] + sliceWidth;
      inverseTable[i] =
          solveAngle((i + 0.5) * sliceWidth, theta) ? std::max(theta, 0.0) : kNotConverged;
    }
  }

  const std::array<double, 4> fisheyeCoefficients;
  std::vector<double> inverseTable;
  const double maxTheta;
  const double maxThetaDistorted;
  const double tableIndexPerRadius;
  const double tolerance;
  const util::OnceWarning notConvergedWarning;
};

}  // namespace

std::unique_ptr<Camera> buildFisheyeCamera(const CameraIntrinsics &intrinsics, int width,
                                           int height, double validFovDegrees) {
  requireBuildableIntrinsics(intrinsics, kMaxFisheyeCoefficients);
  // Beyond a full turn the angles of the model have no meaning; a field of view so small that
  // its half angle rounds to nothing leaves no valid pixel.
  if (!(0.5 * degreesToRadians(validFovDegrees) > 0 && validFovDegrees <= 360)) {
    throw std::invalid_argument("camera validCameraFov must be in (0, 360] degrees, got " +
                                formatExact(validFovDegrees));
  }
  return std::make_unique<FisheyeCamera>(intrinsics, width, height, validFovDegrees);
}

}  // namespace tracker
