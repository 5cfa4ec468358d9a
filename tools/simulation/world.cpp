/*
 * Builds scenes of textured rectangles, an optional ellipsoidal shell and landmark points, and
 * answers ray and visibility queries about them. A texture has to be added before the plane or
 * shell that refers to it by index, the order the box room follows for each side before it
 * scatters landmarks over the finished planes. Queries go through a caster that prepares
 * per-surface terms for one ray origin, which the inline ray loop in the header then reads.
 */
#include "tools/simulation/world.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

#include "tools/simulation/noise.hpp"
#include "tools/simulation/settings_check.hpp"

namespace simulation {
namespace {

constexpr double AXIS_TOLERANCE = 1e-9;
constexpr double LANDMARK_EDGE_MARGIN = 0.05;  // metres
// A hit this close before a point (relative to its distance) is the point's own surface.
constexpr double VISIBILITY_TOLERANCE = 1e-9;
// Tied to the coarsest of the six octaves in Texture::valueNoise, which throws for sides that are
// not multiples of 32.
constexpr int TEXTURE_SIZE_MULTIPLE = 32;

// Texels covering a length, rounded up so that the value-noise octaves tile.
int textureSide(double metres, double metresPerTexel) {
  // The small slack absorbs rounding in the division: a quotient a hair above 640 stays 640
  // instead of becoming 641 and then 672. By default 14 m at 0.02 m per texel gives 700, rounded
  // up to 704.
  const int texels = static_cast<int>(std::ceil(metres / metresPerTexel - 1e-9));
  return (texels + TEXTURE_SIZE_MULTIPLE - 1) / TEXTURE_SIZE_MULTIPLE * TEXTURE_SIZE_MULTIPLE;
}

}  // namespace

World World::boxRoom(const WorldSettings &settings) {
  requirePositive("world roomSize.x", settings.roomSize.x());
  requirePositive("world roomSize.y", settings.roomSize.y());
  requirePositive("world roomSize.z", settings.roomSize.z());
  requirePositive("world metresPerTexel", settings.metresPerTexel);
  requireRange("world landmarkCount", settings.landmarkCount, 0, INT_MAX);
  const Eigen::Vector3d half = 0.5 * settings.roomSize;
  const Eigen::Vector3d x = Eigen::Vector3d::UnitX(), y = Eigen::Vector3d::UnitY(),
                        z = Eigen::Vector3d::UnitZ();
  struct Side {
    Eigen::Vector3d center, uAxis, vAxis;
    double halfWidth, halfHeight;
  };
  // The order matters: a side's position is its plane index and its noise index, and the landmark
  // draw below walks the sides in the same order.
  const Side sides[] = {
      {{0, 0, 0}, x, y, half.x(), half.y()},                   // floor
      {{0, 0, settings.roomSize.z()}, x, y, half.x(), half.y()},  // ceiling
      {{-half.x(), 0, half.z()}, y, z, half.y(), half.z()},     // back wall
      {{half.x(), 0, half.z()}, y, z, half.y(), half.z()},      // front wall
      {{0, -half.y(), half.z()}, x, z, half.x(), half.z()},     // right wall
      {{0, half.y(), half.z()}, x, z, half.x(), half.z()},      // left wall
  };
  const NoiseSource noise(settings.seed);
  World world;
  double totalArea = 0;
  for (const Side &side : sides) {
    const int width = textureSide(2 * side.halfWidth, settings.metresPerTexel);
    const int height = textureSide(2 * side.halfHeight, settings.metresPerTexel);
    TexturedPlane plane;
    plane.center = side.center;
    plane.uAxis = side.uAxis;
    plane.vAxis = side.vAxis;
    plane.halfWidth = side.halfWidth;
    plane.halfHeight = side.halfHeight;
    plane.metresPerTexel = settings.metresPerTexel;
    // The middle of the texture falls on the middle of the side. As the texture is at least as
    // large as the side, it does not wrap: 700 of 704 texels are used, from 2 to 702.
    plane.textureCenter = Eigen::Vector2d(0.5 * width, 0.5 * height);
    plane.texture = world.addTexture(
        Texture::valueNoise(width, height, noise, static_cast<std::uint64_t>(world.planes().size())));
    world.addPlane(plane);
    // A quarter of the true area, which is enough because the draw below uses the same product.
    // The default sides weigh 35, 35, 10, 10, 14 and 14, in total 118.
    totalArea += side.halfWidth * side.halfHeight;
  }
  for (int k = 0; k < settings.landmarkCount; ++k) {
    const auto key = static_cast<std::uint64_t>(k);
    // A side chosen with probability proportional to its area, then a point on it.
    double pick = noise.uniform(LANDMARK_PLACEMENT, key, 0) * totalArea;
    size_t index = 0;
    // A pick of 75 loses 35 twice, and the remaining 5 fits in the back wall's 10. The bound on
    // the index leaves any rounding remainder to the last side.
    while (index + 1 < world.planes().size() &&
           pick > world.planes()[index].halfWidth * world.planes()[index].halfHeight) {
      pick -= world.planes()[index].halfWidth * world.planes()[index].halfHeight;
      index++;
    }
    const TexturedPlane &plane = world.planes()[index];
    // Clamped at zero so that a very narrow side gets its landmarks on the centre line; a half
    // width of 0.01 m would otherwise allow offsets of 0.04 m, off the side.
    const double u = (2 * noise.uniform(LANDMARK_PLACEMENT, key, 1) - 1) *
                     std::max(0.0, plane.halfWidth - LANDMARK_EDGE_MARGIN);
    const double v = (2 * noise.uniform(LANDMARK_PLACEMENT, key, 2) - 1) *
                     std::max(0.0, plane.halfHeight - LANDMARK_EDGE_MARGIN);
    world.addLandmark(plane.center + u * plane.uAxis + v * plane.vAxis);
  }
  return world;
}

int World::addTexture(Texture texture) {
  textures.push_back(std::move(texture));
  return static_cast<int>(textures.size()) - 1;
}

int World::addPlane(const TexturedPlane &plane) {
  // Written as "less than" tests so that NaN axes fail too.
  const bool orthonormal = std::abs(plane.uAxis.norm() - 1) < AXIS_TOLERANCE &&
                           std::abs(plane.vAxis.norm() - 1) < AXIS_TOLERANCE &&
                           std::abs(plane.uAxis.dot(plane.vAxis)) < AXIS_TOLERANCE;
  if (!orthonormal) throw std::invalid_argument("plane axes must be orthonormal");
  requirePositive("plane halfWidth", plane.halfWidth);
  requirePositive("plane halfHeight", plane.halfHeight);
  requirePositive("plane metresPerTexel", plane.metresPerTexel);
  // Checked before the append, so a rejected plane leaves the list unchanged.
  requireRange("plane texture", plane.texture, 0, static_cast<int>(textures.size()) - 1);
  planeList.push_back(plane);
  return static_cast<int>(planeList.size()) - 1;
}

// A world has at most one shell; a second call replaces the first. The semi-axes must be positive
// because the caster divides by them.
void World::setShell(const TexturedShell &shell) {
  requirePositive("shell semiAxes.x", shell.semiAxes.x());
  requirePositive("shell semiAxes.y", shell.semiAxes.y());
  requirePositive("shell semiAxes.z", shell.semiAxes.z());
  requireRange("shell texture", shell.texture, 0, static_cast<int>(textures.size()) - 1);
  shellSurface = shell;
}

int World::addLandmark(const Eigen::Vector3d &position) {
  Landmark landmark;
  // Ids start at 1, so landmark n is element n - 1 of the list.
  landmark.id = static_cast<int>(landmarkList.size()) + 1;
  landmark.position = position;
  landmarkList.push_back(landmark);
  return landmark.id;
}

bool World::castRay(const Eigen::Vector3d &origin, const Eigen::Vector3d &direction,
                    RayHit &hit) const {
  // Prepares every surface for a single ray; for many rays from one origin, keep one RayCaster
  // instead.
  return RayCaster(*this, origin).cast(direction, hit);
}

bool World::isVisible(const Eigen::Vector3d &origin, const Eigen::Vector3d &point) const {
  return RayCaster(*this, origin).sees(point);
}

// The terms are copies taken now, so a plane moved later needs a new caster. The world must
// outlive the caster.
RayCaster::RayCaster(const World &world, const Eigen::Vector3d &origin,
                     const Eigen::Matrix3d &directionToWorld)
    : world(world), origin(origin), directionToWorld(directionToWorld) {
  // The transpose stands for the inverse, so directionToWorld must be a pure rotation or
  // reflection. Turning the plane axes once spares turning each ray for the plane tests.
  const Eigen::Matrix3d worldToDirection = directionToWorld.transpose();
  planeTerms.reserve(world.planes().size());
  for (const TexturedPlane &plane : world.planes()) {
    const Eigen::Vector3d fromCenter = origin - plane.center;
    const Eigen::Vector3d normal = plane.uAxis.cross(plane.vAxis);
    PlaneTerms terms;
    terms.normal = worldToDirection * normal;
    terms.uAxis = worldToDirection * plane.uAxis;
    terms.vAxis = worldToDirection * plane.vAxis;
    // From 1.5 m above the floor this is -1.5; a ray straight down has normal . direction = -1,
    // and the quotient is the distance 1.5.
    terms.normalDistance = -normal.dot(fromCenter);
    terms.uOrigin = plane.uAxis.dot(fromCenter);
    terms.vOrigin = plane.vAxis.dot(fromCenter);
    terms.halfWidth = plane.halfWidth;
    terms.halfHeight = plane.halfHeight;
    terms.texelsPerMetre = 1.0 / plane.metresPerTexel;
    terms.textureCenter = plane.textureCenter;
    planeTerms.push_back(terms);
  }
  if (world.shell()) {
    const TexturedShell &shell = *world.shell();
    hasShell = true;
    // Dividing by the semi-axes turns the ellipsoid into a unit sphere. Origin and direction are
    // scaled alike, so distances along the ray keep their value.
    directionToShell = shell.semiAxes.cwiseInverse().asDiagonal() * directionToWorld;
    shellOrigin = (origin - shell.center).cwiseQuotient(shell.semiAxes);
    shellConstant = shellOrigin.squaredNorm() - 1.0;
    shellProjectorOffset = origin - shell.projector;
  }
}

bool RayCaster::sees(const Eigen::Vector3d &point) const {
  RayHit hit;
  // With the point at distance 1, anything hit clearly before it hides it.
  return !cast(directionToWorld.transpose() * (point - origin), hit) ||
         hit.distance >= 1 - VISIBILITY_TOLERANCE;
}

}  // namespace simulation
