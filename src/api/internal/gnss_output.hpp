#ifndef QUILVANE_API_INTERNAL_GNSS_OUTPUT_HPP
#define QUILVANE_API_INTERNAL_GNSS_OUTPUT_HPP

#include "api/internal/internal_api.hpp"
#include "api/internal/output.hpp"
#include "quilvane/output.hpp"

namespace api {

// The GNSS-fused global pose of one output. It copies what its camera poses need (the output's
// time, camera-to-output transforms and cameras) when it is built: a host may keep it after the
// output went back to the pool and was reused, and it must still describe its own output.
class InternalAPI::GnssOutput : public quilvane::GnssVioOutput {
 public:
  // output: already filled with its pose, transforms and cameras. The scale factors are those of
  // the engine's local east-north-up frame around its origin.
  GnssOutput(const Output &output, const quilvane::WgsCoordinates &coordinates,
             const quilvane::Quaternion &orientation, const quilvane::Vector3d &velocity,
             const quilvane::Matrix3d &enuPositionCovariance, double metersPerDegreeLatitude,
             double metersPerDegreeLongitude);
  ~GnssOutput() override;

  // Flat earth with the engine origin's scale factors, not enuOrigin's: exact only near the
  // engine's origin. std::out_of_range as Output::getCameraPose.
  quilvane::CameraPose getEnuCameraPose(int cameraIndex,
                                        quilvane::WgsCoordinates enuOrigin) const override;

 private:
  const double time;
  const CameraToOutputList cameraToOutput;
  const CameraList cameras;
  const double metersPerDegreeLatitude;
  const double metersPerDegreeLongitude;
};

}  // namespace api

#endif
