// The IMU inputs' door: readings no IMU gives are dropped before they reach the recording or the
// odometry, and a session fed them among plausible ones goes on with finite outputs.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/engine_fixtures.hpp"
#include "api/recording_lines.hpp"
#include "quilvane/camera.hpp"
#include "quilvane/vio.hpp"
#include "support/temporary_folder.hpp"

namespace {

using nlohmann::json;
using testsupport::TemporaryFolder;

constexpr double LARGEST_ACCELERATION = 1e7;  // m/s^2
constexpr double LARGEST_ANGULAR_RATE = 1e5;  // rad/s

std::string imuWarning(const std::string &message) {
  return "Quilvane WARN: " + message + "\n";
}

std::string imuBeyondRange(const std::string &kind, const std::string &bound,
                           const std::string &reading) {
  return imuWarning("dropping " + kind + " samples with a reading beyond any IMU's range, above " +
                    bound + " on an axis (the first at t = 0.010000 s: " + reading + ")");
}

// The recorded readings of the kind, "accelerometer" or "gyroscope".
std::vector<json> recordedReadings(const std::string &folder, const std::string &kind) {
  std::vector<json> readings;
  for (const json &line : enginetest::recordedLines(folder)) {
    if (line.contains("sensor") && line["sensor"]["type"] == kind) {
      readings.push_back(line["sensor"]["values"]);
    }
  }
  return readings;
}

// Each reading, given twice to an engine that only records: taken (recorded) up to the bounds,
// a gyroscope above the full scale of common IMUs too, which two readings do not show to be in
// degrees per second (a knock gives as many); dropped beyond them, with one warning that names
// the reading and the bound.
TEST(EngineImuInputs, ReadingsBeyondAnyImusRangeAreDroppedWithOneWarning) {
  const double largest = std::numeric_limits<double>::max();
  const struct {
    const char *name;
    bool gyroscope;
    quilvane::Vector3d reading;
    bool taken;
    std::string warnings;
  } cases[] = {
      {"gravity", false, {0.0, 0.0, 9.81}, true, ""},
      {"a shock at the bound", false, {LARGEST_ACCELERATION, 0.0, -LARGEST_ACCELERATION}, true, ""},
      {"just beyond the bound",
       false,
       {0.0, 1.0000001e7, 9.81},
       false,
       imuBeyondRange("accelerometer", "1e+07 m/s^2", "0, 10000001, 9.81")},
      {"the finding's 1e154",
       false,
       {0.01, -0.02, 1e154},
       false,
       imuBeyondRange("accelerometer", "1e+07 m/s^2", "0.01, -0.02, 1e+154")},
      {"the largest double",
       false,
       {-largest, 0.0, 0.0},
       false,
       imuBeyondRange("accelerometer", "1e+07 m/s^2", "-1.79769313e+308, 0, 0")},
      {"a fast turn", true, {0.0, 34.9, 0.0}, true, ""},
      {"2000 deg/s in degrees per second", true, {0.0, 0.0, 2000.0}, true, ""},
      {"at the bound", true, {-LARGEST_ANGULAR_RATE, 0.0, 0.0}, true, ""},
      {"just beyond the bound",
       true,
       {100000.01, 0.0, 0.0},
       false,
       imuBeyondRange("gyroscope", "100000 rad/s", "100000.01, 0, 0")},
      {"the finding's 1.44e150",
       true,
       {0.0, 0.001, 1.4402796093963772e150},
       false,
       imuBeyondRange("gyroscope", "100000 rad/s", "0, 0.001, 1.44027961e+150")},
  };
  for (const auto &c : cases) {
    TemporaryFolder folder;
    std::string warnings;
    {
      auto vio = quilvane::Vio::builder()
                     .setCalibrationJSON(enginetest::stereoCalibration())
                     .setRecordingFolder(folder.path)
                     .setRecordingOnly(true)
                     .build();
      testing::internal::CaptureStderr();
      for (int i = 0; i < 2; ++i) {
        if (c.gyroscope) {
          vio->addGyro(0.01 * (i + 1), c.reading);
        } else {
          vio->addAcc(0.01 * (i + 1), c.reading);
        }
      }
      warnings = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(warnings, c.warnings) << c.name;
    const std::string kind = c.gyroscope ? "gyroscope" : "accelerometer";
    EXPECT_EQ(recordedReadings(folder.path, kind).size(), c.taken ? 2u : 0u) << c.name;
  }
}

// A reading that is not finite and one beyond the range are two faults, each told once.
TEST(EngineImuInputs, NonFiniteAndOutOfRangeReadingsAreToldApart) {
  auto vio = quilvane::Vio::builder()
                 .setCalibrationJSON(enginetest::stereoCalibration())
                 .setConfigurationYAML(enginetest::outputEveryFrameYaml(false))
                 .build();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 2; ++i) {
    vio->addGyro(0.01, {std::nan(""), 0.0, 0.0});
    vio->addGyro(0.01, {0.0, 1e300, 0.0});
  }
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(enginetest::occurrences(warnings, "\n"), 2) << warnings;
  EXPECT_EQ(enginetest::occurrences(warnings, "dropping gyroscope samples with a non-finite"), 1)
      << warnings;
  EXPECT_EQ(enginetest::occurrences(warnings, "dropping gyroscope samples with a reading beyond"),
            1)
      << warnings;
}

// ---------------------------------------------------------------------------------------------
// A fuzzing finding: absurd readings among plausible ones, with gaps of minutes, GNSS fusion and
// a trigger, drove the position to 1e160 m and the orientation to a quaternion of length 1e43,
// and the world-to-camera matrix of the trigger's output overflowed. These are its calls, cut
// to those that still showed the fault.

const char *const FINDING_CALIBRATION = R"({"cameras": [{"model": "pinhole",
  "focalLengthX": 50, "focalLengthY": 50, "principalPointX": 32, "principalPointY": 24,
  "imuToCamera": [[1, 0, 0, 0], [0, -1, 0, 0], [0, 0, -1, 0], [0, 0, 0, 1]]}],
  "imuToGnss": [0.1, 0, 0]})";

const char *const FINDING_CONFIGURATION = R"(processingQueueSize: 0
outputBeforeInit: true
outputAfterLost: true
maxTracks: 24
cameraTrailLength: 5
sampleSyncLag: 2
useStereo: false
outputJsonExtras: true
outputJsonPoseTrail: true
useGnss: true
)";

// Features of the finding's frames: a row of `count` at y = 4 from x0 on, 7 pixels apart.
std::vector<quilvane::MonocularFeature> featureRow(int count, float x0) {
  std::vector<quilvane::MonocularFeature> features;
  for (int i = 0; i < count; ++i) features.push_back({i + 1, x0 + 7.0f * float(i), 4.0f});
  return features;
}

void runFinding(quilvane::Vio &vio) {
  const auto gyro = [&](double t, double x, double y, double z) { vio.addGyro(t, {x, y, z}); };
  const auto acc = [&](double t, double x, double y, double z) { vio.addAcc(t, {x, y, z}); };
  const auto gnss = [&](double t, double latitude, double offDiagonal) {
    vio.addGnss(t, {latitude, 24.94, 10.0},
                {{{4.0, offDiagonal, 0.0}, {0.0, 4.0, 0.0}, {0.0, 0.0, 4.0}}});
  };
  const auto frame = [&](double t, const std::vector<quilvane::MonocularFeature> &features) {
    vio.addFrameMonoFeatures(t, 64, 48, features.data(), features.size(), 0);
  };
  std::vector<quilvane::MonocularFeature> first = featureRow(8, 4.3f);
  first[7].id = 792484149;
  for (int i = 0; i < 3; ++i) first.push_back({9 + i, 4.3f + 7.0f * float(i), 14.0f});

  gyro(0.029999999999999999, 0, -1.4138274974463529, 0);
  gnss(240.03, 60.1712, 1.0);
  gyro(240.09999999999994, -0.7129150703206637, 0.001, 0);
  gyro(240.10999999999993, 0, 0.001, 1.4402796093963772e+150);
  acc(240.15, 0.01, -0.02, 9.81);
  gyro(240.14999999999989, 0, 0.001, 0);
  acc(240.16, 0.01, -0.02, 1e+154);
  gyro(240.15999999999988, 0, 0.001, 0);
  gnss(240.19, 60.1724, 0.0);
  gyro(240.22999999999982, 0, 0.001, 0);
  gyro(239.72999999999982, 0, 0.001, 0);
  gyro(240.23999999999981, 0, 0.001, 0);
  frame(240.24, first);
  acc(240.25, 0, 0, 9.81);
  gyro(1.01e-21, 0, 0.001, 0);
  gyro(360.37999999999965, 0, 0.001, 0);
  frame(360.39, featureRow(3, 4.6f));
  gnss(360.77, 60.1736, 0.0);
  gyro(360.78, 0, 0.001, 0);
  gnss(480.4, 60.1748, 0.0);
  gyro(480.42, 0, 0.001, 0);
  vio.addTrigger(480.94, 0);
  acc(480.98, 0.01, -0.02, 9.81);
  gyro(480.98, 0, 0.001, 0);
  frame(481.01, featureRow(4, 8.2f));
  gyro(481.03, 0, 0.001, -308.4597);
  gyro(2147483648, 0, 0.001, 0);
}

bool finiteMatrix(const quilvane::Matrix4d &m) {
  for (const auto &row : m) {
    for (double value : row) {
      if (!std::isfinite(value)) return false;
    }
  }
  return true;
}

// The absurd readings are dropped and not recorded; the odometry, thrown far by the gaps, breaks
// an orientation (a quaternion of length 1.02) and is re-created instead of reporting it. Every
// output is a rotation with finite camera matrices, and outputs go on after the absurd readings.
TEST(EngineImuInputs, AbsurdReadingsAmongPlausibleOnesLeaveEveryOutputFinite) {
  TemporaryFolder folder;
  enginetest::OutputCollector outputs;
  std::string warnings;
  {
    auto vio = quilvane::Vio::builder()
                   .setCalibrationJSON(FINDING_CALIBRATION)
                   .setConfigurationYAML(FINDING_CONFIGURATION)
                   .setRecordingFolder(folder.path)
                   .build();
    vio->setOutputCallback(outputs.callback());
    testing::internal::CaptureStderr();
    runFinding(*vio);
    warnings = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(enginetest::occurrences(warnings, "samples with a reading beyond any IMU's range"), 2)
      << warnings;
  ASSERT_FALSE(outputs.all().empty());
  for (const auto &output : outputs.all()) {
    const quilvane::Quaternion &q = output->pose.orientation;
    EXPECT_NEAR(std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w), 1.0, 1e-9)
        << output->pose.time;
    const quilvane::CameraPose camera = output->getCameraPose(0);
    EXPECT_TRUE(finiteMatrix(camera.getCameraToWorldMatrix())) << output->pose.time;
    EXPECT_TRUE(finiteMatrix(camera.getWorldToCameraMatrix())) << output->pose.time;
  }
  EXPECT_GT(outputs.all().back()->pose.time, 240.16);
  for (const char *kind : {"accelerometer", "gyroscope"}) {
    const double bound =
        std::string(kind) == "gyroscope" ? LARGEST_ANGULAR_RATE : LARGEST_ACCELERATION;
    for (const json &values : recordedReadings(folder.path, kind)) {
      for (double value : values) EXPECT_LE(std::abs(value), bound) << kind;
    }
  }
}

}  // namespace

// IMU times in milliseconds with frames in seconds make every frame seem tens of seconds late: the
// line of the units comes first, and the lines of late frames leave their advice to it. Frames
// that are late indeed keep theirs.
TEST(EngineImuInputs, ImuTimesInMillisecondsAreToldBeforeTheLatenessTheyMake) {
  const std::vector<quilvane::MonocularFeature> features = enginetest::gridFeatures(100);
  const std::string unitsAdvice =
      "The IMU times are in another unit than seconds, as told above: give them in seconds\n";
  const struct {
    const char *name;
    double imuTimeUnit;   // IMU times in seconds times this
    double frameLatency;  // s
    std::vector<std::string> lines;
  } cases[] = {
      {"IMU times in milliseconds",
       1000.0,
       0.0,
       {"Quilvane WARN: accelerometer samples typically 5 s apart (the median of their first 15 "
        "intervals), longer than any IMU's sample interval (0.1 s): are the IMU times in "
        "seconds?\n",
        "Quilvane WARN: a frame at 0.100 s came after the IMU samples of its time had been "
        "processed (up to 5.000 s): it rides on the next one. " +
            unitsAdvice,
        "Quilvane WARN: a frame came 94.90 s after the IMU samples of its time, near or beyond "
        "the 10 s that IMU samples wait for frames: later frames cannot be placed (before the "
        "session starts they are dropped). " +
            unitsAdvice}},
      {"frames 9.6 s late",
       1.0,
       9.6,
       {"Quilvane WARN: a frame came 9.60 s after the IMU samples of its time, near or beyond the "
        "10 s that IMU samples wait for frames: later frames cannot be placed (before the session "
        "starts they are dropped). Give each frame sooner after its IMU samples, or the IMU "
        "samples no further ahead of the frames\n"}},
  };
  for (const auto &c : cases) {
    auto vio = enginetest::buildStereoRigEngine(enginetest::outputEveryFrameYaml(false));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2200; ++i) {
      const double t = i / enginetest::IMU_RATE, frameTime = t - c.frameLatency;
      if (i % 10 == 0 && frameTime >= 0.0) {
        vio->addFrameMonoFeatures(frameTime, enginetest::WIDTH, enginetest::HEIGHT,
                                  features.data(), features.size(), 0);
      }
      enginetest::addStillImu(*vio, c.imuTimeUnit * t);
    }
    std::istringstream written(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(written, line);) lines.push_back(line + "\n");
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}
