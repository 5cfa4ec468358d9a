#include "odometry/backend/gnss_fusion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>
#include <Eigen/LU>

#include "commandline/parameters.hpp"
#include "odometry/backend/gnss_aligned_pose.hpp"
#include "odometry/backend/sample_sync.hpp"
#include "odometry/filter/ekf.hpp"
#include "util/geometry.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

// A fix reported as exact (zero uncertainty) is taken as good to a millimetre: an exact
// measurement would leave the filter no position uncertainty to weigh later fixes against.
constexpr double MIN_GNSS_STANDARD_DEVIATION_METERS = 1e-3;

[[noreturn]] void rejectSetting(const std::string &key, const char *requirement,
                                const std::string &value) {
  throw std::invalid_argument("parameter " + key + " " + requirement + ", got " + value);
}

void validate(const Parameters &parameters) {
  const OdometryParameters &o = parameters.odometry;
  if (std::isnan(o.maxGnssUncertainty)) {
    rejectSetting("maxGnssUncertainty", "must be a number", std::to_string(o.maxGnssUncertainty));
  }
  // A zero factor would make every fix an exact measurement of the position.
  if (!std::isfinite(o.gnssUncertaintyFactor) || o.gnssUncertaintyFactor <= 0.0) {
    rejectSetting("gnssUncertaintyFactor", "must be finite and > 0",
                  std::to_string(o.gnssUncertaintyFactor));
  }
  // Below zero the heading would be taken from a fix that has not moved at all.
  if (!std::isfinite(o.gnssFusionInitDistanceMeters) || o.gnssFusionInitDistanceMeters < 0.0) {
    rejectSetting("gnssFusionInitDistanceMeters", "must be finite and >= 0",
                  std::to_string(o.gnssFusionInitDistanceMeters));
  }
  const Eigen::Vector3d &lever = parameters.calibration.imuToGnss;
  if (!lever.allFinite()) {
    rejectSetting("calibration imuToGnss", "must be finite",
                  std::to_string(lever.x()) + " " + std::to_string(lever.y()) + " " +
                      std::to_string(lever.z()));
  }
}

Eigen::Vector3d transformPoint(const Eigen::Matrix4d &T, const Eigen::Vector3d &x) {
  const Eigen::Vector4d y = T * x.homogeneous();
  return y.head<3>() / y(3);
}

class GnssFusionImplementation : public GnssFusion {
 public:
  GnssFusionImplementation(const Parameters &parameters, const util::OnceWarning &uncertainFixes)
      : parameters(parameters), uncertainFixes(uncertainFixes) {
    validate(parameters);
  }

  void update(const GnssSample &fix, EKF &filter) override {
    const OdometryParameters &o = parameters.odometry;
    const double u = gnssHorizontalUncertainty(fix.covariance);
    if (!fix.position.allFinite() || !fix.covariance.allFinite() || !std::isfinite(u) || u < 0.0) {
      util::logWarn("GNSS fix ignored: position (%g, %g, %g), horizontal uncertainty %g",
                    fix.position.x(), fix.position.y(), fix.position.z(), u);
      return;
    }
    if (o.maxGnssUncertainty > 0.0 && u > o.maxGnssUncertainty) {
      warnUncertainFix(u);
      return;
    }

    const Eigen::Vector3d &lever = parameters.calibration.imuToGnss;
    const Eigen::Vector3d antenna =
        transformPoint(util::localToWorldTransform(filter.getPosition(), filter.getOrientation(),
                                                   Eigen::Matrix4d::Identity()),
                       lever);
    if (!antenna.allFinite()) {
      util::logWarn("GNSS fix ignored: the filter pose is not finite");
      return;
    }

    switch (stage) {
      case Stage::WAITING_FOR_FIRST_FIX:
        firstFixPosition = fix.position;
        firstAntennaPosition = antenna;
        stage = Stage::WAITING_FOR_TRAVEL;
        return;
      case Stage::WAITING_FOR_TRAVEL:
        if ((fix.position - firstFixPosition).norm() > o.gnssFusionInitDistanceMeters) {
          align(fix.position, antenna);
        }
        return;
      case Stage::ALIGNED:
        correct(fix.position,
                std::max(u * o.gnssUncertaintyFactor, MIN_GNSS_STANDARD_DEVIATION_METERS), filter);
        return;
    }
  }

  std::shared_ptr<const GnssAlignedPose> alignedPose(const EKF &filter) const override {
    if (stage != Stage::ALIGNED) return nullptr;
    const Eigen::Matrix4d worldToImu = util::worldToLocalTransform(
        filter.getPosition(), filter.getOrientation(), Eigen::Matrix4d::Identity());
    auto pose = std::make_shared<GnssAlignedPose>();
    util::transformToPose(worldToImu * enuToWorld, pose->position, pose->orientation,
                          Eigen::Matrix4d::Identity());
    const Eigen::Matrix3d R = worldToEnu.topLeftCorner<3, 3>();
    pose->velocity = R * filter.getVelocity();
    pose->positionCovariance = R * filter.getCovariance().topLeftCorner<3, 3>() * R.transpose();
    return pose;
  }

 private:
  enum class Stage { WAITING_FOR_FIRST_FIX, WAITING_FOR_TRAVEL, ALIGNED };

  // The heading difference is the direction of the horizontal displacement since the first fix
  // as the fixes see it, minus that of the antenna as the filter sees it; the translation puts
  // the current antenna exactly on the current fix.
  void align(const Eigen::Vector3d &fixPosition, const Eigen::Vector3d &antenna) {
    const Eigen::Vector3d fixMotion = fixPosition - firstFixPosition;
    const Eigen::Vector3d antennaMotion = antenna - firstAntennaPosition;
    const double psi =
        std::atan2(fixMotion.y(), fixMotion.x()) - std::atan2(antennaMotion.y(), antennaMotion.x());
    const Eigen::Matrix3d R = Eigen::AngleAxisd(psi, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    worldToEnu.setIdentity();
    worldToEnu.topLeftCorner<3, 3>() = R;
    worldToEnu.topRightCorner<3, 1>() = fixPosition - R * antenna;
    enuToWorld = worldToEnu.inverse();
    stage = Stage::ALIGNED;
  }

  void warnUncertainFix(double u) const {
    uncertainFixes.warn(
        "GNSS fix with a horizontal uncertainty of %g m, above maxGnssUncertainty (%g m), not used "
        "(such fixes are skipped without further warnings)",
        u, parameters.odometry.maxGnssUncertainty);
  }

  // Measures the IMU position that puts the antenna on the fix.
  void correct(const Eigen::Vector3d &fixPosition, double sigma, EKF &filter) const {
    const Eigen::Matrix4d worldToImu = util::worldToLocalTransform(
        filter.getPosition(), filter.getOrientation(), Eigen::Matrix4d::Identity());
    const Eigen::Vector3d fixInWorld = transformPoint(enuToWorld, fixPosition);
    const Eigen::Vector3d imuInImu =
        transformPoint(worldToImu, fixInWorld) - parameters.calibration.imuToGnss;
    filter.updatePosition(transformPoint(worldToImu.inverse(), imuInImu), sigma * sigma);
  }

  const Parameters &parameters;
  const util::OnceWarning &uncertainFixes;
  Stage stage = Stage::WAITING_FOR_FIRST_FIX;
  Eigen::Vector3d firstFixPosition = Eigen::Vector3d::Zero();
  // Where the filter put the antenna at the first fix, odometry world frame.
  Eigen::Vector3d firstAntennaPosition = Eigen::Vector3d::Zero();
  // Rigid, a rotation about the vertical axis; set once at the alignment.
  Eigen::Matrix4d worldToEnu = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d enuToWorld = Eigen::Matrix4d::Identity();
};

}  // namespace

GnssFusion::~GnssFusion() = default;

std::unique_ptr<GnssFusion> createGnssFusion(const Parameters &parameters,
                                             const util::OnceWarning &uncertainFixes) {
  return std::make_unique<GnssFusionImplementation>(parameters, uncertainFixes);
}

double gnssHorizontalUncertainty(const Eigen::Matrix3d &covariance) {
  return std::sqrt(covariance.topLeftCorner<2, 2>().sum());
}

}  // namespace odometry
