#ifndef QUILVANE_API_CALIBRATION_JSON_HPP
#define QUILVANE_API_CALIBRATION_JSON_HPP

#include <iosfwd>

struct Parameters;

namespace api {

// Reads calibration JSON into the parameter record: the calibration block (cameras, imuToOutput,
// imuToGnss) and, for the first two cameras, the tracker and odometry camera settings, which a
// later configuration may still override. Returns the "imageWidth" of the last camera that states
// one, or -1.
//
// Bad text changes nothing in the record and throws: std::runtime_error "Malformed calibration
// JSON" for text that is not one JSON document; std::invalid_argument for a camera without a
// "model" (naming the camera) and for a value of the wrong type or shape (naming the key and the
// camera) or for a transform ("imuToCamera", "imuToOutput") that is not a proper rigid transform
// (util::rigidTransformFault, whose text the message carries): a last row other than 0 0 0 1, a
// rotation block that is not orthonormal, or one that is a reflection.
int readCalibrationJson(Parameters &parameters, std::istream &stream);

}  // namespace api

#endif
