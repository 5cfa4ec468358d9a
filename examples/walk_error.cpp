// Measures the position error of the demonstration's walk under settings and sensor variants, as
// the tables of docs/frames-and-units.md give it: the same walk, rig and host as vio_demo (frames
// and IMU samples from two threads through the public API), with the engine's settings, the
// IMU's noise draw and level, and the frame times changed. Prints one line: the RMS, largest and
// final position error of the TRACKING outputs after aligning them with the truth in position
// and heading, and how many outputs tracked. The engine's warnings go to standard error.
//
//   walk_error [--seconds S] [--imu-seed N] [--imu-noise F] [--frame-offset D] [settings]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quilvane/vio.hpp>

#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"
#include "walk_run.hpp"
#include "walk_sequence.hpp"

namespace {

// vio_demo's own setting; the command line's come after it.
constexpr const char *DEMO_CONFIGURATION = "processingQueueSize: 8\n";

const char *const USAGE =
    "usage: walk_error [--seconds S] [--imu-seed N] [--imu-noise F] [--frame-offset D] "
    "[settings]\n"
    "  --seconds S       length of the walk in seconds (default 30, at most 600)\n"
    "  --imu-seed N      draw of the IMU's noise (default 1, the demonstration's)\n"
    "  --imu-noise F     the IMU's noise times F (default 1)\n"
    "  --frame-offset D  frame times D seconds late on the IMU's clock (default 0)\n"
    "  settings          engine settings as YAML text, e.g. 'noiseInitialSFT: 1e-4'\n";

struct Options {
  double seconds = 30.0;
  unsigned long imuSeed = 1;
  double imuNoise = 1.0;
  double frameOffset = 0.0;
  std::string settings;
};

[[noreturn]] void refuse(const std::string &why) {
  std::fprintf(stderr, "walk_error: %s\n%s", why.c_str(), USAGE);
  std::exit(2);
}

double number(const char *text, const std::string &option) {
  char *end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') refuse(option + " needs a number, got " + text);
  return value;
}

Options parse(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--help" || argument == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (argument.rfind("--", 0) == 0 && !hasValue) {
      refuse(argument + " needs a value");
    } else if (argument == "--seconds") {
      options.seconds = number(argv[++i], argument);
      if (!(options.seconds >= demo::MIN_SECONDS && options.seconds <= demo::MAX_SECONDS)) {
        refuse("--seconds must be from " + std::to_string(demo::MIN_SECONDS) + " to " +
               std::to_string(demo::MAX_SECONDS));
      }
    } else if (argument == "--imu-seed") {
      const double seed = number(argv[++i], argument);
      if (!(seed >= 0 && seed <= 4294967295.0) || seed != static_cast<unsigned long>(seed)) {
        refuse("--imu-seed must be a whole number from 0 to 4294967295");
      }
      options.imuSeed = static_cast<unsigned long>(seed);
    } else if (argument == "--imu-noise") {
      options.imuNoise = number(argv[++i], argument);
      if (!(options.imuNoise >= 0.0)) refuse("--imu-noise must not be negative");
    } else if (argument == "--frame-offset") {
      options.frameOffset = number(argv[++i], argument);
      if (!(std::abs(options.frameOffset) <= 1.0)) refuse("--frame-offset must be within 1 s");
    } else if (argument.rfind("-", 0) == 0) {
      refuse("unknown option " + argument);
    } else if (!options.settings.empty()) {
      refuse("more than one settings text given");
    } else {
      options.settings = argument;
    }
  }
  return options;
}

int run(const Options &options) {
  simulation::ScenarioSettings settings = demo::walkSequence(options.seconds);
  settings.imu = simulation::ImuSettings::consumerGrade(options.imuSeed);
  settings.imu.gyroscopeNoise *= options.imuNoise;
  settings.imu.accelerometerNoise *= options.imuNoise;
  const simulation::Scenario scenario(settings);

  demo::OutputLog log;
  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
          .setConfigurationYAML(std::string(DEMO_CONFIGURATION) + options.settings + "\n")
          .build();
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    log.add(*output);
  });
  demo::feedWalk(*vio, scenario, options.frameOffset, [](int) {});
  vio->setOutputCallback({});
  vio.reset();

  const std::vector<demo::OutputLog::Entry> entries = log.all();
  const std::optional<demo::Comparison> comparison = demo::compare(entries, scenario);
  if (!comparison) {
    std::printf("never TRACKING (%zu outputs)\n", entries.size());
    return 1;
  }
  const simulation::PositionErrors &e = comparison->errors;
  std::printf("rms %.3f m, max %.3f m, at the end %.3f m; TRACKING %zu of %zu outputs, the "
              "first at %.2f s\n",
              e.rms, e.max, e.final, comparison->estimated.size(), entries.size(),
              comparison->firstTracking);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const Options options = parse(argc, argv);
  try {
    return run(options);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "walk_error: %s\n", error.what());
    return 1;
  }
}
