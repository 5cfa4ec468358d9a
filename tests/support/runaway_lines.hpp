#ifndef QUILVANE_TESTS_SUPPORT_RUNAWAY_LINES_HPP
#define QUILVANE_TESTS_SUPPORT_RUNAWAY_LINES_HPP

#include <sstream>
#include <string>

namespace testsupport {

// What a run wrote, but the lines of estimates lost because they went wrong: a rig set up wrongly
// runs away, and is lost once its mistake is named, and the checks of its setup are judged by
// their own lines.
inline std::string withoutRunawayLines(const std::string &written) {
  std::istringstream lines(written);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.rfind("Quilvane WARN: the estimate ran away", 0) == 0 ||
        line.rfind("Quilvane WARN: tracking is reported lost at", 0) == 0) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

}  // namespace testsupport

#endif
