/*
 * Checks the JSON text of an output and of the optional extras, mostly as exact strings because
 * key order, number format and the lack of spaces are part of the result. asJson prints five base
 * members and adds globalPose and the members of extraJson when these are set.
 * OutputJsonExtras::update makes that extra text from an output plus values passed beside it, and
 * keeps its document between calls, so several tests call one object twice to look for leftovers.
 */
#include "api/internal/output_json.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/internal/gnss_output.hpp"
#include "api/internal/output.hpp"

namespace {

// The base most tests start from. It mixes whole, negative and fractional numbers so that the
// printed text shows how each is formatted.
std::shared_ptr<api::InternalAPI::Output> trackingOutput() {
  auto output = std::make_shared<api::InternalAPI::Output>();
  output->status = quilvane::TrackingStatus::TRACKING;
  output->pose.time = 12;
  output->pose.position = {1, -2.5, 0.1};
  output->pose.orientation = {0, 0, 0, 1};
  output->velocity = {0.5, 0, -1};
  return output;
}

// The keys of the top-level object in the order they were printed.
std::vector<std::string> printedKeys(const std::string &text) {
  // ordered_json keeps the order of the text. The plain json type sorts its keys and would hide a
  // wrong order.
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto &member : value.items()) keys.push_back(member.key());
  return keys;
}

TEST(OutputJson, PlainOutputHasExactlyFiveMembers) {
  const auto output = trackingOutput();
  // None of these are part of the plain JSON.
  output->tag = 7;
  output->positionCovariance = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  output->poseTrail.push_back(output->pose);
  // Comparing the full text also fixes the alphabetical order of members at both levels and the
  // ".0" on whole numbers.
  EXPECT_EQ(output->asJson(),
            R"({"orientation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},)"
            R"("position":{"x":1.0,"y":-2.5,"z":0.1},"status":"TRACKING","time":12.0,)"
            R"("velocity":{"x":0.5,"y":0.0,"z":-1.0}})");
}

TEST(OutputJson, StatusTexts) {
  const std::vector<std::pair<quilvane::TrackingStatus, std::string>> cases = {
      {quilvane::TrackingStatus::INIT, "INIT"},
      {quilvane::TrackingStatus::TRACKING, "TRACKING"},
      {quilvane::TrackingStatus::LOST_TRACKING, "LOST_TRACKING"}};
  for (const auto &c : cases) {
    const auto output = trackingOutput();
    output->status = c.first;
    EXPECT_EQ(api::trackingStatusText(c.first), c.second);
    // The quotes around the text matter: they keep "TRACKING" from matching inside
    // "LOST_TRACKING".
    EXPECT_NE(output->asJson().find("\"status\":\"" + c.second + "\""), std::string::npos);
  }
}

// EXPECT_DEATH runs the statement in a child process and matches its stderr, where ^ asks for the
// message at the start. GoogleTest runs suites with names ending in DeathTest before the others.
TEST(OutputJsonDeathTest, InvalidStatusIsFatal) {
  const auto output = trackingOutput();
  // A value outside the three statuses, which can be made only by a cast.
  output->status = static_cast<quilvane::TrackingStatus>(3);
  EXPECT_DEATH(output->asJson(), "^Quilvane ERROR: invalid tracking status\n");
}

// Shortest text that reads back as the same double; ".0" only where the text would otherwise
// read as an integer.
TEST(OutputJson, NumberFormatting) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // 0.1 + 0.2 needs 17 digits to read back unchanged, and 0.1f widened to double shows the float's
  // own rounding. Text with an exponent gets no ".0", and NaN and the infinities become null
  // because JSON has no form for them.
  const std::vector<std::pair<double, std::string>> cases = {
      {12.0, "12.0"},
      {-1.0, "-1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {1e-7, "1e-07"},
      {1e20, "1e+20"},
      {5e-324, "5e-324"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {nan, "null"},
      {infinity, "null"},
      {-infinity, "null"}};
  for (const auto &c : cases) {
    const auto output = trackingOutput();
    output->pose.time = c.first;
    const std::string text = output->asJson();
    // The closing comma pins the end of the number, so "12.0" cannot match the start of a longer
    // one. It is there because velocity follows time.
    EXPECT_NE(text.find("\"time\":" + c.second + ","), std::string::npos)
        << c.first << " printed in " << text;
    // Null cannot be read back as a number. For -0.0 the comparison below also accepts 0.0, so it
    // is the text search above that guards the sign.
    if (std::isfinite(c.first)) {
      EXPECT_EQ(std::strtod(c.second.c_str(), nullptr), c.first);
    }
  }
}

TEST(OutputJson, GlobalPose) {
  const auto output = trackingOutput();
  // The quaternion is given as x, y, z, w, so 0.6 is z and 0.8 is w. The last two numbers do not
  // appear in the printed object.
  output->globalPose = std::make_shared<api::InternalAPI::GnssOutput>(
      *output, quilvane::WgsCoordinates{60.17, 24.94, 15}, quilvane::Quaternion{0, 0, 0.6, 0.8},
      quilvane::Vector3d{1, 2, 3}, quilvane::Matrix3d{{{4, 0.5, 0}, {0.5, 4, 0}, {0, 0, 9}}},
      111132.95277777778, 55660.0);
  const std::string text = output->asJson();
  EXPECT_EQ(printedKeys(text), (std::vector<std::string>{"globalPose", "orientation", "position",
                                                         "status", "time", "velocity"}));
  // The fragment runs from the key to the closing brace of globalPose, so an extra member inside
  // it would fail the test as well.
  EXPECT_NE(text.find(R"("globalPose":{"coordinates":{"altitude":15.0,"latitude":60.17,)"
                      R"("longitude":24.94},"enuPositionCovariance":[[4.0,0.5,0.0],)"
                      R"([0.5,4.0,0.0],[0.0,0.0,9.0]],"orientation":{"w":0.8,"x":0.0,"y":0.0,)"
                      R"("z":0.6},"velocity":{"x":1.0,"y":2.0,"z":3.0}},)"),
            std::string::npos)
      << text;
}

// An output as output production fills it before it prints the extras.
std::shared_ptr<api::InternalAPI::Output> outputWithExtrasData() {
  const auto output = trackingOutput();
  output->positionCovariance = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  // 400.5 is exact as a float, so it prints without the long tail that 0.1f would have.
  output->focalLength = 400.5f;
  output->travelledDistance = 1.5;  // before this output: the extras carry the total after it
  output->travelledDistanceXY = 1.25;
  // The rows are, in order, the gyroscope additive, accelerometer additive and accelerometer
  // transform biases, each as x, y, z. The covariance diagonal below uses the same order, while
  // the printed keys are sorted by name.
  output->biasMean = {{{0.01, 0.02, 0.03}, {0.1, 0.2, 0.3}, {1, 1, 1}}};
  output->biasCovarianceDiagonal = {{{1e-6, 1e-6, 1e-6}, {1e-4, 1e-4, 1e-4}, {0, 0, 0}}};
  // One flag is set and the other is not, and the extras are expected to print "stationary" as
  // false. A later test swaps the two and expects the same.
  output->stationaryImu = true;
  output->stationaryVisual = false;
  quilvane::Pose trailPose;
  // The orientation is left at its default, which prints as the identity with w = 1.
  trailPose.time = 11.5;
  trailPose.position = {1, 2, 3};
  // The output's own pose comes first and the older one after it, and the trail is printed in this
  // order.
  output->poseTrail = {output->pose, trailPose};
  return output;
}

// Handed to update as an argument of its own, apart from the output, as are the two travelled
// distances.
const quilvane::Matrix3d kVelocityCovariance = {{{0.5, 0, 0}, {0, 0.5, 0}, {0, 0, 0.25}}};

TEST(OutputJsonExtras, ExactExtrasWithoutPoseTrail) {
  const auto output = outputWithExtrasData();
  api::OutputJsonExtras extras;
  // The distances 2.5 and 2.0 come from the arguments, not from the 1.5 and 1.25 in the output.
  // With the last argument false the poseTrail key stays but its list is empty, although the
  // output holds two poses.
  EXPECT_EQ(extras.update(*output, kVelocityCovariance, 2.5, 2.0, false),
            R"({"biasCovarianceDiagonal":{"accelerometerAdditive":{"x":0.0001,"y":0.0001,)"
            R"("z":0.0001},"accelerometerTransform":{"x":0.0,"y":0.0,"z":0.0},)"
            R"("gyroscopeAdditive":{"x":1e-06,"y":1e-06,"z":1e-06}},)"
            R"("biasMean":{"accelerometerAdditive":{"x":0.1,"y":0.2,"z":0.3},)"
            R"("accelerometerTransform":{"x":1.0,"y":1.0,"z":1.0},)"
            R"("gyroscopeAdditive":{"x":0.01,"y":0.02,"z":0.03}},"focalLength":400.5,)"
            R"("poseTrail":[],"positionCovariance":[[1.0,2.0,3.0],[4.0,5.0,6.0],[7.0,8.0,9.0]],)"
            R"("stationary":false,"stationaryImu":true,"stationaryVisual":false,)"
            R"("travelledDistance":2.5,"travelledDistanceXY":2.0,)"
            R"("velocityCovariance":[[0.5,0.0,0.0],[0.0,0.5,0.0],[0.0,0.0,0.25]]})");
}

TEST(OutputJsonExtras, FullKeyOrderWithExtrasAndGlobalPose) {
  const auto output = outputWithExtrasData();
  api::OutputJsonExtras extras;
  // The extras travel as text in extraJson, and asJson merges them with its own members.
  output->extraJson = extras.update(*output, kVelocityCovariance, 2.5, 2.0, true);
  output->globalPose = std::make_shared<api::InternalAPI::GnssOutput>(
      *output, quilvane::WgsCoordinates{60, 24, 0}, quilvane::Quaternion{}, quilvane::Vector3d{},
      quilvane::Matrix3d{}, 1.0, 1.0);
  const std::string text = output->asJson();
  // 17 keys: the five base members, eleven extras and globalPose, sorted as one list and not
  // appended group by group.
  EXPECT_EQ(printedKeys(text),
            (std::vector<std::string>{
                "biasCovarianceDiagonal", "biasMean", "focalLength", "globalPose", "orientation",
                "poseTrail", "position", "positionCovariance", "stationary", "stationaryImu",
                "stationaryVisual", "status", "time", "travelledDistance", "travelledDistanceXY",
                "velocity", "velocityCovariance"}));
  // No spaces or line breaks, so an output takes a single line.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(OutputJsonExtras, PoseTrailWhileSwitchedOn) {
  const auto output = outputWithExtrasData();
  // One object serves both calls, so the second would show a trail left over from the first.
  api::OutputJsonExtras extras;
  const std::string text = extras.update(*output, kVelocityCovariance, 0, 0, true);
  EXPECT_NE(text.find(R"("poseTrail":[{"orientation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},)"
                      R"("position":{"x":1.0,"y":-2.5,"z":0.1},"time":12.0},)"
                      R"({"orientation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},)"
                      R"("position":{"x":1.0,"y":2.0,"z":3.0},"time":11.5}],)"),
            std::string::npos)
      << text;

  // Switched off at run time: later outputs carry no trail, not the last one written.
  EXPECT_NE(extras.update(*output, kVelocityCovariance, 0, 0, false).find(R"("poseTrail":[],)"),
            std::string::npos);
}

// The document is edited in place: every output's values replace the previous output's.
TEST(OutputJsonExtras, LaterOutputReplacesEveryValue) {
  api::OutputJsonExtras extras;
  const auto first = outputWithExtrasData();
  // The text is thrown away: this call just fills the kept document with values that the next one
  // has to replace.
  extras.update(*first, kVelocityCovariance, 2.5, 2.0, true);

  const auto second = outputWithExtrasData();
  // Empty braces set each entry to zero, so the 9 that the first output had at [2][2] would stand
  // out if it stayed.
  second->positionCovariance = {};
  second->focalLength = -1.f;
  second->biasMean = {};
  second->biasCovarianceDiagonal = {};
  second->stationaryImu = false;
  second->stationaryVisual = true;
  second->poseTrail.clear();
  // Parsed and compared by value, as the text format is covered elsewhere. The empty braces pass
  // an all-zero velocity covariance.
  const nlohmann::json later =
      nlohmann::json::parse(extras.update(*second, {}, 3.0, 2.5, true));
  EXPECT_EQ(later["focalLength"], -1.0);
  EXPECT_EQ(later["positionCovariance"][2][2], 0.0);
  EXPECT_EQ(later["velocityCovariance"][0][0], 0.0);
  EXPECT_EQ(later["biasMean"]["accelerometerTransform"]["x"], 0.0);
  EXPECT_EQ(later["stationaryImu"], false);
  EXPECT_EQ(later["stationaryVisual"], true);
  EXPECT_EQ(later["stationary"], false);
  EXPECT_EQ(later["travelledDistance"], 3.0);
  // The trail is still switched on here, so the two earlier entries must go because the new output
  // has none.
  EXPECT_TRUE(later["poseTrail"].empty());
}

// The extras' own "time" or "status" never replace the output's.
TEST(OutputJson, OutputMembersWinOverExtras) {
  const auto output = trackingOutput();
  // Two keys clash with the output's own members and one does not, which shows that clashing
  // extras give way while the others still get through.
  output->extraJson = R"({"status":"LOST_TRACKING","time":1.0,"focalLength":3.0})";
  const nlohmann::json value = nlohmann::json::parse(output->asJson());
  EXPECT_EQ(value["status"], "TRACKING");
  EXPECT_EQ(value["time"], 12.0);
  EXPECT_EQ(value["focalLength"], 3.0);
}

}  // namespace
