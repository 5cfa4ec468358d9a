/*
 * Turns calibration JSON text into settings of the parameter record. The entry function parses the
 * document, passes each camera entry through readCamera, and spreads the result over the
 * calibration list and, for the first two entries, the flat tracker and odometry fields. The small
 * readers check type and shape as they convert, and a value they refuse ends the whole read with
 * an exception that names its key.
 */
#include "api/calibration_json.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include "commandline/parameters.hpp"
#include "util/geometry.hpp"
#include "util/helpers.hpp"
#include "util/logging.hpp"

namespace api {
namespace {

using Json = nlohmann::json;

[[noreturn]] void invalid(const std::string &what) {
  throw std::invalid_argument("Invalid calibration JSON: " + what);
}

// "`key`" or "`key` of camera i", as the messages name a value.
std::string place(const char *key, int camera) {
  std::string text = std::string("`") + key + "`";
  // A negative index marks a key of the document itself: ("imuToOutput", -1) yields only the
  // quoted key.
  if (camera >= 0) text += " of camera " + std::to_string(camera);
  return text;
}

// Integers and fractions both pass; booleans and numeric strings such as "1.5" are refused.
double readNumber(const Json &value, const std::string &where) {
  if (!value.is_number()) invalid(where + " must be a number");
  return value.get<double>();
}

// An empty array gives an empty vector. One bad element rejects the whole array, and the message
// names the array's key, not the element's position.
std::vector<double> readNumbers(const Json &value, const std::string &where) {
  if (!value.is_array()) invalid(where + " must be an array of numbers");
  std::vector<double> numbers;
  for (const Json &element : value) numbers.push_back(readNumber(element, where));
  return numbers;
}

// Identity when `object` is not an object or lacks the key; else 4 rows of 4 numbers, row-major
// in the text, into the column-major matrix, which must be a proper rigid transform.
Eigen::Matrix4d readMatrix4(const Json &object, const char *key, int camera) {
  Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
  if (!object.is_object() || !object.contains(key)) return matrix;
  const std::string where = place(key, camera);
  const Json &rows = object.at(key);
  if (!rows.is_array() || rows.size() != 4) invalid(where + " must be 4 rows of 4 numbers");
  for (int r = 0; r < 4; ++r) {
    const Json &row = rows[r];
    if (!row.is_array() || row.size() != 4) invalid(where + " must be 4 rows of 4 numbers");
    for (int c = 0; c < 4; ++c) matrix(r, c) = readNumber(row[c], where);
  }
  // Checked once all 16 values are in, since the fault concerns the matrix as a whole; an empty
  // text means there is none.
  const std::string fault = util::rigidTransformFault(matrix);
  if (!fault.empty()) invalid(where + " must be a rigid transform: " + fault);
  return matrix;
}

// Eigen stores this type column by column, so the values run down each column and the translation
// lands at indices 12 to 14.
std::vector<double> columnMajorValues(const Eigen::Matrix4d &matrix) {
  return std::vector<double>(matrix.data(), matrix.data() + 16);
}

// "imageWidth" or "imageHeight": a boolean counts as 0 or 1 and a fraction is cut toward zero.
int readImageSide(const Json &value, const char *key, int camera) {
  const std::string where = place(key, camera);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (!value.is_number()) invalid(where + " must be a number");
  // Compared as 64-bit before the cast, so 3000000000 is refused instead of wrapping to a negative
  // int.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > std::uint64_t(INT_MAX)) invalid(where + " is out of range");
    return static_cast<int>(value.get<std::uint64_t>());
  }
  // Negative integers and fractions arrive here: 640.9 becomes 640 and -0.5 becomes 0. The range
  // test is negated so that a NaN would fail it too.
  const double width = std::trunc(value.get<double>());
  if (!(width >= INT_MIN && width <= INT_MAX)) invalid(where + " is out of range");
  return static_cast<int>(width);
}

[[noreturn]] void modelMissing(std::size_t camera) {
  throw std::invalid_argument("Field `model` missing for calibration of camera " +
                              std::to_string(camera) +
                              ". Expected `pinhole` or `kannala-brandt4`.");
}

// What one camera entry yields. The flag tells a stated identity transform from an absent one, and
// the optional width keeps the value as read, while the calibration holds it raised to at least 0.
struct CameraEntry {
  CameraCalibration calibration;
  bool hasImuToCamera = false;
  std::optional<int> imageWidth;
};

// Reads one entry in a fixed order, so a bad "imuToCamera" is reported before a missing "model".
// The fisheye flag is only ever raised here: a value already true stays true even if both first
// cameras are pinhole.
CameraEntry readCamera(const Json &entry, int index, bool &fisheyeCamera) {
  CameraEntry result;
  result.calibration.imuToCamera = Eigen::Matrix4d::Identity();
  tracker::CameraIntrinsics &intrinsics = result.calibration.intrinsics;
  if (!entry.is_object()) modelMissing(index);

  if (entry.contains("imuToCamera")) {
    result.calibration.imuToCamera = readMatrix4(entry, "imuToCamera", index);
    result.hasImuToCamera = true;
  }

  if (!entry.contains("model")) modelMissing(index);
  const Json &model = entry.at("model");
  if (!model.is_string()) invalid(place("model", index) + " must be a text");
  const std::string modelName = model.get<std::string>();
  bool knownModel = true;
  // Neither "pinhole" nor an unknown name assigns the model, so both keep the one a new
  // CameraIntrinsics starts with.
  if (modelName == "kannala-brandt4") {
    intrinsics.model = tracker::CameraModel::KANNALA_BRANDT4;
    // The flag concerns the first two cameras alone; a fisheye camera at index 2 keeps its own
    // model but leaves the flag as it was.
    if (index < 2) fisheyeCamera = true;
  } else if (modelName != "pinhole") {
    knownModel = false;
  }

  // An absent key leaves the target at its default, which is why the focal length check below
  // looks at the key as well as the value.
  const auto readOptional = [&](const char *key, double &target) {
    if (entry.contains(key)) target = readNumber(entry.at(key), place(key, index));
  };
  readOptional("focalLengthX", intrinsics.focalLengthX);
  readOptional("focalLengthY", intrinsics.focalLengthY);
  // Not above 0 would read as "not given" and be filled in from elsewhere.
  for (const auto &focal : {std::make_pair("focalLengthX", intrinsics.focalLengthX),
                            std::make_pair("focalLengthY", intrinsics.focalLengthY)}) {
    if (entry.contains(focal.first) && !(focal.second > 0.0)) {
      invalid(place(focal.first, index) + " must be above 0, got " +
              util::formatNumber(focal.second));
    }
  }
  readOptional("principalPointX", intrinsics.principalPointX);
  readOptional("principalPointY", intrinsics.principalPointY);

  // With an unknown model the coefficient keys are not looked at, so even malformed ones raise no
  // error; the rest of the entry is still read.
  if (!knownModel) {
    util::logWarn("Unknown camera model %s, ignoring distortion coefficients.", modelName.c_str());
  } else {
    // The singular spelling is read second and wins.
    for (const char *key : {"distortionCoefficients", "distortionCoefficient"}) {
      // The second key replaces the whole list instead of appending to it, but a malformed first
      // one still throws.
      if (entry.contains(key))
        intrinsics.distortionCoefficients = readNumbers(entry.at(key), place(key, index));
    }
  }

  if (entry.contains("imageWidth")) {
    // A width of -5 is kept as -5 for the caller's return value, while the calibration record gets
    // 0.
    result.imageWidth = readImageSide(entry.at("imageWidth"), "imageWidth", index);
    result.calibration.imageWidth = std::max(*result.imageWidth, 0);
  }
  if (entry.contains("imageHeight")) {
    result.calibration.imageHeight =
        std::max(readImageSide(entry.at("imageHeight"), "imageHeight", index), 0);
  }
  return result;
}

// The intrinsics are overwritten even where the entry omitted them, with the defaults. The
// transform is written only when the entry states it, so an earlier matrix survives otherwise.
void setFirstCameraSettings(Parameters &p, const CameraEntry &camera) {
  const tracker::CameraIntrinsics &in = camera.calibration.intrinsics;
  p.tracker.focalLengthX = in.focalLengthX;
  p.tracker.focalLengthY = in.focalLengthY;
  p.tracker.principalPointX = in.principalPointX;
  p.tracker.principalPointY = in.principalPointY;
  p.tracker.distortionCoeffs = in.distortionCoefficients;
  if (camera.hasImuToCamera)
    p.odometry.imuToCameraMatrix = columnMajorValues(camera.calibration.imuToCamera);
}

// Same rules as for the first camera, applied to the separate fields of the second.
void setSecondCameraSettings(Parameters &p, const CameraEntry &camera) {
  const tracker::CameraIntrinsics &in = camera.calibration.intrinsics;
  p.tracker.secondFocalLengthX = in.focalLengthX;
  p.tracker.secondFocalLengthY = in.focalLengthY;
  p.tracker.secondPrincipalPointX = in.principalPointX;
  p.tracker.secondPrincipalPointY = in.principalPointY;
  p.tracker.secondDistortionCoeffs = in.distortionCoefficients;
  if (camera.hasImuToCamera)
    p.odometry.secondImuToCameraMatrix = columnMajorValues(camera.calibration.imuToCamera);
}

// Null stands for a missing "cameras" key, and an empty object also counts as no cameras. The last
// branch needs no return because invalid never comes back.
std::size_t cameraCount(const Json &cameras) {
  if (cameras.is_array()) return cameras.size();
  if (cameras.is_null() || (cameras.is_object() && cameras.empty())) return 0;
  invalid("`cameras` must be an array of camera objects");
}

}  // namespace

int readCalibrationJson(Parameters &parameters, std::istream &stream) {
  // The last argument turns the parser's exceptions off, so bad text comes back as a discarded
  // value and is reported by the throw below.
  Json document = Json::parse(stream, nullptr, false);
  if (document.is_discarded()) throw std::runtime_error("Malformed calibration JSON");
  // The text "null" is treated like an empty document.
  if (document.is_null()) document = Json::object();
  if (!document.is_object()) invalid("the document must be a JSON object");

  // Filled in a copy, so that a throw leaves the caller's record as it was.
  Parameters result = parameters;
  CalibrationParameters &calibration = result.calibration;
  // The list is replaced, not extended. If the document has no cameras it ends up empty, while the
  // tracker's camera fields keep their earlier values.
  calibration.cameras.clear();

  // Must outlive the loop: `cameras` refers to this null value when the key is missing, and to the
  // document's own array, uncopied, otherwise.
  const Json noCameras;
  const Json &cameras = document.contains("cameras") ? document.at("cameras") : noCameras;
  const std::size_t count = cameraCount(cameras);
  int imageWidth = -1;
  for (std::size_t i = 0; i < count; ++i) {
    const CameraEntry camera =
        readCamera(cameras[i], static_cast<int>(i), result.tracker.fisheyeCamera);
    if (i == 0) setFirstCameraSettings(result, camera);
    if (i == 1) setSecondCameraSettings(result, camera);
    if (camera.imageWidth) imageWidth = *camera.imageWidth;
    calibration.cameras.push_back(camera.calibration);
  }

  // A missing key resets this transform to identity, whereas a missing "imuToGnss" below keeps the
  // earlier lever.
  calibration.imuToOutput = readMatrix4(document, "imuToOutput", -1);

  if (document.contains("imuToGnss")) {
    const Json &lever = document.at("imuToGnss");
    if (!lever.is_array() || lever.size() != 3)
      invalid("`imuToGnss` must be an array of 3 numbers");
    for (int k = 0; k < 3; ++k) calibration.imuToGnss(k) = readNumber(lever[k], "`imuToGnss`");
  }

  parameters = std::move(result);
  return imageWidth;
}

}  // namespace api
