#ifndef QUILVANE_TESTS_SUPPORT_SYNTHETIC_SCENE_HPP
#define QUILVANE_TESTS_SUPPORT_SYNTHETIC_SCENE_HPP

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace testsupport {

// An ideal pinhole camera without distortion; pixel (0, 0) is the centre of the first pixel.
struct PinholeView {
  double fx, fy, cx, cy;
  int width, height;

  static PinholeView forSize(int width, int height) {
    const double focal = 0.8 * width;
    return {focal, focal, 0.5 * (width - 1), 0.5 * (height - 1), width, height};
  }
  Eigen::Vector3d ray(const Eigen::Vector2d &pixel) const {
    return {(pixel.x() - cx) / fx, (pixel.y() - cy) / fy, 1.0};
  }
  Eigen::Vector2d project(const Eigen::Vector3d &pointInCamera) const {
    return {fx * pointInCamera.x() / pointInCamera.z() + cx,
            fy * pointInCamera.y() / pointInCamera.z() + cy};
  }
};

// A camera pose: cameraToWorld maps camera coordinates (x right, y down, z forward) to world.
struct CameraPose {
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d position = Eigen::Vector3d::Zero();

  Eigen::Vector3d toCamera(const Eigen::Vector3d &world) const {
    return rotation.transpose() * (world - position);
  }
  // The same rig moved along its own x axis (the second camera of a stereo pair).
  CameraPose shiftedAlongX(double baseline) const {
    return {rotation, position + rotation.col(0) * baseline};
  }
};

// The inside of an ellipsoidal room whose wall carries a smooth random texture, seen by
// pinhole cameras: a smooth non-planar scene without occlusions or creases, with exact depth at
// every pixel. An optional textured poster floats in front of the wall and can be moved on its
// own, to plant motions that disagree with the camera's.
class TexturedRoom {
 public:
  enum class Surface { WALL, POSTER };

  explicit TexturedRoom(unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(0.f, 1.f);
    texture.create(TEXTURE_SIZE, TEXTURE_SIZE, CV_32F);
    for (int y = 0; y < TEXTURE_SIZE; ++y) {
      for (int x = 0; x < TEXTURE_SIZE; ++x) texture.at<float>(y, x) = uniform(rng);
    }
    // Blurred with wrap-around so that the texture tiles without seams.
    const int margin = 16;
    cv::Mat padded;
    cv::copyMakeBorder(texture, padded, margin, margin, margin, margin, cv::BORDER_WRAP);
    cv::GaussianBlur(padded, padded, cv::Size(0, 0), 1.5);
    texture = padded(cv::Rect(margin, margin, TEXTURE_SIZE, TEXTURE_SIZE)).clone();
    cv::normalize(texture, texture, 10, 245, cv::NORM_MINMAX);
  }

  // Puts an axis-aligned square poster, facing the camera, at `center` with half side `half`.
  void setPoster(const Eigen::Vector3d &center, double half) {
    posterCenter = center;
    posterHalf = half;
    hasPoster = true;
  }

  // Ray from `origin` (inside the room) along `direction` (world): the distance factor t, the
  // surface hit and its texture coordinates in metres.
  Surface intersect(const Eigen::Vector3d &origin, const Eigen::Vector3d &direction, double &t,
                    Eigen::Vector2d &textureCoordinates) const {
    const Eigen::Vector3d o = (origin - ROOM_CENTER).cwiseQuotient(ROOM_AXES);
    const Eigen::Vector3d d = direction.cwiseQuotient(ROOM_AXES);
    const double a = d.dot(d), b = o.dot(d), c = o.dot(o) - 1.0;
    t = (-b + std::sqrt(b * b - a * c)) / a;
    if (hasPoster && direction.z() != 0.0) {
      const double candidate = (posterCenter.z() - origin.z()) / direction.z();
      if (candidate > 0 && candidate < t) {
        const Eigen::Vector3d hit = origin + candidate * direction;
        const Eigen::Vector2d local(hit.x() - posterCenter.x(), hit.y() - posterCenter.y());
        if (std::abs(local.x()) <= posterHalf && std::abs(local.y()) <= posterHalf) {
          t = candidate;
          // The poster's texture moves with it.
          textureCoordinates = local + Eigen::Vector2d(3.0, 7.0);
          return Surface::POSTER;
        }
      }
    }
    // The texture is laid on the wall as a slide projector at the world origin would throw it,
    // about two pixels per texel for a 640-pixel-wide view from there: isotropic in view, yet
    // fixed to the wall, so that it moves with the wall's true depth.
    const Eigen::Vector3d hit = origin + t * direction;
    textureCoordinates = Eigen::Vector2d(hit.x() / hit.z(), hit.y() / hit.z()) * (256.0 * TEXEL) +
                         Eigen::Vector2d(12.8, 12.8);
    return Surface::WALL;
  }

  // The world point seen at a pixel.
  Eigen::Vector3d pointAt(const Eigen::Vector2d &pixel, const PinholeView &view,
                          const CameraPose &pose, Surface *surface = nullptr) const {
    const Eigen::Vector3d direction = pose.rotation * view.ray(pixel);
    double t;
    Eigen::Vector2d textureCoordinates;
    const Surface hit = intersect(pose.position, direction, t, textureCoordinates);
    if (surface) *surface = hit;
    return pose.position + t * direction;
  }

  // The grey image of a view; with `depth`, also the depth along the optical axis of every
  // pixel (32-bit float, in metres).
  cv::Mat render(const PinholeView &view, const CameraPose &pose, cv::Mat *depth = nullptr) const {
    cv::Mat image(view.height, view.width, CV_8U);
    if (depth) depth->create(view.height, view.width, CV_32F);
    for (int y = 0; y < view.height; ++y) {
      unsigned char *row = image.ptr<unsigned char>(y);
      for (int x = 0; x < view.width; ++x) {
        const Eigen::Vector3d ray = view.ray(Eigen::Vector2d(x, y));
        double t;
        Eigen::Vector2d uv;
        intersect(pose.position, pose.rotation * ray, t, uv);
        row[x] = static_cast<unsigned char>(sample(uv.x() / TEXEL, uv.y() / TEXEL) + 0.5);
        // The ray's z is 1, so t is the depth.
        if (depth) depth->at<float>(y, x) = static_cast<float>(t);
      }
    }
    return image;
  }

 private:
  static constexpr int TEXTURE_SIZE = 1024;
  static constexpr double TEXEL = 0.025;  // metres per texel
  inline static const Eigen::Vector3d ROOM_CENTER{0.0, 0.0, 1.5};
  inline static const Eigen::Vector3d ROOM_AXES{5.0, 3.5, 9.0};

  // Bilinear look-up with wrap-around (the texture size is a power of two).
  double sample(double u, double v) const {
    const double fu = std::floor(u), fv = std::floor(v);
    const double au = u - fu, av = v - fv;
    constexpr int MASK = TEXTURE_SIZE - 1;
    const int x0 = static_cast<int>(fu) & MASK, y0 = static_cast<int>(fv) & MASK;
    const int x1 = (x0 + 1) & MASK, y1 = (y0 + 1) & MASK;
    const float *r0 = texture.ptr<float>(y0);
    const float *r1 = texture.ptr<float>(y1);
    return (1 - av) * ((1 - au) * r0[x0] + au * r0[x1]) + av * ((1 - au) * r1[x0] + au * r1[x1]);
  }

  cv::Mat texture;
  bool hasPoster = false;
  Eigen::Vector3d posterCenter = Eigen::Vector3d::Zero();
  double posterHalf = 0.0;
};

// A smooth camera path inside the room: a pan to the right with a slow yaw and some roll.
inline CameraPose cameraPathPose(int frame) {
  const double s = frame;
  CameraPose pose;
  pose.rotation = (Eigen::AngleAxisd(0.004 * s, Eigen::Vector3d::UnitY()) *
                   Eigen::AngleAxisd(0.002 * s, Eigen::Vector3d::UnitZ()))
                      .toRotationMatrix();
  pose.position = Eigen::Vector3d(0.02 * s, -0.005 * s, 0.01 * s);
  return pose;
}

// A rig that hovers: a slow sway of well under a pixel per frame at 640 pixels across, so
// that tracks live for many frames, as on a drone resting or a headset held still.
inline CameraPose hoveringPathPose(int frame) {
  const double phase = 2.0 * M_PI * frame;
  CameraPose pose;
  pose.rotation = (Eigen::AngleAxisd(0.03 * std::sin(phase / 240.0), Eigen::Vector3d::UnitY()) *
                   Eigen::AngleAxisd(0.01 * std::sin(phase / 170.0), Eigen::Vector3d::UnitX()))
                      .toRotationMatrix();
  pose.position = Eigen::Vector3d(0.1 * std::sin(phase / 300.0), 0.03 * std::sin(phase / 200.0),
                                  0.0005 * frame);
  return pose;
}

}  // namespace testsupport

#endif
