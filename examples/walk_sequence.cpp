/*
 * Holds what the walk programs share: the settings of the sequence, its true poses in the engine's
 * form and a simple command line. A caller may alter the settings from walkSequence before it
 * builds a Scenario, whose ground truth truePose then reads. parseOptions ends the process itself
 * on help or bad input, so it returns only options that passed its checks.
 */
#include "walk_sequence.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <Eigen/Geometry>

namespace demo {

simulation::ScenarioSettings walkSequence(double seconds) {
  simulation::ScenarioSettings settings;
  settings.duration = seconds;
  settings.frameRate = FRAME_RATE;
  // Replaces the whole trajectory group, so the rest time must be set after it.
  settings.trajectory = simulation::TrajectorySettings::walking();
  // At rest for a moment, as a rig that is switched on before it is picked up.
  settings.trajectory.stationaryDuration = 0.5;
  settings.imu = simulation::ImuSettings::consumerGrade();
  settings.rig.cameraCount = 2;
  settings.rig.width = 640;
  settings.rig.height = 400;
  // The frames are rendered from the textured walls; no landmark points are needed.
  settings.world.landmarkCount = 0;
  return settings;
}

quilvane::Pose truePose(const simulation::Scenario &scenario, double time) {
  const simulation::TrajectoryState state = scenario.groundTruth(time);
  const Eigen::Quaterniond imuToWorld(state.imuToWorld);
  return {time,
          {state.position.x(), state.position.y(), state.position.z()},
          {imuToWorld.x(), imuToWorld.y(), imuToWorld.z(), imuToWorld.w()}};
}

Options parseOptions(int argc, char **argv, const char *usage, const std::string &defaultFolder,
                     const std::set<std::string> &flags) {
  Options options;
  options.folder = defaultFolder;
  bool folderGiven = false;
  const auto refuse = [&](const std::string &why) {
    const std::string program = std::filesystem::path(argv[0]).filename().string();
    std::fprintf(stderr, "%s: %s\n%s", program.c_str(), why.c_str(), usage);
    std::exit(2);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(usage, stdout);
      std::exit(0);
    } else if (argument == "--seconds") {
      if (i + 1 >= argc) refuse("--seconds needs a value");
      char *end = nullptr;
      options.seconds = std::strtod(argv[++i], &end);
      // The range test is negated so that nan, which fails every comparison, is refused too. An
      // empty text converts to 0 and falls below the minimum; 10s leaves end on the s.
      if (*end != '\0' || !(options.seconds >= MIN_SECONDS && options.seconds <= MAX_SECONDS)) {
        refuse("--seconds must be a number from " + std::to_string(MIN_SECONDS) + " to " +
               std::to_string(MAX_SECONDS) + ", got " + argv[i]);
      }
    } else if (flags.count(argument) > 0) {
      // Known flags are matched before the test for a leading dash, which would otherwise refuse
      // them as unknown.
      options.flags.insert(argument);
    } else if (!argument.empty() && argument[0] == '-') {
      refuse("unknown option " + argument);
    } else if (folderGiven) {
      refuse("more than one output folder given");
    } else {
      options.folder = argument;
      folderGiven = true;
    }
  }
  if (options.folder.empty()) refuse("no output folder given");
  return options;
}

}  // namespace demo
