#ifndef QUILVANE_ODOMETRY_BACKEND_GNSS_LOCAL_FRAME_HPP
#define QUILVANE_ODOMETRY_BACKEND_GNSS_LOCAL_FRAME_HPP

#include <memory>

#include <Eigen/Core>

#include "quilvane/types.hpp"

namespace odometry {

// Converts between geographic coordinates (latitude and longitude in degrees, altitude in metres)
// and local east-north-up metres around an origin, the first accepted fix. Flat earth: a fixed
// 111132.95277777778 m per degree of latitude (the mean over a meridian) and, per degree of
// longitude, the equator's 40075017 / 360 m scaled by the cosine of the origin's latitude. Within a
// few kilometres this is WGS-84 east-north-up up to a scale error below 0.51 % (latitude-dependent)
// and a curvature term of the order of distance^2 / earth radius; conversions back and forth are
// exact inverses. Longitude differences are taken across the antimeridian where that is shorter.
//
// One converter serves the engine's whole life: fixes are converted on the callers' input threads
// and poses back on the processing thread, so every operation takes the converter's mutex.
class GnssLocalFrame {
 public:
  virtual ~GnssLocalFrame();

  // East, north, up of c in metres. The first accepted fix becomes the origin. With a positive
  // accuracyLimit, a fix whose accuracy lies outside [0, accuracyLimit] is skipped silently and
  // the previous result is returned ((0, 0, 0) before the first). Without a limit every accuracy
  // from 0 up is taken. A fix off the globe (a latitude outside [-90, 90], a longitude outside
  // [-360, 360], an altitude beyond 100 km up or down; NaN among them) or with an accuracy that
  // is negative or not finite is refused (with a warning the first time): nothing changes and the
  // result is all NaN, which the fusion refuses too (such a fix must not be used).
  virtual Eigen::Vector3d toLocal(const quilvane::WgsCoordinates &c, double accuracy,
                                  double accuracyLimit) = 0;
  // The inverse of toLocal. Before the origin is set the frame is that of the origin (0, 0, 0).
  virtual quilvane::WgsCoordinates toGlobal(const Eigen::Vector3d &enu) const = 0;
  virtual double metersPerDegreeLatitude() const = 0;
  // 40075017 / 360 until the origin is set.
  virtual double metersPerDegreeLongitude() const = 0;
};

std::unique_ptr<GnssLocalFrame> createGnssLocalFrame();

}  // namespace odometry

#endif
