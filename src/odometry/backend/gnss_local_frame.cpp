#include "odometry/backend/gnss_local_frame.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "util/logging.hpp"

namespace odometry {
namespace {

constexpr double PI = 3.141592653589793;
constexpr double METERS_PER_DEGREE_LATITUDE = 111132.95277777778;

// Evaluated in this order so that the scale is the same bit for bit wherever it is computed.
double longitudeScaleAt(double latitude) {
  return std::cos(latitude * PI / 180) * 40075017 / 360;
}

// A longitude or longitude difference brought into [-180, 180], so that a drive across the
// antimeridian stays continuous.
double wrapLongitude(double degrees) {
  return std::remainder(degrees, 360.0);
}

// A receiver on or near the earth. Finite but absurd coordinates (an altitude of -1.8e308 m,
// say) would put the local frame (when it is the origin) or the fused positions out of any range
// the odometry can work in, where later sums overflow into an infinite global pose.
constexpr double MAX_ABS_ALTITUDE_METERS = 1e5;

bool onEarth(const quilvane::WgsCoordinates &c) {
  return std::abs(c.latitude) <= 90.0 && std::abs(c.longitude) <= 360.0 &&
         std::abs(c.altitude) <= MAX_ABS_ALTITUDE_METERS;
}

// Any finite accuracy from 0 up: without a limit every fix is taken whatever its accuracy.
bool usable(const quilvane::WgsCoordinates &c, double accuracy) {
  return onEarth(c) && std::isfinite(accuracy) && accuracy >= 0.0;
}

class GnssLocalFrameImplementation : public GnssLocalFrame {
 public:
  Eigen::Vector3d toLocal(const quilvane::WgsCoordinates &c, double accuracy,
                          double accuracyLimit) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (accuracyLimit > 0.0 && (accuracy > accuracyLimit || accuracy < 0.0)) return lastLocal;
    if (!usable(c, accuracy)) {
      unusableFix.warn(
          "GNSS fix ignored: latitude %g, longitude %g, altitude %g, accuracy %g (such fixes are "
          "ignored without further warnings)",
          c.latitude, c.longitude, c.altitude, accuracy);
      return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
    }
    if (!originSet) {
      origin = c;
      longitudeScale = longitudeScaleAt(c.latitude);
      originSet = true;
    }
    lastLocal = Eigen::Vector3d(wrapLongitude(c.longitude - origin.longitude) * longitudeScale,
                                (c.latitude - origin.latitude) * METERS_PER_DEGREE_LATITUDE,
                                c.altitude - origin.altitude);
    return lastLocal;
  }

  quilvane::WgsCoordinates toGlobal(const Eigen::Vector3d &enu) const override {
    std::lock_guard<std::mutex> lock(mutex);
    quilvane::WgsCoordinates c;
    c.latitude = enu.y() / METERS_PER_DEGREE_LATITUDE + origin.latitude;
    c.longitude = wrapLongitude(enu.x() / longitudeScale + origin.longitude);
    c.altitude = enu.z() + origin.altitude;
    return c;
  }

  double metersPerDegreeLatitude() const override { return METERS_PER_DEGREE_LATITUDE; }

  double metersPerDegreeLongitude() const override {
    std::lock_guard<std::mutex> lock(mutex);
    return longitudeScale;
  }

 private:
  mutable std::mutex mutex;
  bool originSet = false;
  quilvane::WgsCoordinates origin;
  double longitudeScale = longitudeScaleAt(0.0);
  Eigen::Vector3d lastLocal = Eigen::Vector3d::Zero();
  util::OnceWarning unusableFix;
};

}  // namespace

GnssLocalFrame::~GnssLocalFrame() = default;

std::unique_ptr<GnssLocalFrame> createGnssLocalFrame() {
  return std::make_unique<GnssLocalFrameImplementation>();
}

}  // namespace odometry
