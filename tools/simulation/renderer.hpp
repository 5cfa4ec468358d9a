#ifndef QUILVANE_TOOLS_SIMULATION_RENDERER_HPP
#define QUILVANE_TOOLS_SIMULATION_RENDERER_HPP

#include <memory>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/mat.hpp>

#include "tools/simulation/camera_pose.hpp"

namespace tracker {
class Camera;
}

namespace simulation {

class World;

// Draws 8-bit grey images of a world through one camera model by casting the ray of every pixel
// (pixel (0, 0) is the centre of the first pixel) and filtering the texture of the surface hit.
// Pixels outside the model's valid field of view, or whose ray hits nothing, are black.
class Renderer {
 public:
  // Computes the rays of all pixels once.
  explicit Renderer(std::shared_ptr<const tracker::Camera> camera);

  // The image seen from the pose; with `depth`, also the depth along the optical axis of every
  // pixel (32-bit floats, metres; 0 where there is no surface). Bands of rows are drawn on
  // OpenCV's threads (cv::setNumThreads), with the same result on any number of threads.
  cv::Mat render(const World &world, const CameraPose &pose, cv::Mat *depth = nullptr) const;

  // The world point seen at a pixel, and the plane it lies on (RayHit::plane); false when the
  // pixel has no ray in the camera model or its ray hits nothing.
  bool pointAt(const World &world, const CameraPose &pose, const Eigen::Vector2d &pixel,
               Eigen::Vector3d &point, int *plane = nullptr) const;

 private:
  std::shared_ptr<const tracker::Camera> model;
  int width = 0, height = 0;
  // Unit rays in camera coordinates, row after row; zero outside the valid field of view.
  std::vector<Eigen::Vector3d> rays;
};

}  // namespace simulation

#endif
