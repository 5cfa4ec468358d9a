#ifndef QUILVANE_ODOMETRY_BACKEND_GNSS_FUSION_HPP
#define QUILVANE_ODOMETRY_BACKEND_GNSS_FUSION_HPP

#include <memory>

#include <Eigen/Core>

#include "util/logging.hpp"

struct Parameters;

namespace odometry {

class EKF;
struct GnssAlignedPose;
struct GnssSample;

// Brings GNSS fixes (local east-north-up metres) into the odometry filter. The odometry's world
// frame shares the vertical axis with east-north-up but neither heading nor origin: the fusion
// waits until the fixes have moved more than gnssFusionInitDistanceMeters (3-D) from the first
// one, then fixes once a rigid alignment (rotation about the vertical and a translation) from the
// direction of travel seen by the fixes and by the filter's antenna position. From then on every
// usable fix corrects the filter's position, and the filter pose can be read in east-north-up.
// Neither the first fix nor the aligning one corrects the filter.
//
// A fix is used only when its horizontal uncertainty u lies within [0, maxGnssUncertainty]
// (maxGnssUncertainty <= 0: any u); fixes above the bound are skipped, the first one with a
// warning. A fix with a non-finite position or covariance, or a u that is negative or not finite,
// is refused with a warning whatever the bound. The update's noise variance is (u gnssUncertaintyFactor)^2, with
// the standard deviation at least a millimetre (a fix reported as exact).
//
// Processing thread only; no lock.
class GnssFusion {
 public:
  virtual ~GnssFusion();
  // The fix's time is not read: the synchroniser attached it to the current sample.
  virtual void update(const GnssSample &fix, EKF &filter) = 0;
  // The filter pose in east-north-up, a new record per call; empty until aligned.
  virtual std::shared_ptr<const GnssAlignedPose> alignedPose(const EKF &filter) const = 0;
};

// Keeps the address of the record and reads its GNSS settings and calibration.imuToGnss (the
// antenna in IMU coordinates) at every call, and the address of `uncertainFixes`, the warning for
// fixes above maxGnssUncertainty that the modules of one engine share. Throws
// std::invalid_argument for a NaN maxGnssUncertainty, a gnssUncertaintyFactor that is not finite
// and positive, a gnssFusionInitDistanceMeters that is not finite and non-negative, or a
// non-finite imuToGnss.
std::unique_ptr<GnssFusion> createGnssFusion(const Parameters &parameters,
                                             const util::OnceWarning &uncertainFixes);

// sqrt of the sum of the four entries of the east-north block (both variances and both
// covariances); NaN when that sum is negative.
double gnssHorizontalUncertainty(const Eigen::Matrix3d &covariance);

}  // namespace odometry

#endif
