#ifndef QUILVANE_TOOLS_SIMULATION_WORLD_HPP
#define QUILVANE_TOOLS_SIMULATION_WORLD_HPP

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "tools/simulation/texture.hpp"

namespace simulation {

// A textured rectangle, seen from both sides. Texel coordinates grow along uAxis and vAxis.
struct TexturedPlane {
  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  Eigen::Vector3d uAxis = Eigen::Vector3d::UnitX();  // uAxis and vAxis: orthonormal
  Eigen::Vector3d vAxis = Eigen::Vector3d::UnitY();
  double halfWidth = 1.0;   // along uAxis, metres
  double halfHeight = 1.0;  // along vAxis, metres
  int texture = 0;          // index of the world's texture
  double metresPerTexel = 0.02;
  Eigen::Vector2d textureCenter = Eigen::Vector2d::Zero();  // texel coordinates of `center`
};

// The inside of an ellipsoid, textured as a slide projector would throw the texture on it: a
// point p gets the texel textureCenter + texelsPerSlope * (d.x / d.z, d.y / d.z), d = p - projector.
// A smooth scene without creases or occlusions around a viewer inside.
struct TexturedShell {
  Eigen::Vector3d center = Eigen::Vector3d::Zero();
  Eigen::Vector3d semiAxes = Eigen::Vector3d::Ones();
  int texture = 0;
  Eigen::Vector3d projector = Eigen::Vector3d::Zero();
  double texelsPerSlope = 256.0;
  Eigen::Vector2d textureCenter = Eigen::Vector2d::Zero();
};

struct Landmark {
  int id = 0;
  Eigen::Vector3d position = Eigen::Vector3d::Zero();  // world frame, on a surface
};

// The first surface along a ray.
struct RayHit {
  static constexpr int SHELL = -1;
  double distance = 0.0;  // in lengths of the ray's direction vector
  int plane = SHELL;      // index of the plane, or SHELL
  Eigen::Vector2d texel = Eigen::Vector2d::Zero();
};

// The box room of the default world. The room is centred on x = y = 0 with its floor at
// z = 0; each of its six sides has its own texture (none repeats), and the landmarks lie on the
// sides, spread evenly by area, 5 cm or more from the edges.
struct WorldSettings {
  Eigen::Vector3d roomSize = Eigen::Vector3d(14.0, 10.0, 4.0);  // x, y, z extents, metres
  double metresPerTexel = 0.02;
  int landmarkCount = 4000;
  std::uint64_t seed = 1;
};

// A static scene of textured surfaces and landmark points. Planes may be moved between frames
// through plane(index) (a scene with an independently moving object).
class World {
 public:
  // Throws std::invalid_argument naming the setting for a room size, texel size or landmark
  // count that is not positive (the landmark count may be 0).
  static World boxRoom(const WorldSettings &settings = WorldSettings());

  int addTexture(Texture texture);
  // Throws std::invalid_argument for axes that are not orthonormal, non-positive sizes or an
  // unknown texture.
  int addPlane(const TexturedPlane &plane);
  void setShell(const TexturedShell &shell);
  // Appends a landmark with the next id (1, 2, ...) and returns the id.
  int addLandmark(const Eigen::Vector3d &position);

  const std::vector<TexturedPlane> &planes() const { return planeList; }
  TexturedPlane &plane(int index) { return planeList.at(index); }
  const std::optional<TexturedShell> &shell() const { return shellSurface; }
  const Texture &texture(int index) const { return textures.at(index); }
  const std::vector<Landmark> &landmarks() const { return landmarkList; }

  // The first surface hit by origin + t direction, t > 0; false when there is none.
  bool castRay(const Eigen::Vector3d &origin, const Eigen::Vector3d &direction,
               RayHit &hit) const;
  // Whether no surface lies between the origin and the point (a point on a surface is seen).
  bool isVisible(const Eigen::Vector3d &origin, const Eigen::Vector3d &point) const;

 private:
  std::vector<Texture> textures;
  std::vector<TexturedPlane> planeList;
  std::optional<TexturedShell> shellSurface;
  std::vector<Landmark> landmarkList;
};

// Rays of one origin: the per-surface terms that depend only on the origin are computed once,
// which makes casting the many rays of an image cheap. Ray directions may be given in a frame of
// their own (a camera's): `directionToWorld` turns them into world directions. Distances are in
// lengths of the direction vector. Holds a reference to the world.
class RayCaster {
 public:
  RayCaster(const World &world, const Eigen::Vector3d &origin,
            const Eigen::Matrix3d &directionToWorld = Eigen::Matrix3d::Identity());
  // `planeHint`: a plane likely to be hit (a neighbouring ray's), tested first; it changes only
  // the speed.
  bool cast(const Eigen::Vector3d &direction, RayHit &hit, int planeHint = RayHit::SHELL) const;
  // Whether no surface lies between the origin and the point (a world point; a point on a
  // surface is seen).
  bool sees(const Eigen::Vector3d &point) const;

 private:
  // A plane seen from the origin, in the frame of the directions.
  struct PlaneTerms {
    Eigen::Vector3d normal, uAxis, vAxis;
    double normalDistance;    // normal . (center - origin)
    double uOrigin, vOrigin;  // the origin in plane coordinates
    double halfWidth, halfHeight;
    double texelsPerMetre;
    Eigen::Vector2d textureCenter;
  };

  const World &world;
  Eigen::Vector3d origin;
  Eigen::Matrix3d directionToWorld;
  std::vector<PlaneTerms> planeTerms;
  bool hasShell = false;
  Eigen::Matrix3d directionToShell;  // directions scaled by the inverse semi-axes
  Eigen::Vector3d shellOrigin;       // (origin - center) / semiAxes
  double shellConstant = 0.0;        // |shellOrigin|^2 - 1
  Eigen::Vector3d shellProjectorOffset;  // origin - projector
};

// Defined here so that the renderer's per-pixel loop keeps the hit in registers.
[[gnu::always_inline]] inline bool RayCaster::cast(const Eigen::Vector3d &direction, RayHit &hit,
                                                  int planeHint) const {
  double best = std::numeric_limits<double>::infinity();
  if (hasShell) {
    // The far root of |shellOrigin + t d'|^2 = 1: the wall ahead of a viewer inside.
    const Eigen::Vector3d d = directionToShell * direction;
    const double a = d.dot(d), b = shellOrigin.dot(d);
    const double t = (-b + std::sqrt(b * b - a * shellConstant)) / a;
    if (t > 0) {
      best = t;
      hit.plane = RayHit::SHELL;
    }
  }
  double u = 0, v = 0;
  // Narrows `best` to the plane's hit when that is nearer.
  auto hitsBefore = [&](const PlaneTerms &plane) {
    const double denominator = plane.normal.dot(direction);
    const double numerator = plane.normalDistance;
    // t = numerator / denominator must be positive and below best; tested without dividing,
    // since most planes fail here. Also rejects rays parallel to the plane.
    if (!(numerator * denominator > 0) || !(std::abs(numerator) < best * std::abs(denominator))) {
      return false;
    }
    const double t = numerator / denominator;
    const double planeU = plane.uOrigin + t * plane.uAxis.dot(direction);
    if (!(std::abs(planeU) <= plane.halfWidth)) return false;
    const double planeV = plane.vOrigin + t * plane.vAxis.dot(direction);
    if (!(std::abs(planeV) <= plane.halfHeight)) return false;
    best = t;
    u = planeU;
    v = planeV;
    return true;
  };
  const int planeCount = static_cast<int>(planeTerms.size());
  const bool hinted = planeHint >= 0 && planeHint < planeCount;
  if (hinted && hitsBefore(planeTerms[planeHint])) hit.plane = planeHint;
  for (int i = 0; i < planeCount; ++i) {
    if (i != planeHint && hitsBefore(planeTerms[i])) hit.plane = i;
  }
  if (!(best < std::numeric_limits<double>::infinity())) return false;
  hit.distance = best;
  if (hit.plane == RayHit::SHELL) {
    const TexturedShell &shell = *world.shell();
    const Eigen::Vector3d fromProjector = shellProjectorOffset + best * (directionToWorld * direction);
    hit.texel = shell.textureCenter +
                shell.texelsPerSlope * Eigen::Vector2d(fromProjector.x() / fromProjector.z(),
                                                       fromProjector.y() / fromProjector.z());
  } else {
    const PlaneTerms &plane = planeTerms[hit.plane];
    // One packed store: the caller reads the texel back as a pair.
    hit.texel = plane.textureCenter + plane.texelsPerMetre * Eigen::Vector2d(u, v);
  }
  return true;
}

}  // namespace simulation

#endif
