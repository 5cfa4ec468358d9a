/*
 * Turns a recording folder's text files into one EurocRecording of checked values, throwing
 * RecordingError at the first thing it cannot accept. readEurocRecording visits the sensors in
 * turn: data.csv files pass through readCsv into CsvRow objects, which convert a field when asked,
 * and sensor.yaml files through SensorYaml, whose getters test type and count. Both helpers carry
 * their place in the files, so a refusal deep in a reader can still name it. truePositionAt is
 * used after reading and relies on the rising times that readTruth enforces.
 */
#include "euroc_recording.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <Eigen/LU>
#include <yaml-cpp/yaml.h>

namespace demo {
namespace {

// An empty file gives an empty string: inserting nothing marks only the output stream as failed,
// and that is not tested.
std::string readText(const std::string &path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw RecordingError("cannot read " + path);
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw RecordingError("cannot read " + path);
  return text.str();
}

// The set includes '\r' because getline leaves it at the end of CRLF lines. For " 12 \r" begin is
// 1 and the last kept character is at 2, so 2 + 1 - 1 = 2 characters remain; blank text gives an
// empty string.
std::string trimmed(const std::string &text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r") + 1 - begin);
}

// One row of a CSV file: its fields, trimmed, and where it is for messages.
struct CsvRow {
  // Indexed from 0, while messages count fields from 1. The readers only use indexes below the
  // fieldCount they passed to readCsv.
  std::vector<std::string> fields;
  std::string where;  // "<path> line N"

  [[noreturn]] void refuse(const std::string &why) const {
    throw RecordingError(where + ": " + why);
  }

  // strtoll stops at the first character it cannot use, so "12.5" leaves end at the dot and is
  // refused. Empty text needs its own test, since end then points at the terminator too. errno is
  // cleared first because strtoll sets it on overflow but never resets it.
  std::int64_t integer(std::size_t index) const {
    const std::string &text = fields[index];
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE) {
      refuse("field " + std::to_string(index + 1) + " is not a whole number: '" + text + "'");
    }
    return value;
  }

  // strtod accepts "nan" and "inf" and returns an infinity on overflow, so the finiteness test
  // covers all three without errno.
  double number(std::size_t index) const {
    const std::string &text = fields[index];
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value)) {
      refuse("field " + std::to_string(index + 1) + " is not a finite number: '" + text + "'");
    }
    return value;
  }
};

// The rows of a CSV file, without comment lines (those beginning with '#') and empty lines. Each
// row has at least `fieldCount` fields.
std::vector<CsvRow> readCsv(const std::string &path, std::size_t fieldCount) {
  std::istringstream lines(readText(path));
  std::vector<CsvRow> rows;
  std::string line;
  // The count advances on skipped lines too, so the number in a message matches the line in the
  // file.
  for (int number = 1; std::getline(lines, line); ++number) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    CsvRow row;
    row.where = path + " line " + std::to_string(number);
    // getline yields no field after a trailing comma: "1,2," has two fields, while "1,,2" has
    // three with an empty one in the middle.
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) row.fields.push_back(trimmed(field));
    if (row.fields.size() < fieldCount) {
      row.refuse("expected " + std::to_string(fieldCount) + " fields, found " +
                 std::to_string(row.fields.size()));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A sensor.yaml file. They begin with OpenCV's "%YAML:1.0", which is not a YAML directive.
class SensorYaml {
 public:
  explicit SensorYaml(const std::string &path) : path(path) {
    std::string text = readText(path);
    // Erases up to the newline but keeps it, so line numbers in the parser's errors still fit the
    // file. Without a newline the whole text goes, and the test for a map below refuses it.
    if (text.rfind("%YAML", 0) == 0) text.erase(0, text.find('\n'));
    try {
      root = YAML::Load(text);
    } catch (const YAML::Exception &error) {
      throw RecordingError(path + " is not YAML: " + error.what());
    }
    if (!root.IsMap()) throw RecordingError(path + " holds no keys");
  }

  [[noreturn]] void refuse(const std::string &key, const std::string &why) const {
    throw RecordingError(path + ": " + key + " " + why);
  }

  // The lookup on a const node does not insert the key. A key written without a value passes here
  // as a null node; the type tests in the callers refuse it.
  YAML::Node entry(const std::string &key) const {
    const YAML::Node node = root[key];
    if (!node) refuse(key, "is missing");
    return node;
  }

  std::string text(const std::string &key) const {
    const YAML::Node node = entry(key);
    if (!node.IsScalar()) refuse(key, "is not a text");
    return node.as<std::string>();
  }

  // decode reports failure by its result instead of throwing, so the refusal can name the key.
  // YAML can also spell infinities and NaN, hence the finiteness test. The length is left to the
  // caller.
  std::vector<double> numbers(const YAML::Node &node, const std::string &key) const {
    if (!node.IsSequence()) refuse(key, "is not a list of numbers");
    std::vector<double> values;
    for (const YAML::Node &element : node) {
      double value = 0.0;
      if (!element.IsScalar() || !YAML::convert<double>::decode(element, value) ||
          !std::isfinite(value)) {
        refuse(key, "holds something other than finite numbers");
      }
      values.push_back(value);
    }
    return values;
  }

  std::vector<double> numbers(const std::string &key, std::size_t count) const {
    const std::vector<double> values = numbers(entry(key), key);
    if (values.size() != count) {
      refuse(key,
             "needs " + std::to_string(count) + " numbers, has " + std::to_string(values.size()));
    }
    return values;
  }

  // T_BS: rows 4, cols 4 and data, the 16 numbers row by row, last row 0 0 0 1.
  Eigen::Matrix4d transform() const {
    const YAML::Node node = entry("T_BS");
    if (!node.IsMap()) refuse("T_BS", "is not a matrix with rows, cols and data");
    const std::vector<double> values = numbers(node["data"], "T_BS data");
    if (values.size() != 16) {
      refuse("T_BS", "needs 16 numbers in data, has " + std::to_string(values.size()));
    }
    Eigen::Matrix4d matrix;
    // Filled element by element because Eigen stores columns first by default, while the file
    // lists rows: r = 1, c = 3 takes values[7].
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) matrix(r, c) = values[4 * r + c];
    }
    // This test comes before the determinant: with this last row the determinant of the 4x4 matrix
    // equals that of its rotation block.
    if (matrix.row(3) != Eigen::RowVector4d(0, 0, 0, 1)) {
      refuse("T_BS", "is not a rigid transform: its last row is not 0, 0, 0, 1");
    }
    // A rotation has determinant 1; the engine judges how close to one it is.
    if (!(std::abs(matrix.determinant()) > 0.5)) {
      refuse("T_BS", "is not a rigid transform: its rotation block is singular");
    }
    return matrix;
  }

 private:
  std::string path;
  YAML::Node root;
};

RecordedCamera readCamera(const std::string &mav0, const std::string &name) {
  RecordedCamera camera;
  camera.name = name;
  const std::string folder = mav0 + "/" + name;
  const SensorYaml sensor(folder + "/sensor.yaml");
  camera.cameraToBody = sensor.transform();
  const std::vector<double> resolution = sensor.numbers("resolution", 2);
  // Checked while still doubles, because converting a double outside int's range is undefined. The
  // floor comparison refuses a width such as 752.5.
  if (!(resolution[0] >= 1 && resolution[1] >= 1 && resolution[0] <= 100000 &&
        resolution[1] <= 100000 && resolution[0] == std::floor(resolution[0]) &&
        resolution[1] == std::floor(resolution[1]))) {
    sensor.refuse("resolution", "needs a width and height in whole pixels");
  }
  camera.width = static_cast<int>(resolution[0]);
  camera.height = static_cast<int>(resolution[1]);
  const std::string model = sensor.text("camera_model");
  if (model != "pinhole") sensor.refuse("camera_model", "'" + model + "' is not pinhole");
  const std::vector<double> intrinsics = sensor.numbers("intrinsics", 4);
  if (!(intrinsics[0] > 0 && intrinsics[1] > 0)) {
    sensor.refuse("intrinsics", "needs focal lengths above 0");
  }
  camera.focalLengthX = intrinsics[0];
  camera.focalLengthY = intrinsics[1];
  camera.principalPointX = intrinsics[2];
  camera.principalPointY = intrinsics[3];
  const std::string distortion = sensor.text("distortion_model");
  if (distortion == "radial-tangential") {
    camera.distortionModel = DistortionModel::RADIAL_TANGENTIAL;
  } else if (distortion == "equidistant") {
    camera.distortionModel = DistortionModel::EQUIDISTANT;
  } else {
    sensor.refuse("distortion_model",
                  "'" + distortion + "' is neither radial-tangential nor equidistant");
  }
  // Both models need four numbers, but their meaning follows distortionModel: the third is p1 for
  // radial-tangential and k3 for equidistant.
  camera.distortionCoefficients = sensor.numbers("distortion_coefficients", 4);

  for (const CsvRow &row : readCsv(folder + "/data.csv", 2)) {
    const std::string &file = row.fields[1];
    // The name is appended to the camera's data folder, so a slash would lead to another folder.
    if (file.empty() || file.find('/') != std::string::npos) {
      row.refuse("field 2 is not an image file name: '" + file + "'");
    }
    camera.frames.push_back({row.integer(0), folder + "/data/" + file, row.where});
  }
  if (camera.frames.empty()) throw RecordingError(folder + "/data.csv has no frames");
  return camera;
}

// The gyroscope's columns come before the accelerometer's here, the reverse of the imu.csv that
// minimal_host reads.
std::vector<RecordedImuSample> readImu(const std::string &folder) {
  std::vector<RecordedImuSample> samples;
  for (const CsvRow &row : readCsv(folder + "/data.csv", 7)) {
    RecordedImuSample sample;
    sample.time = row.integer(0);
    sample.gyroscope = {row.number(1), row.number(2), row.number(3)};
    sample.accelerometer = {row.number(4), row.number(5), row.number(6)};
    samples.push_back(sample);
  }
  // recording_run takes the first sample's time as its clock's origin, so an empty list must not
  // get through.
  if (samples.empty()) throw RecordingError(folder + "/data.csv has no samples");
  return samples;
}

std::vector<TruePosition> readTruth(const std::string &path) {
  std::vector<TruePosition> truth;
  for (const CsvRow &row : readCsv(path, 4)) {
    TruePosition position;
    position.time = row.integer(0);
    position.position = {row.number(1), row.number(2), row.number(3)};
    // Equal times are refused as well as falling ones: truePositionAt searches by time and divides
    // by the gap between neighbouring rows, which must be above zero.
    if (!truth.empty() && position.time <= truth.back().time) {
      row.refuse("the time is not after the row before's");
    }
    truth.push_back(position);
  }
  return truth;
}

}  // namespace

EurocRecording readEurocRecording(const std::string &folder) {
  const std::string mav0 = folder + "/mav0";
  if (!std::filesystem::is_directory(mav0)) {
    throw RecordingError(folder + " holds no folder mav0 (a recording in the EuRoC layout does)");
  }
  EurocRecording recording;
  recording.imu = readImu(mav0 + "/imu0");
  const std::string imuSensor = mav0 + "/imu0/sensor.yaml";
  // Without the file imuToBody keeps its identity default; a file that exists must hold a valid
  // T_BS.
  if (std::filesystem::exists(imuSensor)) recording.imuToBody = SensorYaml(imuSensor).transform();
  // cam0 goes in first because callers take cameras[0] as the first camera of a pair.
  recording.cameras.push_back(readCamera(mav0, "cam0"));
  // The folder alone decides whether there is a second camera: once it exists, a missing or
  // malformed file in it fails the whole reading.
  if (std::filesystem::is_directory(mav0 + "/cam1")) {
    recording.cameras.push_back(readCamera(mav0, "cam1"));
  }
  const std::string truth = mav0 + "/state_groundtruth_estimate0/data.csv";
  if (std::filesystem::exists(truth)) recording.truth = readTruth(truth);
  return recording;
}

// Leaves position untouched when it returns false, as it does for an empty truth.
bool truePositionAt(const std::vector<TruePosition> &truth, std::int64_t time,
                    Eigen::Vector3d &position) {
  // Finds the first row at or after the time; the end means the time is past the last row.
  const auto after =
      std::lower_bound(truth.begin(), truth.end(), time,
                       [](const TruePosition &row, std::int64_t t) { return row.time < t; });
  if (after == truth.end()) return false;
  // Tested before the check for the first row, so that a time equal to the first row's still
  // succeeds.
  if (after->time == time) {
    position = after->position;
    return true;
  }
  if (after == truth.begin()) return false;
  const TruePosition &before = *(after - 1);
  // The times are subtracted as integers before the conversion, since nanosecond counts above 2^53
  // would be rounded as doubles. With rows at 1000 and 5000, time 2000 gives a share of 1000 /
  // 4000 = 0.25, a quarter of the way to the later position.
  const double share =
      static_cast<double>(time - before.time) / static_cast<double>(after->time - before.time);
  position = before.position + share * (after->position - before.position);
  return true;
}

}  // namespace demo
