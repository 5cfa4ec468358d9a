#ifndef QUILVANE_TESTS_API_RECORDING_LINES_HPP
#define QUILVANE_TESTS_API_RECORDING_LINES_HPP

// Reading back the data file of an engine's recording folder.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temporary_folder.hpp"

namespace enginetest {

// The lines of data.jsonl after the version line, parsed.
inline std::vector<nlohmann::json> recordedLines(const std::string &folder) {
  const std::vector<std::string> lines = testsupport::readLines(folder + "/data.jsonl");
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_EQ(lines[0], R"({"version":"1.0.0"})");
  }
  std::vector<nlohmann::json> records;
  for (std::size_t i = 1; i < lines.size(); ++i) records.push_back(nlohmann::json::parse(lines[i]));
  return records;
}

// Lines by kind: "gyroscope", "accelerometer", "frames", "output", "gps", "trigger", "raw".
inline std::map<std::string, int> kindsOf(const std::vector<nlohmann::json> &records) {
  std::map<std::string, int> kinds;
  for (const nlohmann::json &record : records) {
    if (record.contains("sensor")) {
      ++kinds[record["sensor"]["type"].get<std::string>()];
    } else if (record.contains("frames")) {
      ++kinds["frames"];
    } else if (record.contains("status")) {
      ++kinds["output"];
    } else if (record.contains("gps") && record["gps"].contains("enuPositionCovariance")) {
      ++kinds["gps"];
    } else if (record.contains("trigger")) {
      ++kinds["trigger"];
    } else {
      ++kinds["raw"];
    }
  }
  return kinds;
}

}  // namespace enginetest

#endif
