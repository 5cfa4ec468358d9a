// Runs a recording in the EuRoC layout (euroc_recording.hpp) through the public API, as a host
// replaying it would: the calibration JSON made from the sensor.yaml files, every input from one
// thread in time order (each frame right after the IMU sample that reaches its time), grey
// images, the processing inside addGyro (processingQueueSize 0). Prints one block: what was given,
// the outputs by status, every line the engine wrote with the time of the input whose call wrote
// it, how far and how fast the TRACKING outputs went and, where the recording has a ground truth,
// their position error after aligning them with it in position and heading. Times are seconds
// from the recording's first IMU sample. Options make the variants that real rigs show: a camera
// that starts late, a camera clock off the IMU's, dropped frames, an accelerometer off scale.
//
//   recording_run [options] <recording folder> [settings]   (recording_run --help lists them)
//
// Exit status: 0 after a run (also one that never tracked), 1 for a recording that cannot be read
// or that the engine refuses, 2 for a bad command line or settings.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <yaml-cpp/yaml.h>
#include <opencv2/core/mat.hpp>
#include <opencv2/imgcodecs.hpp>

#include <quilvane/vio.hpp>

#include "euroc_calibration.hpp"
#include "euroc_recording.hpp"
#include "timed_warnings.hpp"
#include "tools/simulation/alignment.hpp"
#include "walk_run.hpp"

namespace {

const char *const USAGE =
    "usage: recording_run [options] <recording folder> [settings]\n"
    "  recording folder            holds mav0/ in the EuRoC layout: imu0, cam0 and, for a stereo\n"
    "                              pair, cam1 (data.csv, sensor.yaml, data/), optionally\n"
    "                              state_groundtruth_estimate0/data.csv\n"
    "  settings                    engine settings as YAML text, e.g. 'useStereo: false' (mono\n"
    "                              from cam0 of a stereo recording)\n"
    "  --camera-start S            the camera starts S seconds after the IMU: frames before the\n"
    "                              first IMU time + S are not given (default 0)\n"
    "  --frame-offset D            frame times D seconds later on the IMU's clock, negative for\n"
    "                              earlier (default 0, at most 1 s either way)\n"
    "  --drop-frames F             leave out an even share F of the frames, from 0 up to but not\n"
    "                              including 1 (0.2: every fifth; default 0)\n"
    "  --accelerometer-scale K     the accelerometer's readings times K (default 1)\n"
    "  --leave-out-frames A:B      give no frames of the times from A up to B seconds, as of a\n"
    "                              camera that pauses (counted as dropped)\n"
    "The program sets processingQueueSize: 0 and outputBeforeInit: true, and useStereo: false for\n"
    "a recording without cam1. Times are seconds from the first IMU sample.\n"
    "Exit status: 0 after a run, 1 for a recording that cannot be read or that the engine\n"
    "refuses, 2 for a bad command line or settings.\n";

struct Options {
  std::string folder;
  std::string settings;
  double cameraStart = 0.0;
  double frameOffset = 0.0;
  double dropShare = 0.0;
  double accelerometerScale = 1.0;
  demo::TimeSpan framesLeftOut;
};

[[noreturn]] void refuse(const std::string &why) {
  std::fprintf(stderr, "recording_run: %s\n%s", why.c_str(), USAGE);
  std::exit(2);
}

double number(const char *text, const std::string &option) {
  const std::optional<double> value = demo::readNumber(text);
  if (!value) refuse(option + " needs a number, got '" + text + "'");
  return *value;
}

Options parse(int argc, char **argv) {
  Options options;
  bool folderGiven = false, settingsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (argument.rfind("--", 0) == 0 && i + 1 >= argc) {
      refuse(argument + " needs a value");
    } else if (argument == "--camera-start") {
      options.cameraStart = number(argv[++i], argument);
      if (!(options.cameraStart >= 0.0)) refuse("--camera-start must not be negative");
    } else if (argument == "--frame-offset") {
      options.frameOffset = number(argv[++i], argument);
      if (!(std::abs(options.frameOffset) <= 1.0)) refuse("--frame-offset must be within 1 s");
    } else if (argument == "--drop-frames") {
      options.dropShare = number(argv[++i], argument);
      if (!(options.dropShare >= 0.0 && options.dropShare < 1.0)) {
        refuse("--drop-frames must be from 0 up to but not including 1");
      }
    } else if (argument == "--accelerometer-scale") {
      options.accelerometerScale = number(argv[++i], argument);
      if (!(options.accelerometerScale > 0.0)) refuse("--accelerometer-scale must be above 0");
    } else if (argument == "--leave-out-frames") {
      const std::optional<demo::TimeSpan> span = demo::readTimeSpan(argv[++i]);
      if (!span) refuse(argument + " needs two times A:B with A below B, got " + argv[i]);
      options.framesLeftOut = *span;
    } else if (argument.rfind("-", 0) == 0) {
      refuse("unknown option " + argument);
    } else if (!folderGiven) {
      options.folder = argument;
      folderGiven = true;
    } else if (!settingsGiven) {
      options.settings = argument;
      settingsGiven = true;
    } else {
      refuse("more than one settings text given");
    }
  }
  if (!folderGiven) refuse("no recording folder given");
  return options;
}

// What the program makes of the settings text before the engine reads it: whether they turn
// stereo off, and the keys the program sets itself refused.
struct SettingsReading {
  std::optional<bool> useStereo;
};

SettingsReading readSettings(const std::string &settings) {
  YAML::Node root;
  try {
    root = YAML::Load(settings);
  } catch (const YAML::Exception &error) {
    refuse(std::string("the settings are not YAML: ") + error.what());
  }
  if (!root.IsNull() && !root.IsMap()) refuse("the settings are not YAML keys with values");
  for (const char *key : {"processingQueueSize", "outputBeforeInit"}) {
    if (root.IsMap() && root[key]) {
      refuse(std::string("the program sets ") + key +
             " itself: it gives the inputs from one thread and counts every output");
    }
  }
  SettingsReading reading;
  if (root.IsMap() && root["useStereo"]) {
    bool value = false;
    if (!YAML::convert<bool>::decode(root["useStereo"], value)) {
      refuse("useStereo needs true or false");
    }
    reading.useStereo = value;
  }
  return reading;
}

// One frame input: camera 0's image, and camera 1's of a stereo pair.
struct FrameInput {
  std::int64_t time = 0;  // ns, as recorded
  const demo::RecordedFrame *first = nullptr;
  const demo::RecordedFrame *second = nullptr;
};

// The frames to give, in the order of cam0/data.csv, and what was left out.
struct FramePlan {
  std::vector<FrameInput> frames;
  int unpaired = 0;     // rows of one camera without a row of the other's time
  int beforeStart = 0;  // before the first IMU time + --camera-start
  int dropped = 0;      // --drop-frames and --leave-out-frames
};

FramePlan planFrames(const demo::EurocRecording &recording, bool stereo, const Options &options) {
  FramePlan plan;
  std::vector<FrameInput> candidates;
  const std::vector<demo::RecordedFrame> &first = recording.cameras[0].frames;
  if (stereo) {
    std::map<std::int64_t, const demo::RecordedFrame *> second;
    for (const demo::RecordedFrame &frame : recording.cameras[1].frames) {
      second[frame.time] = &frame;
    }
    std::set<std::int64_t> firstTimes;
    for (const demo::RecordedFrame &frame : first) {
      firstTimes.insert(frame.time);
      const auto found = second.find(frame.time);
      if (found == second.end()) {
        ++plan.unpaired;
      } else {
        candidates.push_back({frame.time, &frame, found->second});
      }
    }
    for (const demo::RecordedFrame &frame : recording.cameras[1].frames) {
      plan.unpaired += firstTimes.count(frame.time) == 0 ? 1 : 0;
    }
  } else {
    for (const demo::RecordedFrame &frame : first) candidates.push_back({frame.time, &frame});
  }
  const std::int64_t cameraStart =
      recording.imu.front().time + std::llround(options.cameraStart * 1e9);
  long kept = 0;
  for (const FrameInput &frame : candidates) {
    if (frame.time < cameraStart) {
      ++plan.beforeStart;
      continue;
    }
    // Frame k is left out where k F passes a whole number: an even share F, the same every run.
    const long k = kept++;
    if (std::floor((k + 1) * options.dropShare) > std::floor(k * options.dropShare)) {
      ++plan.dropped;
      continue;
    }
    const double seconds = static_cast<double>(frame.time - recording.imu.front().time) * 1e-9;
    if (options.framesLeftOut.contains(seconds)) {
      ++plan.dropped;
      continue;
    }
    plan.frames.push_back(frame);
  }
  // Missing images are found now rather than after minutes of processing.
  for (const FrameInput &frame : plan.frames) {
    for (const demo::RecordedFrame *image : {frame.first, frame.second}) {
      if (image && !std::filesystem::is_regular_file(image->image)) {
        throw demo::RecordingError(image->source + ": no image file " + image->image);
      }
    }
  }
  return plan;
}

cv::Mat readGrey(const demo::RecordedFrame &frame, const demo::RecordedCamera &camera) {
  const cv::Mat image = cv::imread(frame.image, cv::IMREAD_GRAYSCALE);
  if (image.empty()) throw demo::RecordingError("cannot read the image " + frame.image);
  if (image.cols != camera.width || image.rows != camera.height) {
    throw demo::RecordingError(frame.image + " is " + std::to_string(image.cols) + "x" +
                               std::to_string(image.rows) + ", but " + camera.name +
                               "/sensor.yaml gives the resolution " + std::to_string(camera.width) +
                               "x" + std::to_string(camera.height));
  }
  return image;
}

// Thrown where the engine refuses the settings given (but builds without them).
class SettingsRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::unique_ptr<quilvane::Vio> buildEngine(const std::string &calibration,
                                           const std::string &ownSettings,
                                           const std::string &settings) {
  const auto build = [&](const std::string &configuration) {
    return quilvane::Vio::builder()
        .setCalibrationJSON(calibration)
        .setConfigurationYAML(ownSettings + configuration + "\n")
        .build();
  };
  // The calibration comes from the recording, the settings from the command line: say which one
  // the engine refused.
  const auto calibrationRefused = [](const std::exception &error) {
    return demo::RecordingError(
        std::string("the engine refused the calibration made from the sensor.yaml files (each "
                    "imuToCamera the inverse of a camera's T_BS): ") +
        error.what());
  };
  try {
    return build(settings);
  } catch (const std::exception &error) {
    if (settings.empty()) throw calibrationRefused(error);
    try {
      build("");
    } catch (const std::exception &) {
      throw calibrationRefused(error);
    }
    throw SettingsRefused(error.what());
  }
}

// Seconds from the recording's first IMU sample, the times the engine is given.
struct RecordingClock {
  std::int64_t origin;  // ns
  double seconds(std::int64_t time) const { return static_cast<double>(time - origin) * 1e-9; }
  std::int64_t nanoseconds(double seconds) const { return origin + std::llround(seconds * 1e9); }
};

struct Summary {
  std::map<quilvane::TrackingStatus, int> counts;
  std::optional<double> firstTracking;
  double distance = 0.0;  // of the last TRACKING position from the first, m
  double largestSpeed = 0.0;
  simulation::Positions estimated, truth;  // TRACKING outputs within the ground truth
};

Summary summarise(const std::vector<demo::OutputLog::Entry> &entries,
                  const demo::EurocRecording &recording, const RecordingClock &clock) {
  Summary summary;
  Eigen::Vector3d first = Eigen::Vector3d::Zero();
  for (const demo::OutputLog::Entry &entry : entries) {
    ++summary.counts[entry.status];
    if (entry.status != quilvane::TrackingStatus::TRACKING) continue;
    const Eigen::Vector3d position(entry.pose.position.x, entry.pose.position.y,
                                   entry.pose.position.z);
    if (!summary.firstTracking) {
      summary.firstTracking = entry.pose.time;
      first = position;
    }
    summary.distance = (position - first).norm();
    const quilvane::Vector3d &v = entry.velocity;
    summary.largestSpeed =
        std::max(summary.largestSpeed, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
    Eigen::Vector3d truth;
    if (demo::truePositionAt(recording.truth, clock.nanoseconds(entry.pose.time), truth)) {
      summary.estimated.push_back(position);
      summary.truth.push_back(truth);
    }
  }
  return summary;
}

void printSummary(const Summary &summary, const demo::EurocRecording &recording,
                  const std::vector<demo::TimedWarnings::Line> &lines) {
  const auto count = [&](quilvane::TrackingStatus status) {
    const auto found = summary.counts.find(status);
    return found == summary.counts.end() ? 0 : found->second;
  };
  std::printf("outputs: INIT %d, TRACKING %d, LOST_TRACKING %d",
              count(quilvane::TrackingStatus::INIT), count(quilvane::TrackingStatus::TRACKING),
              count(quilvane::TrackingStatus::LOST_TRACKING));
  if (summary.firstTracking) {
    std::printf("; first TRACKING at %.3f s\n", *summary.firstTracking);
  } else {
    std::printf("; never TRACKING\n");
  }
  std::printf("lines: %zu\n", lines.size());
  for (const demo::TimedWarnings::Line &line : lines) demo::printTimedLine(stdout, line, "  ");
  if (summary.firstTracking) {
    std::printf("TRACKING: the last position %.3f m from the first, largest speed %.3f m/s\n",
                summary.distance, summary.largestSpeed);
  }
  if (recording.truth.empty()) {
    std::printf("ground truth: none in the recording\n");
  } else if (summary.estimated.empty()) {
    std::printf("ground truth: no TRACKING output within its times\n");
  } else {
    const simulation::PositionErrors errors =
        simulation::positionErrorsAfterAlignment(summary.estimated, summary.truth);
    std::printf(
        "ground truth: rms %.3f m, max %.3f m, at the end %.3f m over %zu TRACKING outputs, "
        "aligned in position and heading\n",
        errors.rms, errors.max, errors.final, summary.estimated.size());
  }
}

// The folder's own name, also when given with a trailing slash.
std::string recordingName(const std::string &folder) {
  std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  return path.filename().string();
}

void printInputs(const Options &options, const demo::EurocRecording &recording,
                 const FramePlan &plan, int cameraCount, const RecordingClock &clock) {
  std::printf("%s: %s, %zu frames given of %zu", recordingName(options.folder).c_str(),
              cameraCount == 2 ? "stereo" : "mono", plan.frames.size(),
              recording.cameras[0].frames.size());
  std::printf(
      " (unpaired %d, before the camera start %d, dropped %d), %zu IMU samples over %.2f s\n",
      plan.unpaired, plan.beforeStart, plan.dropped, recording.imu.size(),
      clock.seconds(recording.imu.back().time));
  for (int i = 0; i < cameraCount; ++i) {
    const double shift = demo::tangentialShiftPixels(recording.cameras[i]);
    if (shift > 0.0) {
      std::printf("%s: tangential distortion left out, moving the corners by up to %.2f px\n",
                  recording.cameras[i].name.c_str(), shift);
    }
  }
  std::fflush(stdout);
}

// Every IMU sample, each frame right after the sample that reaches its time. Returns how many
// frames were given: those after the last sample are not.
std::size_t feed(quilvane::Vio &vio, const demo::EurocRecording &recording, const FramePlan &plan,
                 const Options &options, const RecordingClock &clock, demo::TimedWarnings &timed) {
  std::size_t next = 0;
  for (const demo::RecordedImuSample &sample : recording.imu) {
    const double t = clock.seconds(sample.time);
    const Eigen::Vector3d a = sample.accelerometer * options.accelerometerScale;
    const Eigen::Vector3d &g = sample.gyroscope;
    vio.addAcc(t, {a.x(), a.y(), a.z()});
    vio.addGyro(t, {g.x(), g.y(), g.z()});
    timed.inputGiven(t);
    for (; next < plan.frames.size(); ++next) {
      const FrameInput &frame = plan.frames[next];
      const double frameTime = clock.seconds(frame.time) + options.frameOffset;
      if (frameTime > t) break;
      const cv::Mat left = readGrey(*frame.first, recording.cameras[0]);
      if (frame.second) {
        const cv::Mat right = readGrey(*frame.second, recording.cameras[1]);
        vio.addFrameStereoData(frameTime, left.cols, left.rows, left.data, right.data,
                               quilvane::ColorFormat::GRAY, 0);
      } else {
        vio.addFrameMonoData(frameTime, left.cols, left.rows, left.data,
                             quilvane::ColorFormat::GRAY, 0);
      }
      timed.inputGiven(frameTime);
    }
  }
  return next;
}

int run(const Options &options) {
  const SettingsReading settings = readSettings(options.settings);
  const demo::EurocRecording recording = demo::readEurocRecording(options.folder);
  const int cameraCount = recording.cameras.size() > 1 && settings.useStereo.value_or(true) ? 2 : 1;
  const FramePlan plan = planFrames(recording, cameraCount == 2, options);
  const RecordingClock clock{recording.imu.front().time};
  std::string ownSettings = "processingQueueSize: 0\noutputBeforeInit: true\n";
  if (recording.cameras.size() == 1 && !settings.useStereo) ownSettings += "useStereo: false\n";

  demo::OutputLog log;
  std::vector<demo::TimedWarnings::Line> lines;
  {
    demo::TimedWarnings timed;
    std::unique_ptr<quilvane::Vio> vio =
        buildEngine(demo::calibrationJson(recording, cameraCount), ownSettings, options.settings);
    timed.stepDone("at build");
    printInputs(options, recording, plan, cameraCount, clock);
    vio->setOutputCallback(
        [&](std::shared_ptr<const quilvane::VioOutput> output) { log.add(*output); });
    const std::size_t given = feed(*vio, recording, plan, options, clock, timed);
    if (given < plan.frames.size()) {
      std::printf("frames after the last IMU sample, not given: %zu\n", plan.frames.size() - given);
    }
    vio->setOutputCallback({});
    vio.reset();
    lines = timed.release();
  }
  printSummary(summarise(log.all(), recording, clock), recording, lines);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const Options options = parse(argc, argv);
  try {
    return run(options);
  } catch (const SettingsRefused &error) {
    std::fprintf(stderr, "recording_run: the engine refused the settings: %s\n", error.what());
    return 2;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "recording_run: %s\n", error.what());
    return 1;
  }
}
