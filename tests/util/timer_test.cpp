/*
 * Checks how durations are gathered under labels and printed as reports of last values, per-call
 * averages and per-frame averages. Timings enter a registry either directly through record or
 * through a scoped timer that records when it is destroyed. Tests with several labels compare
 * reports as sets of lines, and the fixed column layout is rebuilt by one helper.
 */
#include "util/timer.hpp"

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

// Report lines as a set: entries come in hash-map order.
std::set<std::string> lineSet(const std::string &report) {
  // A set drops the order and would also merge identical lines, so the labels in a compared report
  // must differ.
  std::set<std::string> lines;
  std::istringstream stream(report);
  for (std::string line; std::getline(stream, line);) lines.insert(line);
  return lines;
}

std::string padded(const std::string &label) {
  // Labels are right-aligned to 30 columns. The size check comes before the subtraction because an
  // unsigned difference would wrap around for longer labels, which are printed uncut.
  return std::string(label.size() < 30 ? 30 - label.size() : 0, ' ') + label + "   ";
}

TEST(StartTimer, EmptyHandleGivesNoTimer) {
  const std::unique_ptr<util::TimerRegistry> none;
  EXPECT_EQ(util::startTimer(none, "KF predict"), nullptr);
  // This test relies on no other code in the same program having left a global registry in place.
  EXPECT_EQ(util::globalTimers, nullptr);
  EXPECT_EQ(util::startTimer(util::globalTimers, "doRansac2"), nullptr);
}

TEST(StartTimer, RecordsOnceWhenTheSectionEnds) {
  auto registry = std::make_unique<util::TimerRegistry>();
  {
    // The timer lives until the inner block closes, so the report inside the block still shows no
    // entry.
    auto timer = util::startTimer(registry, "section");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(registry->perCallAverages(),
              "Per-call average timings [ms]:\n" + padded("TOTAL") + "0");  // nothing recorded yet
  }
  const std::string report = registry->perCallAverages();
  EXPECT_NE(report.find(padded("section")), std::string::npos) << report;
  // The measured time varies from run to run, so only the label and the call count of 1 are
  // checked.
  EXPECT_NE(report.find(" / 1\n"), std::string::npos) << report;
}

TEST(TimerRegistry, FreshRegistryReportsZeroTotals) {
  util::TimerRegistry registry;
  EXPECT_EQ(registry.previousTimings(), "Previous timings [ms]:\n" + padded("TOTAL") + "0");
  EXPECT_EQ(registry.perCallAverages(), "Per-call average timings [ms]:\n" + padded("TOTAL") + "0");
  EXPECT_EQ(registry.perFrameAverages(),
            "Per-frame average timings [ms]:\n" + padded("TOTAL") + "0\n" + padded("FRAMES") + "0");
}

TEST(TimerRegistry, ReportsLastDurationsAndAverages) {
  util::TimerRegistry registry;
  // Two records under one label separate the reports: the last duration is 2, while the per-call
  // average is (1 + 2) / 2 = 1.5.
  registry.record("KF predict", 1);
  registry.record("KF predict", 2);
  registry.record("findKeypoints", 0.25);
  const std::string longLabel = "a label that is longer than thirty characters";
  registry.record(longLabel, 1.5e6);

  EXPECT_EQ(lineSet(registry.previousTimings()),
            (std::set<std::string>{"Previous timings [ms]:", padded("KF predict") + "2",
                                   padded("findKeypoints") + "0.25", longLabel + "   1.5e+06",
                                   padded("TOTAL") + "1.5e+06"}));
  EXPECT_EQ(
      lineSet(registry.perCallAverages()),
      (std::set<std::string>{"Per-call average timings [ms]:", padded("KF predict") + "1.5 = 3 / 2",
                             padded("findKeypoints") + "0.25 = 0.25 / 1",
                             longLabel + "   1.5e+06 = 1.5e+06 / 1", padded("TOTAL") + "1.5e+06"}));
  // Without frames no label is listed.
  EXPECT_EQ(registry.perFrameAverages(),
            "Per-frame average timings [ms]:\n" + padded("TOTAL") + "0\n" + padded("FRAMES") + "0");
  EXPECT_EQ(registry.totalMilliseconds("KF predict"), 3.0);
  EXPECT_EQ(registry.totalMilliseconds("never recorded"), 0.0);
  registry.countFrame();
  registry.countFrame();
  // Totals are divided by the two frames: 3 / 2 = 1.5 and 0.25 / 2 = 0.125. The sum 750001.625
  // prints as 750002 because streams show six significant digits by default.
  EXPECT_EQ(lineSet(registry.perFrameAverages()),
            (std::set<std::string>{"Per-frame average timings [ms]:", padded("KF predict") + "1.5",
                                   padded("findKeypoints") + "0.125", longLabel + "   750000",
                                   padded("TOTAL") + "750002", padded("FRAMES") + "2"}));
}

}  // namespace
