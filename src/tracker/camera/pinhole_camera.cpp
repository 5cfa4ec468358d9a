/*
 * Maps pixels to unit rays and rays to pixels for a pinhole camera with polynomial radial
 * distortion and an optional rectifying rotation. Pixel to ray moves the pixel to the normalised
 * plane, inverts the distortion by Newton's method, normalises and then rotates. Ray to pixel runs
 * that chain backwards and can also give the derivative by the ray. Other methods emit shader text
 * or a text form of the parameters. The members declared here are const, so calls leave no state
 * behind for one another.
 */
#include <Eigen/Dense>
#include <cmath>
#include <sstream>
#include <vector>

#include "tracker/camera/camera_base.hpp"

namespace tracker {
namespace {

constexpr int kMaxUndistortSteps = 100;
// Newton steps shorter than this (in normalised image units) end the inversion; the
// estimate after such a step is far more accurate than the step itself.
constexpr double kUndistortStepTolerance = 1e-5;
// Bound on the Frobenius norm of the rotation minus the identity; at or below it the rotation is
// dropped and its multiplications are skipped.
constexpr double kIdentityTolerance = 1e-8;

// The default list {0} means "no distortion"; any other non-empty list switches it on.
bool distortionEnabled(const std::vector<double> &coefficients) {
  // {0, 0} therefore counts as distortion: the radial factor is then 1 everywhere, which changes
  // no result but takes the longer path.
  return !coefficients.empty() && !(coefficients.size() == 1 && coefficients[0] == 0.0);
}

// Lets a short list stand for one padded with zeros: {0.1} gives k1 = 0.1 and k2 = k3 = 0.
double coefficientOrZero(const std::vector<double> &coefficients, size_t index) {
  return index < coefficients.size() ? coefficients[index] : 0.0;
}

class PinholeCamera final : public CameraBase {
 public:
  PinholeCamera(const CameraIntrinsics &intrinsics, int width, int height,
                const Eigen::Matrix3d *rotation)
      : CameraBase(intrinsics, width, height, distortionEnabled(intrinsics.distortionCoefficients)),
        coefficients(intrinsics.distortionCoefficients),
        k1(coefficientOrZero(coefficients, 0)),
        k2(coefficientOrZero(coefficients, 1)),
        k3(coefficientOrZero(coefficients, 2)),
        hasRectifyingRotation(rotation != nullptr &&
                              (*rotation - Eigen::Matrix3d::Identity()).norm() >
                                  kIdentityTolerance),
        rectifyingRotation(hasRectifyingRotation ? *rotation : Eigen::Matrix3d::Identity()) {}

  bool pixelToRay(const Eigen::Vector2d &pixel, Eigen::Vector3d &ray) const override {
    const Eigen::Vector2d distorted = pixelToPlane(pixel);
    const double xd = distorted.x(), yd = distorted.y();
    // The factor depends on the distorted radius alone, so undistorting slides the point along its
    // line through the principal point.
    const double scale = hasDistortion ? undistortionScale(xd * xd + yd * yd) : 1.0;
    const double x = scale * xd, y = scale * yd;
    const double squaredNorm = x * x + y * y + 1;
    // Beyond that the ray would not have unit length.
    if (!std::isfinite(squaredNorm)) return false;
    const double inverseNorm = 1 / std::sqrt(squaredNorm);
    ray = Eigen::Vector3d(x * inverseNorm, y * inverseNorm, inverseNorm);
    // A rotation keeps the length, so the ray needs no second normalisation.
    if (hasRectifyingRotation) ray = rectifyingRotation * ray;
    return ray.allFinite();
  }

  bool isValidPixel(const Eigen::Vector2d &pixel) const override { return roundsIntoImage(pixel); }

  bool rayToPixel(const Eigen::Vector3d &ray, Eigen::Vector2d &pixel,
                  Eigen::Matrix<double, 2, 3> *jacobian) const override {
    if (!hasFiniteLength(ray)) return false;
    // The transpose of a rotation is its inverse, so this undoes the last step of pixelToRay.
    const Eigen::Vector3d v = hasRectifyingRotation ? rectifyingRotation.transpose() * ray : ray;
    // A point level with or behind the camera centre has no projection; the negated comparison
    // also rejects NaN.
    if (!(v.z() > 0)) return false;
    const double x = v.x() / v.z(), y = v.y() / v.z();
    double l = 1, dl = 0;
    if (hasDistortion) radialFactor(x * x + y * y, l, dl);
    const Eigen::Matrix2d a = intrinsicMatrix.topLeftCorner<2, 2>();
    const Eigen::Vector2d result =
        a * Eigen::Vector2d(l * x, l * y) + intrinsicMatrix.block<2, 1>(0, 2);
    if (!result.allFinite()) return false;
    if (jacobian) {
      // Derivative of (l x, l y) by (x, y). dl is the derivative by x^2 + y^2, hence the factors
      // of 2. With k1 = 0.1 alone at x = 1, y = 0: l = 1.1 and dl = 0.1, so the diagonal is 1.3
      // along the radius and 1.1 across it.
      Eigen::Matrix2d d;
      d << l + 2 * x * x * dl, 2 * x * y * dl,  //
          2 * x * y * dl, l + 2 * y * y * dl;
      // Derivative of the perspective division by v; the common factor 1 / v.z is applied
      // afterwards.
      Eigen::Matrix<double, 2, 3> p;
      p << 1, 0, -x,  //
          0, 1, -y;
      p /= v.z();
      Eigen::Matrix<double, 2, 3> derivative = a * d * p;
      // v is the transposed rotation times the ray, so by the chain rule the same matrix joins on
      // the right.
      if (hasRectifyingRotation) derivative = derivative * rectifyingRotation.transpose();
      if (!derivative.allFinite()) return false;
      *jacobian = derivative;
    }
    // Written last, after the Jacobian has passed its check, so a false return leaves both outputs
    // untouched.
    pixel = result;
    return true;
  }

  std::string pixelToRayGlsl() const override {
    std::ostringstream s;
    s << pixelToRayGlslPrologue() << "  vec3 ray = normalize(vec3(pixNorm, 1.0));\n";
    if (hasRectifyingRotation) {
      s << "  const mat3 rot = " << glslMatrix(rectifyingRotation) << ";\n"
        << "  ray = rot * ray;\n";
    }
    s << "  return ray;\n"
      << "}";
    return s.str();
  }

  std::string rayToPixelGlsl() const override {
    std::ostringstream s;
    s << "vec2 rayToPixel(vec3 ray) {\n";
    if (hasRectifyingRotation) {
      s << "  const mat3 rot = " << glslMatrix(rectifyingRotation.transpose()) << ";\n"
        << "  ray = rot * ray;\n";
    }
    s << "  vec2 pixNorm = ray.xy / ray.z;\n";
    if (hasDistortion) {
      // The same polynomial as radialFactor, with the coefficients baked in as constants. The
      // shader variable theta holds the radial factor, not an angle.
      s << "  const vec3 coeffs = vec3(" << formatShort(k1) << ", " << formatShort(k2) << ", "
        << formatShort(k3) << ");\n"
        << "  float r2 = dot(pixNorm, pixNorm);\n"
        << "  float theta = 1.0 + r2 * (coeffs.x + r2 * (coeffs.y + r2 * coeffs.z));\n"
        << "  pixNorm = pixNorm * theta;\n";
    }
    s << rayToPixelGlslEpilogue();
    return s.str();
  }

  CameraIntrinsics getIntrinsics() const override {
    CameraIntrinsics intrinsics = intrinsicsWithoutDistortion(CameraModel::PINHOLE);
    intrinsics.distortionCoefficients = coefficients;
    return intrinsics;
  }

  // Writes the layout that deserializeCamera reads. The count precedes the coefficients so that
  // the reader knows where the image size begins; the rectifying rotation is not part of the text.
  std::string serialize() const override {
    std::ostringstream s;
    s << "pinhole " << formatExact(intrinsicMatrix(0, 0)) << " "
      << formatExact(intrinsicMatrix(1, 1)) << " " << formatExact(intrinsicMatrix(0, 2)) << " "
      << formatExact(intrinsicMatrix(1, 2)) << " " << coefficients.size();
    for (double c : coefficients) s << " " << formatExact(c);
    s << " " << imageWidth << " " << imageHeight;
    return s.str();
  }

 private:
  // L(s) = 1 + k1 s + k2 s^2 + k3 s^3 and its derivative.
  void radialFactor(double s, double &l, double &dl) const {
    l = 1 + s * (k1 + s * (k2 + s * k3));
    dl = k1 + s * (2 * k2 + 3 * k3 * s);
  }

  // Newton's method on L(x^2 + y^2) (x, y) = (xd, yd), started at the distorted point. The
  // distortion is radial, so every Newton step keeps (x, y) = t (xd, yd): the two-dimensional
  // iteration reduces to one on t, with the same iterates and step lengths. Returns t.
  double undistortionScale(double distortedRadius2) const {
    double t = 1;
    for (int step = 0; step < kMaxUndistortSteps; ++step) {
      const double s = t * t * distortedRadius2;
      double l, dl;
      radialFactor(s, l, dl);
      // Newton step for t L(t^2 r^2) = 1, where r is the distorted radius; the denominator is the
      // derivative of the left side by t. With k1 = 0.1 alone and r = 1, the first step is (1 -
      // 1.1) / (1.1 + 0.2) = -0.077, giving t = 0.923, already close to the solution 0.9217.
      const double dt = (1 - t * l) / (l + 2 * s * dl);
      t += dt;
      // Written so that a non-finite step also ends the iteration.
      if (!(dt * dt * distortedRadius2 > kUndistortStepTolerance * kUndistortStepTolerance)) break;
    }
    // The latest estimate is returned even when the step limit ends the loop; pixelToRay rejects a
    // non-finite one.
    return t;
  }

  static std::string glslMatrix(const Eigen::Matrix3d &m) {
    std::string text = "mat3(";
    // GLSL fills a mat3 column by column: i = 5 picks row 2, column 1.
    for (int i = 0; i < 9; ++i) {
      if (i > 0) text += ", ";
      text += formatShort(m(i % 3, i / 3));  // column order
    }
    return text + ")";
  }

  // Initialisation follows declaration order: coefficients must stay ahead of k1 to k3, and
  // hasRectifyingRotation ahead of rectifyingRotation, because the later ones are computed from
  // the earlier.
  const std::vector<double> coefficients;
  const double k1, k2, k3;
  const bool hasRectifyingRotation;
  const Eigen::Matrix3d rectifyingRotation;
};

}  // namespace

// A null rotation means none. The matrix is copied into the camera, so the pointer only has to be
// valid during the call.
std::unique_ptr<Camera> buildPinholeCamera(const CameraIntrinsics &intrinsics, int width,
                                           int height, const Eigen::Matrix3d *rectifyingRotation) {
  requireBuildableIntrinsics(intrinsics, kMaxPinholeCoefficients);
  return std::make_unique<PinholeCamera>(intrinsics, width, height, rectifyingRotation);
}

}  // namespace tracker
