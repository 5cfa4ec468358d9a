/*
 * Keeps a self-contained copy of one output's global pose and derives camera poses from it on
 * request. The constructor copies the time, transforms and cameras, so later calls never go back
 * to the output. Each request builds a local east-north-up pose around the caller's origin and
 * hands it to cameraPoseOf with the stored camera data.
 */
#include "api/internal/gnss_output.hpp"

namespace api {

InternalAPI::GnssOutput::GnssOutput(const Output &output,
                                    const quilvane::WgsCoordinates &coordinates,
                                    const quilvane::Quaternion &orientation,
                                    const quilvane::Vector3d &velocity,
                                    const quilvane::Matrix3d &enuPositionCovariance,
                                    double metersPerDegreeLatitude,
                                    double metersPerDegreeLongitude)
    : time(output.pose.time),
      cameraToOutput(output.cameraToOutput),
      cameras(output.cameras),
      metersPerDegreeLatitude(metersPerDegreeLatitude),
      metersPerDegreeLongitude(metersPerDegreeLongitude) {
  // These fields are inherited, so they cannot stand in the initialiser list; this-> tells them
  // from the parameters.
  this->coordinates = coordinates;
  this->orientation = orientation;
  this->velocity = velocity;
  this->enuPositionCovariance = enuPositionCovariance;
}

InternalAPI::GnssOutput::~GnssOutput() = default;

quilvane::CameraPose InternalAPI::GnssOutput::getEnuCameraPose(
    int cameraIndex, quilvane::WgsCoordinates enuOrigin) const {
  quilvane::Pose enuPose;
  enuPose.time = time;
  // With 50000 m per degree of longitude, a fix 0.001 degrees east of enuOrigin gets x = 50.
  enuPose.position = {(coordinates.longitude - enuOrigin.longitude) * metersPerDegreeLongitude,
                      (coordinates.latitude - enuOrigin.latitude) * metersPerDegreeLatitude,
                      coordinates.altitude - enuOrigin.altitude};
  enuPose.orientation = orientation;
  return cameraPoseOf(enuPose, cameraToOutput, cameras, cameraIndex);
}

}  // namespace api
