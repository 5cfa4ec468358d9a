// The odometry filter fed a fuzzed sequence: settings first (trail, map, noises, stationarity
// handling), then IMU samples, stationarity flags, pseudo-measurements, generic updates and
// outlier tests, alignments, landmark resets, clock settings and copies.
//
// Oracle: a refused setting or caller value raises only its documented error
// (std::invalid_argument, std::out_of_range); the filter never stops the process; after every
// operation the state and the covariance are finite. A crash or a sanitizer report is a
// finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <Eigen/Core>

#include "commandline/parameters.hpp"
#include "fuzz_input.hpp"
#include "odometry/filter/ekf.hpp"

namespace {

using fuzzinput::consumeDouble;

// Settings are drawn in a fixed order before the filter exists, so adding, removing or moving a
// draw changes what each saved input means for the rest of the run.
Parameters fuzzedParameters(FuzzedDataProvider &data) {
  Parameters parameters;
  OdometryParameters &o = parameters.odometry;
  o.cameraTrailLength = data.ConsumeIntegralInRange<int>(0, 4);
  o.hybridMapSize = data.ConsumeIntegralInRange<int>(0, 2);
  // At most one of these values departs from its default per input, so a non-finite result can be
  // tied to a single setting. The index bound is inclusive, hence size minus one. The right side
  // of the assignment is evaluated first, so the value is drawn before the index.
  if (data.ConsumeBool()) {
    double *noises[] = {&o.noiseScale,        &o.noiseInitialPos,      &o.noiseInitialOri,
                        &o.noiseInitialVel,   &o.noiseInitialPosTrail, &o.noiseInitialBGA,
                        &o.noiseProcessAcc,   &o.noiseProcessGyro,     &o.noiseProcessBAA,
                        &o.noiseProcessBGA,   &o.noiseProcessBAARev,   &o.noiseProcessBGARev,
                        &o.imuStationaryZuptR, &o.initZuptR,           &o.gravity};
    *noises[data.ConsumeIntegralInRange<std::size_t>(0, std::size(noises) - 1)] =
        consumeDouble(data, 0, 10);
  }
  o.imuStationaryReleaseUpdate = data.ConsumeBool();
  o.imuStationaryBiasOnlyPropagation = data.ConsumeBool();
  o.imuStationaryEnabled = data.ConsumeBool();
  o.useGnss = data.ConsumeBool();
  return parameters;
}

// x and y get their own statements because the evaluation order of function arguments is
// unspecified; drawn inside one call, the same bytes could give different vectors under different
// compilers.
Eigen::Vector3d vector3(FuzzedDataProvider &data, double low, double high) {
  const double x = consumeDouble(data, low, high);
  const double y = consumeDouble(data, low, high);
  return Eigen::Vector3d(x, y, consumeDouble(data, low, high));
}

// The components are not normalised here, so updateOrientation and alignToPose also receive
// quaternions that are not of unit length.
Eigen::Vector4d quaternion(FuzzedDataProvider &data) {
  const Eigen::Vector3d v = vector3(data, -1, 1);
  return Eigen::Vector4d(consumeDouble(data, -1, 1), v.x(), v.y(), v.z());
}

Eigen::VectorXd vectorX(FuzzedDataProvider &data, int size, double low, double high) {
  Eigen::VectorXd v(size);
  for (int k = 0; k < size; ++k) v(k) = consumeDouble(data, low, high);
  return v;
}

// Runs one operation. The filter pointer is taken by reference because the last case replaces the
// object, and the clock because time carries over between steps. Paired labels such as 0 and 1
// give an operation twice the weight of the others.
void step(std::unique_ptr<odometry::EKF> &ekf, FuzzedDataProvider &data, double &clock,
          int operation) {
  odometry::EKF &f = *ekf;
  switch (operation) {
    case 0:
    case 1: {
      // Mostly sensible samples, so that the filter gets somewhere before the odd ones.
      const Eigen::Vector3d gyro = vector3(data, -3, 3);
      const Eigen::Vector3d acc = vector3(data, -20, 20);
      // The fuzzed interval can be negative, so samples may go back in time. The clock moves
      // before predict is called, so it stays moved even if predict throws.
      clock += data.ConsumeBool() ? 0.01 : consumeDouble(data, -0.1, 1);
      f.predict(gyro, acc, clock);
      break;
    }
    case 2:
      f.setStationary(data.ConsumeBool());
      break;
    case 3:
      f.updateZupt(consumeDouble(data, 0, 1e-3));
      break;
    case 4: {
      const Eigen::Vector3d gyro = vector3(data, -0.1, 0.1);
      f.updateRotationZupt(gyro, consumeDouble(data, 0, 1e-3));
      break;
    }
    case 5: {
      const double target = consumeDouble(data, 0, 3);
      f.updatePseudoVelocity(target, consumeDouble(data, 0, 1e-3));
      break;
    }
    case 6: {
      const Eigen::Vector3d p = vector3(data, -100, 100);
      f.updatePosition(p, consumeDouble(data, 0, 10));
      break;
    }
    case 7:
      f.updateZeroAltitude(consumeDouble(data, 0, 1));
      break;
    case 8: {
      const Eigen::Vector4d q = quaternion(data);
      f.updateOrientation(q, consumeDouble(data, 0, 1e-2));
      break;
    }
    case 9:
      f.updateDecayingZupt();
      break;
    case 10:
    case 11: {
      const int m = data.ConsumeIntegralInRange<int>(1, 4);
      // H may have fewer columns than the state. The state dimension must be at least 1, since the
      // data provider aborts on a range whose minimum exceeds its maximum.
      const int n = data.ConsumeIntegralInRange<int>(1, f.getStateDimension());
      Eigen::MatrixXd H = Eigen::MatrixXd::Zero(m, n);
      // Draws may hit the same cell, where the later one wins: with m = 4, eight draws leave at
      // most eight non-zero entries, and a row can stay all zero.
      for (int k = 0; k < 2 * m; ++k) {
        const int row = data.ConsumeIntegralInRange<int>(0, m - 1);
        H(row, data.ConsumeIntegralInRange<int>(0, n - 1)) = consumeDouble(data, -2, 2);
      }
      const Eigen::VectorXd h = vectorX(data, m, -1, 1);
      const Eigen::VectorXd z = vectorX(data, m, -1, 1);
      const double r = consumeDouble(data, -0.1, 0.1);
      if (data.ConsumeBool()) {
        f.testUpdate(H, h, z, r, consumeDouble(data, -1, 1));
      } else {
        f.update(H, h, z, r);
      }
      break;
    }
    case 12: {
      const Eigen::Vector3d p = vector3(data, -100, 100);
      const Eigen::Vector4d q = quaternion(data);
      // The index range runs from below zero to past the longest trail the settings allow, 4, so
      // indices outside the trail are tried too.
      f.alignToPose(p, q, data.ConsumeIntegralInRange<int>(-2, 5));
      break;
    }
    case 13:
      f.shiftPosition(vector3(data, -100, 100));
      break;
    case 14:
      f.initializeOrientation(vector3(data, -20, 20));
      break;
    case 15:
      switch (data.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
          f.lockBiases();
          break;
        case 1:
          f.normalizeQuaternions(data.ConsumeBool());
          break;
        case 2:
          f.symmetrizeCovariance();
          break;
        default:
          f.isPositiveSemiDefinite();
          f.stateAsString();
          break;
      }
      break;
    case 16: {
      const Eigen::Vector3d p = vector3(data, -100, 100);
      f.resetLandmark(data.ConsumeIntegralInRange<int>(-1, 3), p);
      break;
    }
    case 17:
      // The local clock follows the filter's, so the next predict continues from the new time,
      // which may be earlier than the last sample.
      clock = consumeDouble(data, -10, 1000);
      f.setTime(clock);
      break;
    case 18: {
      double t;
      if (f.getTime(t)) f.getPoseTrailTime(data.ConsumeIntegralInRange<int>(-1, 5));
      f.getPoseTrailPosition(data.ConsumeIntegralInRange<int>(-2, 5));
      f.getLandmarkPosition(data.ConsumeIntegralInRange<int>(-1, 3));
      break;
    }
    default:
      // The old filter is destroyed once its clone is assigned, leaving f dangling, so nothing may
      // use f after this. Later operations run on the copy, which exposes state it fails to carry
      // over properly.
      ekf = ekf->clone();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const Parameters parameters = fuzzedParameters(data);
  std::unique_ptr<odometry::EKF> ekf;
  try {
    ekf = odometry::EKF::build(parameters);
  } catch (const std::invalid_argument &) {
    return 0;
  }
  double clock = 0.0;
  std::string operations;  // for the report: the operations so far, in order
  for (int k = 0; k < 64 && data.remaining_bytes() > 0; ++k) {
    // The upper bound must match the switch in step: 19 is the value that reaches its default
    // case.
    const int operation = data.ConsumeIntegralInRange<int>(0, 19);
    operations += " " + std::to_string(operation);
    try {
      step(ekf, data, clock, operation);
    } catch (const std::invalid_argument &) {
    } catch (const std::out_of_range &) {
    }
    // This also runs after a refused operation, because the handlers above fall through: a call
    // that throws must still leave the filter finite.
    if (!ekf->getState().allFinite() || !ekf->getCovariance().allFinite()) {
      std::fprintf(stderr, "operations:%s\n", operations.c_str());
      fuzzinput::finding("non-finite filter state or covariance");
    }
  }
  return 0;
}
