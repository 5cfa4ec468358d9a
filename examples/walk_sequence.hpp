#ifndef QUILVANE_EXAMPLES_WALK_SEQUENCE_HPP
#define QUILVANE_EXAMPLES_WALK_SEQUENCE_HPP

#include <set>
#include <string>

#include <quilvane/types.hpp>

#include "tools/simulation/scenario.hpp"

namespace demo {

constexpr double FRAME_RATE = 20.0;  // Hz
// After the last frame the IMU streams on for this long, as a live one does, so that the engine
// (which holds samples back to put them in order) processes every frame.
constexpr double IMU_AFTER_LAST_FRAME = 0.25;  // s
// The lengths of sequence the programs take, in seconds. scripts/demo.sh reads these two lines,
// so that it refuses a length before it builds anything.
constexpr int MIN_SECONDS = 1;
constexpr int MAX_SECONDS = 600;

// The demonstration's sequence: a stereo pair (640x400) and a consumer-grade IMU (200 Hz) carried
// along a figure of eight through a textured room, at rest for the first half second.
simulation::ScenarioSettings walkSequence(double seconds);

// The true pose at a time, as the engine reports poses: the IMU's position in the world and the
// quaternion from IMU to world.
quilvane::Pose truePose(const simulation::Scenario &scenario, double time);

struct Options {
  double seconds = 30.0;
  std::string folder;
  std::set<std::string> flags;  // those of the program's own flags given
};

// "[--seconds S] [flags] [folder]": exits with the usage on --help (status 0) and on a malformed
// command line (status 2, the reason first). The folder is required when defaultFolder is empty.
// `flags` are options without a value that the program takes besides these.
Options parseOptions(int argc, char **argv, const char *usage, const std::string &defaultFolder,
                     const std::set<std::string> &flags = {});

}  // namespace demo

#endif
