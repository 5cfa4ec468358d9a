/*
 * Accumulates durations per label and renders them as text reports. A ScopedTimer notes the time
 * when constructed and passes the elapsed milliseconds to its registry when destroyed, so the
 * registry must outlive it; countFrame supplies the divisor of the per-frame report. One mutex
 * guards the durations and the frame count, and each registry method here holds it for its whole
 * run, so a report shows one consistent state.
 */
#include "util/timer.hpp"

#include <iomanip>
#include <sstream>

namespace util {

std::unique_ptr<TimerRegistry> globalTimers;

namespace {

// A report line: the label right-aligned in 30 characters, three blanks, then the rest.
std::ostream &line(std::ostream &out, const std::string &label) {
  return out << "\n" << std::setw(30) << label << "   ";
}

}  // namespace

void TimerRegistry::record(const std::string &label, double milliseconds) {
  std::lock_guard<std::mutex> lock(mutex);
  lastDurations[label] = milliseconds;
  // A new label starts at (0, 0); first sums the milliseconds, second counts the calls.
  std::pair<double, double> &total = totals[label];
  total.first += milliseconds;
  total.second += 1;
}

void TimerRegistry::countFrame() {
  std::lock_guard<std::mutex> lock(mutex);
  frameCount += 1;
}

std::string TimerRegistry::previousTimings() {
  std::lock_guard<std::mutex> lock(mutex);
  std::ostringstream out;
  out << "Previous timings [ms]:";
  double sum = 0;
  for (const auto &entry : lastDurations) {
    line(out, entry.first) << entry.second;
    sum += entry.second;
  }
  line(out, "TOTAL") << sum;
  return out.str();
}

std::string TimerRegistry::perCallAverages() {
  std::lock_guard<std::mutex> lock(mutex);
  std::ostringstream out;
  out << "Per-call average timings [ms]:";
  double sum = 0;
  for (const auto &entry : totals) {
    const double total = entry.second.first;
    const double count = entry.second.second;
    if (!(count > 0)) continue;
    const double average = total / count;
    line(out, entry.first) << average << " = " << total << " / " << count;
    // Sums the averages whatever their call counts: 10 ms over 2 calls and 3 ms over 1 call give 5
    // + 3 = 8.
    sum += average;
  }
  line(out, "TOTAL") << sum;
  return out.str();
}

std::string TimerRegistry::perFrameAverages() {
  std::lock_guard<std::mutex> lock(mutex);
  std::ostringstream out;
  out << "Per-frame average timings [ms]:";
  double sum = 0;
  // Before the first counted frame there is no divisor, so the report has just the TOTAL and
  // FRAMES lines, both 0.
  if (frameCount > 0) {
    for (const auto &entry : totals) {
      // Divides by frames, not calls: 3 calls of 2 ms within 2 frames give 3 ms.
      const double perFrame = entry.second.first / frameCount;
      line(out, entry.first) << perFrame;
      sum += perFrame;
    }
  }
  line(out, "TOTAL") << sum;
  line(out, "FRAMES") << frameCount;
  return out.str();
}

double TimerRegistry::totalMilliseconds(const std::string &label) {
  std::lock_guard<std::mutex> lock(mutex);
  // find, unlike operator[], adds no entry for an unknown label, which would otherwise appear in
  // the per-frame report.
  const auto entry = totals.find(label);
  return entry == totals.end() ? 0.0 : entry->second.first;
}

ScopedTimer::ScopedTimer(std::string label, TimerRegistry &registry)
    : start(std::chrono::steady_clock::now()), label(std::move(label)), registry(&registry) {}

ScopedTimer::~ScopedTimer() {
  // Read before record waits for the mutex, so that the wait is not measured.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double milliseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 1e6;
  registry->record(label, milliseconds);
}

}  // namespace util
