#ifndef QUILVANE_BENCH_ADVICE_TABLE_HPP
#define QUILVANE_BENCH_ADVICE_TABLE_HPP

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Whether the advice of a line mends the run that prompted it: the run's error, the error of the
// same run with the advice applied, and the error of the clean run (the same run without its
// fault). The error is the RMS position error of the TRACKING outputs after aligning position and
// yaw to the truth; advice mends where the applied run's error is at most 1.2 times the clean
// run's and it reports at least half as many TRACKING outputs.
namespace advice {

struct Error {
  int tracked = 0;  // TRACKING outputs
  double rms = 0.0;
};

constexpr double MENDING_FACTOR = 1.2;
constexpr double LEAST_TRACKED_SHARE = 0.5;

inline bool mends(const Error &applied, const Error &clean) {
  return applied.tracked > 0 && applied.tracked >= LEAST_TRACKED_SHARE * clean.tracked &&
         applied.rms <= MENDING_FACTOR * clean.rms;
}

// The number that follows `after` in the line, as the line gives it (NAN without one).
inline double valueAfter(const std::string &line, const std::string &after) {
  const std::size_t at = line.find(after);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(line.c_str() + at + after.size(), nullptr);
}

inline std::string describe(const Error &error) {
  if (error.tracked == 0) return "no TRACKING";
  char text[64];
  std::snprintf(text, sizeof(text), "%.3f m (%d)", error.rms, error.tracked);
  return text;
}

// One line of the engine that names a setting or a cause. `Run` is the scan's run.
template <typename Run>
struct Row {
  std::string line;    // the line's system text, shortened with "..."
  std::string marker;  // a part of the line that shows it was written in the prompting run
  Run prompting;
  // The advice as set in the configuration ("" where the line names no setting), and the
  // prompting run with it applied, given the line as it was written (its values are read from it).
  std::string advice;
  std::function<void(Run &, const std::string &line)> apply;
  // The prompting run without its fault, named so that rows share it.
  std::string cleanName;
  std::function<void(Run &)> clean;
  // False where the case must not prompt the line (it would mislead there): the row shows that
  // it stays silent.
  bool prompts = true;
};

// Prints the table as markdown; `runOnce` runs a run and gives its error (and the engine's
// lines, where asked).
template <typename Run, typename RunOnce>
void printTable(const std::vector<Row<Run>> &rows, const RunOnce &runOnce) {
  std::map<std::string, Error> cleanErrors;
  std::printf(
      "| line | prompting case | error | advice applied | error | clean run | verdict |\n"
      "|---|---|---|---|---|---|---|\n");
  for (const Row<Run> &row : rows) {
    std::vector<std::string> lines;
    const Error prompted = runOnce(row.prompting, &lines);
    std::string written;
    for (const std::string &line : lines) {
      if (written.empty() && line.find(row.marker) != std::string::npos) written = line;
    }
    if (!cleanErrors.count(row.cleanName)) {
      Run clean = row.prompting;
      row.clean(clean);
      cleanErrors[row.cleanName] = runOnce(clean, nullptr);
    }
    const Error &clean = cleanErrors[row.cleanName];
    std::string applied = "none named", verdict = "names no setting";
    if (!row.prompts) {
      applied = "-";
      verdict = written.empty() ? "silent, as it should be" : "written where it should not be";
    } else if (written.empty()) {
      applied = "-";
      verdict = "not written";
    } else if (!row.advice.empty()) {
      Run withAdvice = row.prompting;
      row.apply(withAdvice, written);
      const Error error = runOnce(withAdvice, nullptr);
      applied = row.advice + ": " + describe(error);
      verdict = mends(error, clean) ? "mends" : "does not mend";
    }
    std::printf("| %s | %s | %s | %s | %s: %s | %s |\n", row.line.c_str(),
                row.prompting.name.c_str(), describe(prompted).c_str(), applied.c_str(),
                row.cleanName.c_str(), describe(clean).c_str(), verdict.c_str());
    std::fflush(stdout);
  }
}

}  // namespace advice

#endif
