// Measures the position error of the demonstration's walk under settings and sensor variants, as
// the tables of docs/ give it: the same walk, rig and host as vio_demo (frames and IMU samples
// from two threads through the public API), with the engine's settings, the walk, the IMU's noise
// draw, level and errors, the frames and the frame times changed. Prints one line: the RMS,
// largest and final position error of the TRACKING outputs after aligning them with the truth in
// position and heading, and how many outputs tracked. The engine's warnings go to standard error.
//
//   walk_error [options] [settings]      (walk_error --help lists the options)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <quilvane/vio.hpp>

#include "timed_warnings.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"
#include "walk_run.hpp"
#include "walk_sequence.hpp"

namespace {

// vio_demo's own setting; the command line's come after it.
constexpr const char *DEMO_CONFIGURATION = "processingQueueSize: 8\n";

// Printed to stdout by --help and to standard error after each refusal. The defaults and limits
// quoted in it are plain text, so they have to be kept in step by hand with Options, WalkFeed and
// the checks in parse.
const char *const USAGE =
    "usage: walk_error [options] [settings]\n"
    "  --seconds S                 length of the walk in seconds (default 30, at most 600)\n"
    "  --walk NAME                 demo: the demonstration's walk (default); gentle: a walk at\n"
    "                              0.4 m/s after a rest of 1 s\n"
    "  --features                  give camera 0's pre-tracked features (mono), not the\n"
    "                              stereo images\n"
    "  --imu-seed N                draw of the IMU's noise (default 1, the demonstration's)\n"
    "  --imu-noise F               the IMU's noise times F (default 1)\n"
    "  --accelerometer-scale F     the accelerometer reads F times the truth (default 1)\n"
    "  --accelerometer-bias B      B m/s^2 added to the accelerometer's bias along the axis that\n"
    "                              points up at rest (default 0)\n"
    "  --gyroscope-scale F         the gyroscope's readings times F (default 1; 57.29578 gives\n"
    "                              degrees per second)\n"
    "  --frame-offset D            frame times D seconds late on the IMU's clock (default 0)\n"
    "  --leave-out-frames A:B      give no frames of the times from A up to B seconds\n"
    "  --leave-out-imu A:B         give no IMU samples of the times from A up to B seconds\n"
    "  --outputs FILE              write every output to FILE, one a line: time, status\n"
    "                              (0 INIT, 1 TRACKING, 2 LOST_TRACKING), position x y z (m,\n"
    "                              not aligned) and its standard deviations (m), full precision\n"
    "  --warning-times             write the engine's lines to standard error after the run,\n"
    "                              each after the time of the IMU sample whose addGyro call\n"
    "                              wrote it (the inputs then go in time order from one thread,\n"
    "                              and the processing runs inside addGyro)\n"
    "  settings                    engine settings as YAML text, e.g. 'noiseInitialSFT: 1e-4'\n";

// The defaults describe the demonstration's run, so a command line with one option measures the
// effect of that option alone. What concerns how the inputs are delivered sits in feed and is
// applied by feedWalk; the length, the walk and the IMU's noise, scale and bias go into the
// scenario through walkOf.
struct Options {
  double seconds = 30.0;
  bool gentle = false;
  unsigned long imuSeed = 1;
  double imuNoise = 1.0;
  double accelerometerScale = 1.0;
  double accelerometerBias = 0.0;
  bool warningTimes = false;
  std::string outputsFile;
  demo::WalkFeed feed;
  std::string settings;
};

// Ends the process with status 2, which keeps a bad command line apart from the status 1 of a
// failed run. Because it never returns, the callers may go on to use a value they have just
// checked.
[[noreturn]] void refuse(const std::string &why) {
  std::fprintf(stderr, "walk_error: %s\n%s", why.c_str(), USAGE);
  std::exit(2);
}

// Takes the text only if all of it is one finite number: 1e-3 passes, while 3s, nan and inf are
// refused. The permitted range differs by option and is left to the caller.
double number(const char *text, const std::string &option) {
  const std::optional<double> value = demo::readNumber(text);
  if (!value) refuse(option + " needs a number, got " + text);
  return *value;
}

demo::TimeSpan timeSpan(const std::string &text, const std::string &option) {
  const std::optional<demo::TimeSpan> span = demo::readTimeSpan(text);
  if (!span) refuse(option + " needs two times A:B with A below B, got " + text);
  return *span;
}

Options parse(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Tested once for the options that take a value, so the branches after that test can read
    // argv[++i] without a bounds check. Flags without a value must therefore be matched above it,
    // or they would be refused as the last argument. Stepping i also keeps a value from being read
    // as an option: in --accelerometer-bias -0.5 the -0.5 is consumed here.
    const bool hasValue = i + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (argument == "--features") {
      options.feed.features = true;
    } else if (argument == "--warning-times") {
      options.warningTimes = true;
    } else if (argument.rfind("--", 0) == 0 && !hasValue) {
      refuse(argument + " needs a value");
    } else if (argument == "--seconds") {
      options.seconds = number(argv[++i], argument);
      if (!(options.seconds >= demo::MIN_SECONDS && options.seconds <= demo::MAX_SECONDS)) {
        refuse("--seconds must be from " + std::to_string(demo::MIN_SECONDS) + " to " +
               std::to_string(demo::MAX_SECONDS));
      }
    } else if (argument == "--walk") {
      const std::string name = argv[++i];
      if (name != "demo" && name != "gentle") refuse("--walk takes demo or gentle, got " + name);
      // Assigned for both names, so that the last --walk given decides.
      options.gentle = name == "gentle";
    } else if (argument == "--imu-seed") {
      const double seed = number(argv[++i], argument);
      // The range is tested first because converting a negative or too large double to an unsigned
      // integer is undefined. The upper limit is 2^32 - 1, which fits even where unsigned long has
      // 32 bits. The cast then finds fractions: 2.5 becomes 2, differs from 2.5 and is refused.
      if (!(seed >= 0 && seed <= 4294967295.0) || seed != static_cast<unsigned long>(seed)) {
        refuse("--imu-seed must be a whole number from 0 to 4294967295");
      }
      options.imuSeed = static_cast<unsigned long>(seed);
    } else if (argument == "--imu-noise") {
      options.imuNoise = number(argv[++i], argument);
      if (!(options.imuNoise >= 0.0)) refuse("--imu-noise must not be negative");
    } else if (argument == "--accelerometer-scale") {
      options.accelerometerScale = number(argv[++i], argument);
      if (!(options.accelerometerScale > 0.0 && std::isfinite(options.accelerometerScale))) {
        refuse("--accelerometer-scale must be above 0");
      }
    } else if (argument == "--accelerometer-bias") {
      options.accelerometerBias = number(argv[++i], argument);
      if (!(std::abs(options.accelerometerBias) <= 10.0)) {
        refuse("--accelerometer-bias must be within 10 m/s^2");
      }
    } else if (argument == "--gyroscope-scale") {
      // Kept in the feed, not in the simulated IMU: feedWalk multiplies the finished readings, so
      // noise and other errors in them are scaled too.
      options.feed.gyroscopeScale = number(argv[++i], argument);
      if (!(options.feed.gyroscopeScale > 0.0 && std::isfinite(options.feed.gyroscopeScale))) {
        refuse("--gyroscope-scale must be above 0");
      }
    } else if (argument == "--frame-offset") {
      options.feed.frameTimeOffset = number(argv[++i], argument);
      if (!(std::abs(options.feed.frameTimeOffset) <= 1.0)) {
        refuse("--frame-offset must be within 1 s");
      }
    } else if (argument == "--outputs") {
      options.outputsFile = argv[++i];
    } else if (argument == "--leave-out-frames") {
      // The start belongs to the span and the end does not: 2:5 drops a frame taken at 2.0 s and
      // gives the one taken at 5.0 s.
      options.feed.framesLeftOut = timeSpan(argv[++i], argument);
    } else if (argument == "--leave-out-imu") {
      options.feed.imuLeftOut = timeSpan(argv[++i], argument);
    } else if (argument.rfind("-", 0) == 0) {
      // Reached by a leading dash that no branch above has matched, so the settings text itself
      // cannot begin with one.
      refuse("unknown option " + argument);
    } else if (!options.settings.empty()) {
      // All settings have to come in one argument, quoted by the shell and with a line for each
      // key.
      refuse("more than one settings text given");
    } else {
      options.settings = argument;
    }
  }
  return options;
}

// Starts from the demonstration's sequence and changes only what the options ask for, so that a
// variant differs from it in nothing else.
simulation::ScenarioSettings walkOf(const Options &options) {
  simulation::ScenarioSettings settings = demo::walkSequence(options.seconds);
  if (options.gentle) {
    // This replaces the whole trajectory group, including the rest time set by walkSequence, so
    // the new rest time has to be set after it.
    settings.trajectory = simulation::TrajectorySettings::slow();
    settings.trajectory.stationaryDuration = 1.0;
  }
  // Features are the landmarks a camera sees; the images need none.
  if (options.feed.features)
    settings.world.landmarkCount = simulation::WorldSettings().landmarkCount;
  // The preset is loaded again to pass the seed, which overwrites the IMU settings of
  // walkSequence. The changes below must follow it, since they multiply or add to the preset's own
  // values: a noise factor of 0 removes both noise terms, and the bias option adds to the bias
  // already there.
  settings.imu = simulation::ImuSettings::consumerGrade(options.imuSeed);
  settings.imu.gyroscopeNoise *= options.imuNoise;
  settings.imu.accelerometerNoise *= options.imuNoise;
  settings.imu.accelerometerScale = Eigen::Vector3d::Constant(options.accelerometerScale);
  // The IMU's z axis points up while the walks rest.
  settings.imu.accelerometerBias.z() += options.accelerometerBias;
  return settings;
}

void writeOutputs(const std::string &path, const std::vector<demo::OutputLog::Entry> &entries) {
  std::FILE *file = std::fopen(path.c_str(), "w");
  if (!file) throw std::runtime_error("cannot write " + path);
  for (const demo::OutputLog::Entry &entry : entries) {
    const quilvane::Vector3d &p = entry.pose.position;
    const quilvane::Matrix3d &c = entry.positionCovariance;
    // Seventeen significant digits let a reader recover exactly the same double. The covariance
    // diagonal holds variances in m^2, so its square roots are the standard deviations in metres.
    std::fprintf(file, "%.6f %d %.17g %.17g %.17g %.17g %.17g %.17g\n", entry.pose.time,
                 static_cast<int>(entry.status), p.x, p.y, p.z, std::sqrt(c[0][0]),
                 std::sqrt(c[1][1]), std::sqrt(c[2][2]));
  }
  // Closing flushes what is still buffered, so a failure to write that last part shows only in
  // this return value.
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path);
}

// Returns 0 once errors could be measured, however large they are, and 1 if no output was
// TRACKING.
int run(const Options &options) {
  const simulation::Scenario scenario(walkOf(options));

  // Inputs in order and the processing inside addGyro place each line at the sample whose call
  // wrote it, the same in every run.
  const std::string configuration = options.warningTimes ? std::string("processingQueueSize: 0\n")
                                                         : std::string(DEMO_CONFIGURATION);
  // Stays null without --warning-times, and the tests of it below serve as the switch for that
  // mode.
  std::unique_ptr<demo::TimedWarnings> timed;
  if (options.warningTimes) timed = std::make_unique<demo::TimedWarnings>();
  demo::WalkFeed feed = options.feed;
  if (timed) {
    feed.inOrder = true;
    // Runs after addGyro has returned, so the lines written during that call are already out when
    // its time is reported.
    feed.afterImuSample = [&](double t) { timed->inputGiven(t); };
  }

  // Declared before the engine because the callback holds a reference to it. Locals are destroyed
  // in reverse order, so the log outlives the engine even when an exception leaves this function
  // early.
  demo::OutputLog log;
  // Both parts of the configuration end in a newline, so that the first key from the command line
  // starts on a line of its own.
  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
          .setConfigurationYAML(configuration + options.settings + "\n")
          .build();
  vio->setOutputCallback(
      [&](std::shared_ptr<const quilvane::VioOutput> output) { log.add(*output); });
  // The progress callback does nothing here but must be callable: feedWalk calls it after each
  // frame without testing it, and an empty std::function would throw.
  demo::feedWalk(*vio, scenario, feed, [](int) {});
  vio->setOutputCallback({});
  // With the callback cleared and the engine destroyed, nothing adds to the log any more, so the
  // entries read below are final.
  vio.reset();
  if (timed) {
    for (const demo::TimedWarnings::Line &line : timed->release()) {
      demo::printTimedLine(stderr, line);
    }
  }

  const std::vector<demo::OutputLog::Entry> entries = log.all();
  // Written before the comparison, so that a run that never reached TRACKING still leaves its
  // outputs for inspection.
  if (!options.outputsFile.empty()) writeOutputs(options.outputsFile, entries);
  const std::optional<demo::Comparison> comparison = demo::compare(entries, scenario);
  if (!comparison) {
    std::printf("never TRACKING (%zu outputs)\n", entries.size());
    return 1;
  }
  const simulation::PositionErrors &e = comparison->errors;
  std::printf(
      "rms %.3f m, max %.3f m, at the end %.3f m; TRACKING %zu of %zu outputs, the "
      "first at %.2f s\n",
      e.rms, e.max, e.final, comparison->estimated.size(), entries.size(),
      comparison->firstTracking);
  return 0;
}

}  // namespace

// Parsing stays outside the try block because it reports its own errors and exits with 2.
// Exceptions from the run, such as an output file that cannot be written, end with status 1.
int main(int argc, char **argv) {
  const Options options = parse(argc, argv);
  try {
    return run(options);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "walk_error: %s\n", error.what());
    return 1;
  }
}
