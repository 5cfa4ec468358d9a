/*
 * Feeds JSON text, a line at a time, to api::parseGnssJson and checks the list of fixes that comes
 * back. A line gives fixes when it has a time and a gps or rtkgps object. Valid JSON without these
 * gives an empty list, while broken text or members that are missing or of the wrong type inside a
 * fix throw std::invalid_argument.
 */
#include "api/gnss_json.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(GnssJson, FixWithAndWithoutVerticalAccuracy) {
  std::vector<api::GnssFix> fixes = api::parseGnssJson(
      R"({"time": 5.0, "gps": {"latitude": 60.0, "longitude": 24.0, "altitude": 10.0, "accuracy": 2.0}})");
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_STREQ(fixes[0].key, "gps");
  EXPECT_EQ(fixes[0].time, 5.0);
  EXPECT_EQ(fixes[0].coordinates.latitude, 60.0);
  EXPECT_EQ(fixes[0].coordinates.longitude, 24.0);
  EXPECT_EQ(fixes[0].coordinates.altitude, 10.0);
  // The accuracy is squared into a variance: 2 * 2 = 4. With no verticalAccuracy the third entry
  // takes the same 4.
  const quilvane::Matrix3d diag444 = {{{4, 0, 0}, {0, 4, 0}, {0, 0, 4}}};
  EXPECT_EQ(fixes[0].covariance, diag444);

  fixes = api::parseGnssJson(
      R"({"time": 5, "rtkgps": {"latitude": 1, "longitude": 2, "altitude": 3, "accuracy": 2, "verticalAccuracy": 3}})");
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_STREQ(fixes[0].key, "rtkgps");
  // verticalAccuracy changes the third entry alone: 3 * 3 = 9.
  const quilvane::Matrix3d diag449 = {{{4, 0, 0}, {0, 4, 0}, {0, 0, 9}}};
  EXPECT_EQ(fixes[0].covariance, diag449);
}

TEST(GnssJson, BothKeysGiveTwoFixesInOrder) {
  const std::string fix = R"({"latitude": 1, "longitude": 2, "altitude": 3, "accuracy": 1})";
  // The text has rtkgps before gps, so the expected order cannot come from the text.
  const auto fixes =
      api::parseGnssJson("{\"rtkgps\": " + fix + ", \"time\": 1, \"gps\": " + fix + "}");
  ASSERT_EQ(fixes.size(), 2u);
  EXPECT_STREQ(fixes[0].key, "gps");
  EXPECT_STREQ(fixes[1].key, "rtkgps");
}

TEST(GnssJson, LinesWithoutAFix) {
  // This gps object also lacks longitude, altitude and accuracy, yet nothing is thrown: the
  // missing time settles it first.
  EXPECT_TRUE(api::parseGnssJson(R"({"gps": {"latitude": 1}})").empty()) << "no time";
  EXPECT_TRUE(api::parseGnssJson(R"({"time": 1, "other": 2})").empty());
  EXPECT_TRUE(api::parseGnssJson("[1, 2]").empty());
}

TEST(GnssJson, MalformedLinesAreRefused) {
  for (const char *text :
       {"{\"time\": ", R"({"time": "now", "gps": {}})", R"({"time": 1, "gps": 5})",
        R"({"time": 1, "gps": {"latitude": 1, "longitude": 2, "altitude": 3}})",
        R"({"time": 1, "gps": {"latitude": "1", "longitude": 2, "altitude": 3, "accuracy": 1}})"}) {
    EXPECT_THROW(api::parseGnssJson(text), std::invalid_argument) << text;
  }
}

}  // namespace
