#ifndef QUILVANE_TESTS_SUPPORT_RUNAWAY_LINES_HPP
#define QUILVANE_TESTS_SUPPORT_RUNAWAY_LINES_HPP

#include <sstream>
#include <string>

namespace testsupport {

// Whether a line of the engine tells a loss of tracking: an estimate that ran away, a rig whose
// setup is wrong, or visual updates that failed. The engine tells each loss in one such line; a
// run-away in INIT is told otherwise ("ran away in INIT"), as no tracking is lost.
inline bool isLossLine(const std::string &line) {
  return line.rfind("Quilvane WARN: the estimate ran away at ", 0) == 0 ||
         line.rfind("Quilvane WARN: tracking is reported lost at", 0) == 0;
}

// What a run wrote, but the lines of estimates lost or run away because they went wrong: a rig
// set up wrongly runs away, and is lost once its mistake is named, and the checks of its setup
// are judged by their own lines.
inline std::string withoutRunawayLines(const std::string &written) {
  std::istringstream lines(written);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (isLossLine(line) || line.rfind("Quilvane WARN: the estimate ran away", 0) == 0) continue;
    kept += line + "\n";
  }
  return kept;
}

// The losses of tracking that a run told.
inline int lossLines(const std::string &written) {
  std::istringstream lines(written);
  int losses = 0;
  for (std::string line; std::getline(lines, line);) losses += isLossLine(line);
  return losses;
}

}  // namespace testsupport

#endif
