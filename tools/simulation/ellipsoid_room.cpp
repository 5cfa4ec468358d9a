/*
 * Builds a repeatable test scene: a textured ellipsoidal shell, posters that borrow its texture,
 * two camera paths and a simple pinhole model. The seed determines the texture, and the poses
 * depend on the frame number alone, so frames can be taken in any order. addPoster needs a room
 * that already has its shell, as ellipsoidRoom returns it.
 */
#include "tools/simulation/ellipsoid_room.hpp"

#include <cmath>
#include <random>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

namespace simulation {
namespace {

constexpr int TEXTURE_SIZE = 1024;
constexpr double METRES_PER_TEXEL = 0.025;

// Uniform noise blurred with wrap-around, so that it tiles without seams.
cv::Mat blurredNoise(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uniform(0.f, 1.f);
  cv::Mat texture(TEXTURE_SIZE, TEXTURE_SIZE, CV_32F);
  for (int y = 0; y < TEXTURE_SIZE; ++y) {
    for (int x = 0; x < TEXTURE_SIZE; ++x) texture.at<float>(y, x) = uniform(rng);
  }
  // Wider than the blur's reach, which is 6 texels for a float image at sigma 1.5. The blur's own
  // border handling therefore touches only padding that is cut away, and opposite edges of the
  // texture still match.
  const int margin = 16;
  cv::Mat padded;
  cv::copyMakeBorder(texture, padded, margin, margin, margin, margin, cv::BORDER_WRAP);
  cv::GaussianBlur(padded, padded, cv::Size(0, 0), 1.5);
  texture = padded(cv::Rect(margin, margin, TEXTURE_SIZE, TEXTURE_SIZE)).clone();
  // Blurring averages the noise towards its mean, so the contrast is stretched again to the range
  // 10 to 245.
  cv::normalize(texture, texture, 10, 245, cv::NORM_MINMAX);
  return texture;
}

}  // namespace

World ellipsoidRoom(unsigned seed) {
  World room;
  TexturedShell shell;
  shell.center = Eigen::Vector3d(0.0, 0.0, 1.5);
  shell.semiAxes = Eigen::Vector3d(5.0, 3.5, 9.0);
  shell.texture = room.addTexture(Texture(blurredNoise(seed)));
  shell.projector = Eigen::Vector3d::Zero();
  shell.texelsPerSlope = 256.0;
  shell.textureCenter = Eigen::Vector2d(512.0, 512.0);
  room.setShell(shell);
  return room;
}

int addPoster(World &room, const Eigen::Vector3d &center, double half) {
  TexturedPlane poster;
  poster.center = center;
  poster.halfWidth = poster.halfHeight = half;
  // Shares the shell's texture index instead of adding a texture, hence the need for a shell.
  poster.texture = room.shell()->texture;
  // At this scale a poster with a half side of 0.5 m covers 40 by 40 texels, centred on texel
  // (120, 280).
  poster.metresPerTexel = METRES_PER_TEXEL;
  // A part of the texture well away from the one the wall shows in view.
  poster.textureCenter = Eigen::Vector2d(3.0, 7.0) / METRES_PER_TEXEL;
  return room.addPlane(poster);
}

CameraPose ellipsoidRoomCameraPose(int frame) {
  const double s = frame;
  CameraPose pose;
  pose.cameraToWorld = (Eigen::AngleAxisd(0.004 * s, Eigen::Vector3d::UnitY()) *
                        Eigen::AngleAxisd(0.002 * s, Eigen::Vector3d::UnitZ()))
                           .toRotationMatrix();
  // Grows without bound: at frame 100 the camera is at (2, -0.5, 1), and by frame 250 x reaches 5
  // m, the room's semi-axis, so only shorter runs stay inside.
  pose.position = Eigen::Vector3d(0.02 * s, -0.005 * s, 0.01 * s);
  return pose;
}

CameraPose ellipsoidRoomHoveringPose(int frame) {
  const double phase = 2.0 * M_PI * frame;
  CameraPose pose;
  pose.cameraToWorld =
      (Eigen::AngleAxisd(0.03 * std::sin(phase / 240.0), Eigen::Vector3d::UnitY()) *
       Eigen::AngleAxisd(0.01 * std::sin(phase / 170.0), Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  // The sines return after 300 and 200 frames, but z drifts steadily, by 0.5 m in 1000 frames.
  pose.position = Eigen::Vector3d(0.1 * std::sin(phase / 300.0), 0.03 * std::sin(phase / 200.0),
                                  0.0005 * frame);
  return pose;
}

tracker::CameraIntrinsics centredPinholeIntrinsics(int width, int height) {
  tracker::CameraIntrinsics intrinsics;
  intrinsics.focalLengthX = intrinsics.focalLengthY = 0.8 * width;
  // Pixel centres lie at whole coordinates, so the middle of a 640-pixel row, 0 to 639, is 319.5.
  intrinsics.principalPointX = 0.5 * (width - 1);
  intrinsics.principalPointY = 0.5 * (height - 1);
  intrinsics.distortionCoefficients = {0};
  return intrinsics;
}

}  // namespace simulation
