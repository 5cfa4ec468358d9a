#include "tools/simulation/renderer.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/core/utility.hpp>

#include "tools/simulation/world.hpp"
#include "tracker/camera/camera.hpp"

namespace simulation {
namespace {

constexpr int NO_SURFACE = -2;  // differs from every plane index and RayHit::SHELL

// What one pixel sees.
struct PixelHit {
  int surface = NO_SURFACE;
  double u = 0, v = 0;  // texel coordinates
  double depth = 0;
};

// Squared texels per pixel between two neighbours on one surface; 0 when they are on different
// ones.
double squaredTexelStep(const PixelHit &a, const PixelHit &b) {
  if (a.surface != b.surface) return 0.0;
  const double du = a.u - b.u, dv = a.v - b.v;
  return du * du + dv * dv;
}

}  // namespace

Renderer::Renderer(std::shared_ptr<const tracker::Camera> camera) : model(std::move(camera)) {
  if (!model) throw std::invalid_argument("renderer needs a camera");
  model->getImageSize(width, height);
  rays.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Eigen::Vector3d ray;
      const bool valid = model->pixelToRay(Eigen::Vector2d(x, y), ray) && ray.allFinite();
      rays[static_cast<size_t>(y) * width + x] = valid ? ray : Eigen::Vector3d::Zero();
    }
  }
}

cv::Mat Renderer::render(const World &world, const CameraPose &pose, cv::Mat *depth) const {
  const RayCaster caster(world, pose.position, pose.cameraToWorld);
  std::vector<const Texture *> planeTextures;
  for (const TexturedPlane &plane : world.planes()) {
    planeTextures.push_back(&world.texture(plane.texture));
  }
  const Texture *shellTexture = world.shell() ? &world.texture(world.shell()->texture) : nullptr;

  auto castRow = [&](int y, std::vector<PixelHit> &row) {
    const Eigen::Vector3d *rowRays = &rays[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      PixelHit &pixel = row[x];
      pixel.surface = NO_SURFACE;
      const Eigen::Vector3d &ray = rowRays[x];
      RayHit hit;
      if (ray.squaredNorm() == 0) continue;
      // Neighbouring pixels mostly see the same surface.
      const int hint = x > 0 ? row[x - 1].surface : RayHit::SHELL;
      if (!caster.cast(ray, hit, hint)) continue;
      pixel.surface = hit.plane;
      pixel.u = hit.texel.x();
      pixel.v = hit.texel.y();
      // The rays are unit vectors, so the distance along the ray times its z is the depth.
      pixel.depth = hit.distance * ray.z();
    }
  };

  cv::Mat image(height, width, CV_8U);
  if (depth) depth->create(height, width, CV_32F);
  // Bands of rows, each with its own row buffers: the result does not depend on the split.
  auto renderRows = [&](const cv::Range &rows) {
    std::vector<PixelHit> previous(width), current(width), next(width);
    // Only the last image row looks back at the row before it.
    if (rows.start == height - 1 && rows.start > 0) castRow(rows.start - 1, previous);
    castRow(rows.start, current);
    for (int y = rows.start; y < rows.end; ++y) {
      if (y + 1 < height) castRow(y + 1, next);
      // The vertical neighbour: the next row, or the previous one on the last row.
      const std::vector<PixelHit> &vertical = y + 1 < height ? next : previous;
      unsigned char *imageRow = image.ptr<unsigned char>(y);
      float *depthRow = depth ? depth->ptr<float>(y) : nullptr;
      for (int x = 0; x < width; ++x) {
        const PixelHit &pixel = current[x];
        if (pixel.surface == NO_SURFACE) {
          imageRow[x] = 0;
          if (depthRow) depthRow[x] = 0.f;
          continue;
        }
        // The texture footprint of the pixel from its neighbours' texels, as graphics hardware
        // chooses a mipmap level.
        const PixelHit &horizontal = current[x + 1 < width ? x + 1 : std::max(x - 1, 0)];
        const double squaredFootprint =
            std::max(squaredTexelStep(pixel, horizontal), squaredTexelStep(pixel, vertical[x]));
        const Texture &texture =
            pixel.surface == RayHit::SHELL ? *shellTexture : *planeTextures[pixel.surface];
        const double value = texture.sample(pixel.u, pixel.v, squaredFootprint);
        imageRow[x] = static_cast<unsigned char>(std::clamp(value + 0.5, 0.0, 255.0));
        if (depthRow) depthRow[x] = static_cast<float>(pixel.depth);
      }
      std::swap(previous, current);
      std::swap(current, next);
    }
  };
  // Bands of about 32 rows: each casts one row twice, a small cost on a single thread.
  cv::parallel_for_(cv::Range(0, height), renderRows, std::max(1.0, height / 32.0));
  return image;
}

bool Renderer::pointAt(const World &world, const CameraPose &pose, const Eigen::Vector2d &pixel,
                       Eigen::Vector3d &point, int *plane) const {
  Eigen::Vector3d ray;
  if (!model->pixelToRay(pixel, ray)) return false;
  const Eigen::Vector3d direction = pose.cameraToWorld * ray;
  RayHit hit;
  if (!world.castRay(pose.position, direction, hit)) return false;
  point = pose.position + hit.distance * direction;
  if (plane) *plane = hit.plane;
  return true;
}

}  // namespace simulation
