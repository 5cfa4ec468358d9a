/*
 * Checks the JSON text of each kind of recording line, with no recorder, thread or file involved.
 * The frame tests start from a fresh LineRecords because the object carries state between calls:
 * the record number, the camera frame counters, and the features and keys that depth records leave
 * behind. The order of calls within a test is therefore part of what it checks. Raw text is either
 * accepted as one JSON value or refused with an exception, while an unknown colour format ends the
 * process.
 */
#include "recorder/line_records.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_fixtures.hpp"

namespace {

using quilvane::FrameIntrinsics;
using quilvane::MonocularFeature;
using recorder::LineRecords;
using recorder_test::countOf;

// These codes are indexes into the name table of the ColorFormatNames test below: 1 is "gray", 3
// is "rgba" and 5 is "gray16".
constexpr int GRAY = 1, RGBA = 3, GRAY16 = 5;

// Whole lines are compared, so key order counts: keys are sorted, and the returned text has no
// line feed of its own.
TEST(LineRecords, VersionAndSensorLines) {
  LineRecords records;
  EXPECT_EQ(LineRecords::versionLine(), R"({"version":"1.0.0"})");
  EXPECT_EQ(records.gyroscope({0.01, -0.02, 0.03}, 0.005),
            R"({"sensor":{"type":"gyroscope","values":[0.01,-0.02,0.03]},"time":0.005})");
  EXPECT_EQ(records.accelerometer({0.0, 9.81, 1.0}, 2.0),
            R"({"sensor":{"type":"accelerometer","values":[0.0,9.81,1.0]},"time":2.0})");
}

TEST(LineRecords, NumbersInShortestRoundTripForm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows sit on both sides of the switch to exponent form: 0.0001 stays plain but 0.00001
  // becomes 1e-05, and 123456789012345.0 stays plain but 1e15 becomes 1e+15. Whole numbers keep a
  // ".0" and negative zero keeps its sign. JSON has no NaN or infinity, so both become null.
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {1.0, "1.0"},    {30.0, "30.0"},      {123.45, "123.45"},
      {0.5, "0.5"},    {0.0001, "0.0001"},  {0.00001, "1e-05"},
      {1e15, "1e+15"}, {1.5e16, "1.5e+16"}, {123456789012345.0, "123456789012345.0"},
      {0.0, "0.0"},    {-0.0, "-0.0"},      {-2.5, "-2.5"},
      {nan, "null"},   {INFINITY, "null"},
  };
  LineRecords records;
  for (const auto &c : cases) {
    // The value under test travels as the sample's time, which leaves the rest of the line
    // constant.
    EXPECT_EQ(records.gyroscope({0.0, 0.0, 0.0}, c.value),
              std::string(R"({"sensor":{"type":"gyroscope","values":[0.0,0.0,0.0]},"time":)") +
                  c.text + "}")
        << c.text;
  }
}

TEST(LineRecords, GpsLineWithCovarianceRows) {
  LineRecords records;
  quilvane::Matrix3d covariance{{{4.0, 0.5, 0.0}, {0.5, 4.0, 0.0}, {0.0, 0.0, 9.0}}};
  // The position triple is latitude, longitude, altitude, and the last argument is the accuracy.
  // Sorted keys then spread them out: altitude 10.0 is written before latitude 60.25.
  EXPECT_EQ(records.gps(5.0, {60.25, 24.5, 10.0}, covariance, 2.0),
            R"({"gps":{"accuracy":2.0,"altitude":10.0,"enuPositionCovariance":)"
            R"([[4.0,0.5,0.0],[0.5,4.0,0.0],[0.0,0.0,9.0]],"latitude":60.25,"longitude":24.5},)"
            R"("time":5.0})");
}

// The number appears twice, in the camera's frame object and in the record around it. Both start
// at 0, and the second call moves both to 1 although it has no image.
TEST(LineRecords, FirstMonoFrame) {
  LineRecords records;
  const FrameIntrinsics intrinsics{400, 400, 320, 200};
  EXPECT_EQ(records.monoFrame(640, 400, true, &intrinsics, GRAY, 1.5),
            R"({"frames":[{"cameraInd":0,"cameraParameters":{"focalLengthX":400.0,)"
            R"("focalLengthY":400.0,"principalPointX":320.0,"principalPointY":200.0},)"
            R"("colorFormat":"gray","features":[],"height":400,"number":0,"time":1.5,)"
            R"("width":640}],"number":0,"time":1.5})");
  // Without pixels the format is "none"; without intrinsics the parameters are null.
  EXPECT_EQ(records.monoFrame(0, 0, false, nullptr, RGBA, 2.0),
            R"({"frames":[{"cameraInd":0,"cameraParameters":null,"colorFormat":"none",)"
            R"("features":[],"height":0,"number":1,"time":2.0,"width":0}],"number":1,)"
            R"("time":2.0})");
}

TEST(LineRecords, FeatureObjectsWidenFloats) {
  LineRecords records;
  // 100.5f and 20.25f are exact in binary and keep their short form. 0.1f is not: widened to
  // double it is 0.10000000149011612, and that is what the shortest form of the double has to
  // show.
  const std::vector<MonocularFeature> features{{7, 100.5f, 20.25f}, {8, 0.1f, 2.0f}};
  const std::string line = records.featureFrame(640, 400, features, 3.0);
  EXPECT_NE(line.find(R"("features":[{"id":7,"point":[100.5,20.25]},)"
                      R"({"id":8,"point":[0.10000000149011612,2.0]}])"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("cameraParameters":null,"colorFormat":"none")"), std::string::npos);
}

TEST(LineRecords, StereoFramesCountPerCamera) {
  LineRecords records;
  // All the values differ between the axes and between the cameras, so a swap of either would
  // change the line.
  const FrameIntrinsics first{400, 401, 320, 200}, second{410, 411, 321, 201};
  const std::string one = records.stereoFrame(64, 48, true, true, &first, &second, RGBA, 1.0);
  EXPECT_EQ(one,
            R"({"frames":[{"cameraInd":0,"cameraParameters":{"focalLengthX":400.0,)"
            R"("focalLengthY":401.0,"principalPointX":320.0,"principalPointY":200.0},)"
            R"("colorFormat":"rgba","features":[],"height":48,"number":0,"time":1.0,"width":64},)"
            R"({"cameraInd":1,"cameraParameters":{"focalLengthX":410.0,"focalLengthY":411.0,)"
            R"("principalPointX":321.0,"principalPointY":201.0},"colorFormat":"rgba",)"
            R"("features":[],"height":48,"number":0,"time":1.0,"width":64}],"number":0,)"
            R"("time":1.0})");
  // Only the second camera lacks pixels and parameters here. Its frame object is still written
  // with the size, and its count still goes on to 1, so the two cameras stay in step.
  const std::string two = records.stereoFrame(64, 48, true, false, &first, nullptr, RGBA, 2.0);
  EXPECT_NE(two.find(R"("number":1,"time":2.0,"width":64},{"cameraInd":1,"cameraParameters":null,)"
                     R"("colorFormat":"none","features":[],"height":48,"number":1,)"),
            std::string::npos)
      << two;
  EXPECT_NE(two.find(R"(],"number":1,"time":2.0})"), std::string::npos) << two;
}

// The three mono frames use up record numbers 0 to 2, so the stereo record is number 3, while its
// two frame objects both start again at 0.
TEST(LineRecords, StereoAfterMonoFramesStartsItsOwnCount) {
  LineRecords records;
  for (int i = 0; i < 3; ++i) records.monoFrame(64, 48, true, nullptr, RGBA, i);
  const std::string line = records.stereoFrame(64, 48, true, true, nullptr, nullptr, RGBA, 3.0);
  EXPECT_EQ(countOf(line, R"("number":0,)"), 2) << line;
  EXPECT_NE(line.find(R"(],"number":3,"time":3.0})"), std::string::npos) << line;
}

TEST(LineRecords, DepthFramesAndTheKeysTheyLeaveBehind) {
  LineRecords records;
  const std::vector<MonocularFeature> features{{1, 2.0f, 3.0f}};
  // A depth frame object has no "cameraParameters" key at all, unlike a camera frame without
  // intrinsics, which writes null.
  EXPECT_EQ(records.featureFrameWithDepth(64, 48, features, true, 1.0, 0.001, GRAY16),
            R"({"frames":[{"cameraInd":0,"colorFormat":"gray16","depthScale":0.001,)"
            R"("features":[{"id":1,"point":[2.0,3.0]}],"hasDepth":true,"height":48,"number":0,)"
            R"("time":1.0,"type":"depth","width":64}],"number":0,"time":1.0})");
  // The scale is written even without depth. The empty feature list also replaces the one from the
  // first call, which is why the depth object of the next record shows no features.
  EXPECT_NE(records.featureFrameWithDepth(64, 48, {}, false, 1.5, 0.001, GRAY16)
                .find(R"("colorFormat":"none","depthScale":0.001,"features":[],"hasDepth":false)"),
            std::string::npos);
  // The colour frame of a colour-plus-depth record keeps the last features and parameters; its
  // depth frame keeps the features of the last features-with-depth record (none here).
  EXPECT_EQ(records.rgbdFrame(64, 48, RGBA, 2.0, 0.001, GRAY16),
            R"({"frames":[{"cameraInd":0,"cameraParameters":null,"colorFormat":"rgba",)"
            R"("features":[],"height":48,"number":2,"time":2.0,"type":"depth","width":64},)"
            R"({"cameraInd":1,"colorFormat":"gray16","depthScale":0.001,"features":[],)"
            R"("hasDepth":true,"height":48,"number":2,"time":2.0,"type":"depth","width":64}],)"
            R"("number":2,"time":2.0})");
  // From then on every camera frame object carries "type": "depth".
  EXPECT_NE(records.monoFrame(64, 48, true, nullptr, GRAY, 3.0).find(R"("type":"depth")"),
            std::string::npos);
}

TEST(LineRecords, NamedPoses) {
  LineRecords records;
  quilvane::Pose pose;
  pose.time = 2.0;
  pose.position = {1, 2, 3};
  EXPECT_EQ(records.pose("ARKit", pose),
            R"({"ARKit":{"orientation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},)"
            R"("position":{"x":1.0,"y":2.0,"z":3.0}},"time":2.0})");
  // A name that sorts after "time" comes after it.
  EXPECT_EQ(records.poseWithVelocity("vision", pose, {0.5, 0, -1}),
            R"({"time":2.0,"vision":{"orientation":{"w":1.0,"x":0.0,"y":0.0,"z":0.0},)"
            R"("position":{"x":1.0,"y":2.0,"z":3.0},"velocity":{"x":0.5,"y":0.0,"z":-1.0}}})");
  // The byte 0xff cannot occur in UTF-8, so the JSON library refuses to write the name. A caller
  // has to be ready for this exception.
  EXPECT_THROW(records.pose("bad\xff", pose), nlohmann::json::type_error);
}

TEST(LineRecords, RawJsonText) {
  const struct {
    const char *text, *line;
  } cases[] = {
      {R"({"b": 1, "a": [1, 2]})", R"({"b": 1, "a": [1, 2]})"},  // one line: unchanged
      {"{\"b\": 1,\n \"a\": 2}", R"({"a":2,"b":1})"},            // lines: compact, sorted
      {"{\"b\": 1, \"a\": 2}\n", R"({"b": 1, "a": 2})"},         // its line feed ends it
      {"[1,\n2]\n", "[1,2]"},
  };
  for (const auto &c : cases) EXPECT_EQ(LineRecords::rawJson(c.text), c.line) << c.text;
  // In turn: no value, a value cut short, text after the value, a string that is not UTF-8, and
  // two values on two lines. Joining lines must not let the last one through, since a record is
  // exactly one value.
  for (const char *invalid : {"", "{\"a\":", "{} x", "\"\xff\"", "{\"a\":1}\n{}"}) {
    EXPECT_THROW(LineRecords::rawJson(invalid), std::invalid_argument) << invalid;
  }
}

TEST(LineRecords, ColorFormatNames) {
  const char *names[] = {"none", "gray", "rgb", "rgba", "rgba", "gray16"};
  for (int code = 0; code <= 5; ++code) EXPECT_EQ(recorder::colorFormatName(code), names[code]);
  // Code 4 is left out because it shares the name "rgba" with code 3, and parsing that name gives
  // 3.
  for (int code : {0, 1, 2, 3, 5}) {
    EXPECT_EQ(recorder::parseColorFormat(recorder::colorFormatName(code)), code);
  }
}

// Each statement runs in a child process, so the test itself survives the exit. The codes tried
// are the neighbours of the valid range 0 to 5, and "Gray" shows that names are case-sensitive.
TEST(LineRecordsDeathTest, UnknownColorFormatsStopTheProcess) {
  EXPECT_DEATH(recorder::colorFormatName(6),
               "^Quilvane ERROR: Unsupported recorder color format 6\n");
  EXPECT_DEATH(recorder::colorFormatName(-1), "Unsupported recorder color format -1\n");
  EXPECT_DEATH(recorder::parseColorFormat("Gray"), "Unsupported recorder color format Gray\n");
}

}  // namespace
