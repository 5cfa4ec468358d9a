/*
 * Checks that the Parameters record fills its fields from a ParameterMap or a stream, with the
 * right defaults, types and errors. The field list is a header included several times, each time
 * with QUILVANE_PARAMETER defined for another job, so the generated tests cover each listed
 * setting without naming it. The otherValue overloads supply a value that differs from the field's
 * present one together with its text. The tests after them pin down what a failed reading leaves
 * behind, how enumeration texts are matched, and how videoRotation changes the camera matrix.
 */
#include "commandline/parameters.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/camera_setting_warnings.hpp"
#include "commandline/parameter_map.hpp"
#include "documented_defaults.hpp"

namespace {

// ---- Helpers that turn any field type into a different value and its text ----

std::string numberText(double value, int digits) {
  // With 9 significant digits a float survives the trip through text unchanged, and with 17 a
  // double does, so the tests can compare with ==. The longest such text is far shorter than the
  // buffer.
  char text[64];
  std::snprintf(text, sizeof(text), "%.*g", digits, value);
  return text;
}

// The overloads share one contract: store a value different from `value` in `expected` and return
// the text that reads back as it. Callers pass the same field for both, so `value` must not be
// relied on once `expected` has been written.
std::string otherValue(bool value, bool &expected) {
  expected = !value;
  return expected ? "true" : "false";
}
std::string otherValue(int value, int &expected) {
  expected = value + 3;
  return std::to_string(expected);
}
std::string otherValue(unsigned value, unsigned &expected) {
  expected = value + 3;
  return std::to_string(expected);
}
// Twice the value plus 0.25 equals the value only at -0.25. The added part moves a default of 0,
// which doubling alone would leave as it is.
std::string otherValue(float value, float &expected) {
  expected = value * 2 + 0.25f;
  return numberText(expected, 9);
}
// Doubling also changes values so large that adding 0.25 is lost in rounding: the default 1e300 of
// triangulationMaxDist becomes 2e300, still within a double.
std::string otherValue(double value, double &expected) {
  expected = value * 2 + 0.25;
  return numberText(expected, 17);
}
std::string otherValue(const std::string &value, std::string &expected) {
  expected = value + "x";
  return expected;
}
// With the same vector passed twice, the assignment is a harmless self-assignment and the push
// changes both names for it. {0} becomes {0, 0.5} with the text "0,0.5,"; the map's vector getters
// accept the comma at the end.
std::string otherValue(const std::vector<double> &value, std::vector<double> &expected) {
  expected = value;
  expected.push_back(0.5);
  std::string text;
  for (double v : expected) text += numberText(v, 17) + ",";
  return text;
}
std::string otherValue(const std::vector<int> &value, std::vector<int> &expected) {
  expected = value;
  expected.push_back(7);
  std::string text;
  for (int v : expected) text += std::to_string(v) + ",";
  return text;
}

// The next enumerator, named in lower case to exercise the case-blind reading.
template <class Enum, std::size_t N>
std::string nextEnumerator(Enum value, Enum &expected, const char *const (&lowerNames)[N]) {
  // This needs enumerators numbered from 0 without gaps and `lowerNames` in that same order. The
  // remainder wraps the last to the first: with three names, 2 gives (2 + 1) % 3 = 0. N is taken
  // from the array, so a new enumerator needs its name added.
  const int next = (static_cast<int>(value) + 1) % static_cast<int>(N);
  expected = static_cast<Enum>(next);
  return lowerNames[next];
}
std::string otherValue(TrackScoring value, TrackScoring &expected) {
  const char *const names[] = {"none", "length", "stats"};
  return nextEnumerator(value, expected, names);
}
std::string otherValue(TrackSampling value, TrackSampling &expected) {
  const char *const names[] = {"gap", "all", "random"};
  return nextEnumerator(value, expected, names);
}
std::string otherValue(odometry::OpticalFlowVisualization value,
                       odometry::OpticalFlowVisualization &expected) {
  const char *const names[] = {"none", "predict", "compare", "failures"};
  return nextEnumerator(value, expected, names);
}
std::string otherValue(odometry::StereoEpipolarVisualization value,
                       odometry::StereoEpipolarVisualization &expected) {
  const char *const names[] = {"none", "tracked", "detected", "failed"};
  return nextEnumerator(value, expected, names);
}

// ---- Tests generated from the field list ----

// The work for one field lives in these templates, a few instances for the few field types:
// expanded inline for each of some two hundred fields, the assertions and text temporaries made
// one huge function that took minutes to compile under the sanitizers.

using Texts = std::map<std::string, std::string>;

// Gives the field another value and adds its documented default text to the map.
template <class Field>
void addDocumentedDefault(const char *key, Field &field, const Texts &documented,
                          ParameterMap &map) {
  // Only the changed field matters here and the returned text is dropped. Without this step a
  // setting that is not read at all would still hold its default and pass.
  otherValue(field, field);
  const auto text = documented.find(key);
  if (text == documented.end()) {
    // The failure does not stop the test. The key stays out of the map, so its field keeps the
    // altered value and expectDefault reports it too.
    ADD_FAILURE() << key << " has no documented default";
  } else {
    map.add(key, text->second);
  }
}

template <class Field>
void expectDefault(const char *key, const Field &read, const Field &defaults,
                   const Texts &documented) {
  // The lookup serves only the failure message; the comparison is against a default-constructed
  // record.
  const auto text = documented.find(key);
  EXPECT_TRUE(read == defaults) << key << " is not "
                                << (text == documented.end() ? "" : text->second);
}

// Gives the expected field another value and adds its text to the map.
template <class Field>
void addOtherValue(const char *key, Field &expected, ParameterMap &map) {
  // One call changes the expected field in place and yields its text, so the record and the map
  // cannot drift apart.
  map.add(key, otherValue(expected, expected));
}

template <class Field>
void expectRead(const char *key, const Field &read, const Field &expected, const Field &defaults) {
  // The second check guards the first: if otherValue returned the default itself, the two records
  // would agree without anything having been read.
  EXPECT_TRUE(read == expected) << key;
  EXPECT_FALSE(read == defaults) << key << " kept its default";
}

TEST(ParametersFieldList, BlocksHoldTheirKeysInReadingOrder) {
  std::map<std::string, int> counts;
  std::vector<std::string> blockOrder;
// A block name is added only when it differs from the last one, so a block whose settings are
// split by another block would appear twice and fail the order check below.
#define QUILVANE_PARAMETER(block, type, key, ...) \
  ++counts[#block];                               \
  if (blockOrder.empty() || blockOrder.back() != #block) blockOrder.push_back(#block);
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
  // These counts change with the field list. Their sum, 107 + 90 + 17 = 214, is the number of
  // documented defaults the next test asks for.
  EXPECT_EQ(counts["odometry"], 107);
  EXPECT_EQ(counts["tracker"], 90);
  EXPECT_EQ(counts["slam"], 17);
  EXPECT_EQ(blockOrder, (std::vector<std::string>{"odometry", "tracker", "slam"}));
}

// The documented default text of every setting, read into a record whose field holds another
// value, gives the default-constructed field; the documented keys are the listed ones, in order.
TEST(ParametersFieldList, EveryDefaultIsTheDocumentedOne) {
  // The map is for lookup by key and sorts its entries, so a separate vector keeps the documented
  // order. A key documented twice would collapse in the map and show up in the size check.
  Texts documentedText;
  std::vector<std::string> documentedOrder;
  for (const documented::Default &d : documented::parameterDefaults()) {
    documentedText[d.key] = d.text;
    documentedOrder.push_back(d.key);
  }
  ASSERT_EQ(documentedText.size(), 214u);

  const Parameters defaults;
  Parameters read;
  ParameterMap map;
  std::vector<const char *> listedKeys;
// This must run before readFrom: it alters the very record that is read afterwards and fills the
// map with the documented texts.
#define QUILVANE_PARAMETER(block, type, key, ...) \
  listedKeys.push_back(#key);                     \
  addDocumentedDefault(#key, read.block.key, documentedText, map);
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
  EXPECT_EQ(std::vector<std::string>(listedKeys.begin(), listedKeys.end()), documentedOrder);

  // readFrom has to replace all the altered values. checkUnusedKeys then throws if a listed key
  // was not read by the record.
  read.readFrom(map);
  map.checkUnusedKeys();
#define QUILVANE_PARAMETER(block, type, key, ...) \
  expectDefault(#key, read.block.key, defaults.block.key, documentedText);
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
}

// Here the expected record is altered and the one to be read starts from its defaults, the reverse
// of the test above. As values and texts come from the field types, a setting read into a
// neighbour's field or through the wrong getter shows up as a difference.
TEST(ParametersFieldList, EveryKeyIsReadIntoItsFieldWithItsType) {
  Parameters expected;
  ParameterMap map;
#define QUILVANE_PARAMETER(block, type, key, ...) addOtherValue(#key, expected.block.key, map);
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER

  const Parameters defaults;
  Parameters read;
  read.readFrom(map);
  map.checkUnusedKeys();
#define QUILVANE_PARAMETER(block, type, key, ...) \
  expectRead(#key, read.block.key, expected.block.key, defaults.block.key);
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
}

// ---- Behaviour of the record ----

TEST(Parameters, DefaultsNamedWhereTheyMatterMost) {
  const Parameters p;
  EXPECT_EQ(p.odometry.imuToCameraMatrix, (std::vector<double>{1, 0, 0, 0, -1, 0, 0, 0, -1}));
  EXPECT_EQ(p.odometry.secondImuToCameraMatrix, (std::vector<double>{0}));
  EXPECT_EQ(p.odometry.stereoCameraTranslation, (std::vector<double>{0.0075, 0.013, -0.0003}));
  EXPECT_EQ(p.odometry.triangulationMaxDist, 1e300);
  EXPECT_EQ(p.odometry.scoreVisualUpdateTracks, TrackScoring::LENGTH);
  EXPECT_EQ(p.odometry.processingQueueSize, 0u);
  EXPECT_EQ(p.tracker.featureDetector, "GPU-GFTT");
  EXPECT_EQ(p.tracker.vf, "");
  EXPECT_EQ(p.tracker.ransacRngSeed, 4649);
  EXPECT_EQ(p.tracker.targetFrameWidth, 1280);
  EXPECT_EQ(p.tracker.sideCameras, (std::vector<int>{0}));
  // The field is a float, so the literal needs its f: 0.004 as a double is a slightly different
  // number and would not compare equal.
  EXPECT_EQ(p.slam.recWeightToCertaintyFactor, 0.004f);
  EXPECT_TRUE(p.calibration.imuToOutput.isIdentity(0));
  EXPECT_TRUE(p.calibration.imuToGnss.isZero(0));
  EXPECT_TRUE(p.calibration.cameras.empty());
}

// readFrom leaves keys it does not know unmarked and raises no error, so one map can serve several
// records. Checking for leftovers is up to the caller, unlike with readFromStream.
TEST(Parameters, MapWithoutKnownKeysChangesNothing) {
  Parameters p;
  ParameterMap map;
  map.add("someOtherRecordsKey", "1");
  p.readFrom(map);
  EXPECT_EQ(p.odometry.imuToCameraMatrix, Parameters().odometry.imuToCameraMatrix);
  EXPECT_EQ(map.unusedKeys(), (std::set<std::string>{"someOtherRecordsKey"}));
}

TEST(Parameters, EnumerationTextsAreReadInAnyCase) {
  Parameters p;
  ParameterMap map;
  // The four texts differ from the fields' defaults, so a text that was silently ignored would
  // fail the checks below.
  map.add("scoreVisualUpdateTracks", "stats");
  map.add("trackSampling", "Random");
  map.add("saveOpticalFlow", "compare");
  map.add("saveStereoEpipolar", "Failed");
  p.readFrom(map);
  EXPECT_EQ(p.odometry.scoreVisualUpdateTracks, TrackScoring::STATS);
  EXPECT_EQ(p.odometry.trackSampling, TrackSampling::RANDOM);
  EXPECT_EQ(p.tracker.saveOpticalFlow, odometry::OpticalFlowVisualization::COMPARE);
  EXPECT_EQ(p.tracker.saveStereoEpipolar, odometry::StereoEpipolarVisualization::FAILED);
}

// The message starts with the enumeration and the text, and names the key and the values it takes.
TEST(Parameters, UnknownEnumerationTextNamesTheEnumerationAndKeepsTheField) {
  struct Case {
    std::string key, text, message;
  };
  // The message shows the text in capitals after the enumeration's name, so "foo" becomes
  // TrackScoring::FOO. "all" is a valid trackSampling but no saveOpticalFlow, which shows that
  // each key is held to its own enumeration.
  const std::vector<Case> cases = {
      {"scoreVisualUpdateTracks", "foo",
       "Unknown parameter TrackScoring::FOO: scoreVisualUpdateTracks takes NONE, LENGTH or STATS, "
       "in upper or lower case"},
      {"trackSampling", "every",
       "Unknown parameter TrackSampling::EVERY: trackSampling takes GAP, ALL or RANDOM, in upper "
       "or lower case"},
      {"saveOpticalFlow", "all",
       "Unknown parameter OpticalFlowVisualization::ALL: saveOpticalFlow takes NONE, PREDICT, "
       "COMPARE or FAILURES, in upper or lower case"},
      {"saveStereoEpipolar", "x",
       "Unknown parameter StereoEpipolarVisualization::X: saveStereoEpipolar takes NONE, TRACKED, "
       "DETECTED or FAILED, in upper or lower case"},
  };
  for (const Case &c : cases) {
    Parameters p;
    ParameterMap map;
    map.add(c.key, c.text);
    try {
      p.readFrom(map);
      ADD_FAILURE() << c.key;
    } catch (const std::invalid_argument &e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // All four fields are checked after each failure, so an error in one key may not disturb the
    // others either.
    EXPECT_EQ(p.odometry.scoreVisualUpdateTracks, TrackScoring::LENGTH);
    EXPECT_EQ(p.odometry.trackSampling, TrackSampling::GAP);
    EXPECT_EQ(p.tracker.saveOpticalFlow, odometry::OpticalFlowVisualization::NONE);
    EXPECT_EQ(p.tracker.saveStereoEpipolar, odometry::StereoEpipolarVisualization::NONE);
  }
}

TEST(Parameters, FailingKeyKeepsItAndLaterKeysButNotEarlierOnes) {
  Parameters p;
  ParameterMap map;
  map.add("gravity", "9.5");      // odometry, read before the tracker block
  map.add("maxTracks", "abc");    // tracker
  map.add("recCellSize", "0.2");  // slam, read after
  // Reading stops at the first bad value and does not undo what came before: gravity is already
  // 9.5, maxTracks keeps 200 and recCellSize is not reached. A caller that catches the error holds
  // a partly updated record.
  EXPECT_THROW(p.readFrom(map), std::invalid_argument);
  EXPECT_EQ(p.odometry.gravity, 9.5);
  EXPECT_EQ(p.tracker.maxTracks, 200);
  EXPECT_EQ(p.slam.recCellSize, 0.1f);
}

TEST(Parameters, YamlConfigurationIsReadLikeText) {
  Parameters p;
  ParameterMap map;
  std::istringstream yaml(
      "maxTracks: 300\nimuToCameraMatrix: [0, 1, 0, 1, 0, 0, 0, 0, -1]\n"
      "useStereo: false\nsaveOpticalFlow: predict\n");
  map.parseYaml(yaml);
  p.readFrom(map);
  map.checkUnusedKeys();
  EXPECT_EQ(p.tracker.maxTracks, 300);
  // Without videoRotation in the map, the nine numbers stay as given; the rotation tests below
  // show them expanded to sixteen.
  EXPECT_EQ(p.odometry.imuToCameraMatrix, (std::vector<double>{0, 1, 0, 1, 0, 0, 0, 0, -1}));
  EXPECT_FALSE(p.tracker.useStereo);
  EXPECT_EQ(p.tracker.saveOpticalFlow, odometry::OpticalFlowVisualization::PREDICT);
}

// The matrix is given as 3 diagonal entries, 9 entries of a 3x3 or 16 of a 4x4, column by column.
// The expected result is a 4x4 in the same column order.
struct RotationCase {
  std::string name;
  std::vector<double> matrix;  // empty: keep the default
  std::string rotation;
  std::vector<double> expected;
};

// Names the case in test listings instead of printing its bytes.
void PrintTo(const RotationCase &c, std::ostream *os) {
  *os << c.name;
}

class VideoRotation : public testing::TestWithParam<RotationCase> {};

// Rotation recombines the first two rows of the expanded matrix. CW90 makes the new x row the old
// y row and the new y row the negated old x row, so the column 1, 2, 3 becomes 2, -1, 3. CW270
// gives -2, 1, 3, and CW180 negates both rows, giving -1, -2, 3.
TEST_P(VideoRotation, RotatesTheImageAxesOfTheExpandedMatrix) {
  const RotationCase &c = GetParam();
  Parameters p;
  ParameterMap map;
  // With no matrix in the case the key is left out altogether, so the rotation works on the
  // record's default diagonal of 1, -1, -1.
  if (!c.matrix.empty()) {
    std::string text;
    for (double v : c.matrix) text += numberText(v, 17) + ",";
    map.add("imuToCameraMatrix", text);
  }
  map.add("videoRotation", c.rotation);
  // The capture spans only the reading, so the warnings compared below come from readFrom and not
  // from the test's own output.
  testing::internal::CaptureStderr();
  p.readFrom(map);
  const std::string warnings = testing::internal::GetCapturedStderr();
  map.checkUnusedKeys();
  EXPECT_EQ(p.odometry.imuToCameraMatrix, c.expected);
  const bool supportedLength =
      c.matrix.empty() || c.matrix.size() == 3 || c.matrix.size() == 9 || c.matrix.size() == 16;
  if (supportedLength) {
    EXPECT_EQ(warnings, "");
  } else {
    // The count 12 is fixed because just one case has an unsupported length; a case of another
    // length needs it passed in. The matrix is replaced by the identity and then still rotated,
    // which is why that case expects a CW270 identity.
    EXPECT_EQ(warnings, camerawarnings::identityForCount("imuToCameraMatrix", 12));
  }
}

// The generator at the end uses the case name as part of the test name, so names must be unique
// and, as GoogleTest demands, free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, VideoRotation,
    testing::Values(RotationCase{"Cw90OnDefault",
                                 {},
                                 "CW90",
                                 {0, -1, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
                    RotationCase{"NoneExpandsTheDefault",
                                 {},
                                 "NONE",
                                 {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
                    RotationCase{"DiagonalCw180",
                                 {1, -1, -1},
                                 "CW180",
                                 {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
                    // Column-major 1..9: a row/column mix-up changes the result.
                    RotationCase{"NonSymmetricCw90",
                                 {1, 2, 3, 4, 5, 6, 7, 8, 9},
                                 "CW90",
                                 {2, -1, 3, 0, 5, -4, 6, 0, 8, -7, 9, 0, 0, 0, 0, 1}},
                    RotationCase{"NonSymmetricCw270",
                                 {1, 2, 3, 4, 5, 6, 7, 8, 9},
                                 "CW270",
                                 {-2, 1, 3, 0, -5, 4, 6, 0, -8, 7, 9, 0, 0, 0, 0, 1}},
                    // A quarter turn about z with an offset: the half turn of the image
                    // negates the camera's x and y rows, translation included.
                    RotationCase{"TranslationTurnsWithTheImageAxes",
                                 {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0.1, 0.2, 0.3, 1},
                                 "CW180",
                                 {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, -0.1, -0.2, 0.3, 1}},
                    RotationCase{"UnsupportedLengthIsReplacedWithAWarning",
                                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                 "CW270",
                                 {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}),
    [](const testing::TestParamInfo<RotationCase> &info) { return info.param.name; });

// The rotation is applied to the matrix held in the record, not to a kept original. The second map
// brings no matrix, so the second CW90 turns the sixteen numbers left by the first, and two
// quarter turns equal one CW180. Reading the same settings twice into one record therefore gives
// another result than reading them once.
TEST(Parameters, VideoRotationRotatesAgainOnEveryReading) {
  Parameters twice;
  for (int i = 0; i < 2; ++i) {
    ParameterMap map;
    map.add("videoRotation", "CW90");
    twice.readFrom(map);
  }
  Parameters once;
  ParameterMap map;
  map.add("videoRotation", "CW180");
  once.readFrom(map);
  EXPECT_EQ(twice.odometry.imuToCameraMatrix, once.odometry.imuToCameraMatrix);
}

// Unlike the enumerations, videoRotation is matched with its case, so "cw90" is refused. The
// matrix is compared with the default of nine numbers, so it may not even be expanded before the
// error.
TEST(Parameters, UnknownVideoRotationKeepsTheMatrix) {
  Parameters p;
  ParameterMap map;
  map.add("videoRotation", "cw90");
  try {
    p.readFrom(map);
    ADD_FAILURE();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "Unknown videoRotation parameter: cw90; videoRotation takes NONE, CW90, CW180 or "
                 "CW270, in capitals");
  }
  EXPECT_EQ(p.odometry.imuToCameraMatrix, Parameters().odometry.imuToCameraMatrix);
}

// readFromStream takes the group text of ParameterMap, with ';' between settings and a blank
// between key and value.
TEST(ParametersFromStream, AppliesGroupsOfKeyAndValue) {
  Parameters p;
  std::istringstream text("maxTracks 300;useStereo false");
  p.readFromStream(text);
  EXPECT_EQ(p.tracker.maxTracks, 300);
  EXPECT_FALSE(p.tracker.useStereo);
}

// Unused keys are checked only after the record has been read, so the call fails and yet maxTracks
// is already 300.
TEST(ParametersFromStream, UnknownKeyFailsAfterTheKnownOnesWereApplied) {
  Parameters p;
  std::istringstream text("maxTracks 300;noSuchKey 1");
  try {
    p.readFromStream(text);
    ADD_FAILURE();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "unused key(s): noSuchKey");
  }
  EXPECT_EQ(p.tracker.maxTracks, 300);
}

// If the sign were ignored, -1 would wrap to 4294967295 and ask for a huge queue.
TEST(ParametersFromStream, NegativeUnsignedSettingIsRejected) {
  Parameters p;
  std::istringstream text("processingQueueSize -1");
  try {
    p.readFromStream(text);
    ADD_FAILURE();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "invalid unsigned value for processingQueueSize: -1");
  }
  EXPECT_EQ(p.odometry.processingQueueSize, 0u);
}

// The whole text is split into the map before any field is read. The group without a value fails
// at that stage, so the valid "useStereo false" ahead of it is not applied either, in contrast to
// an unknown key.
TEST(ParametersFromStream, MalformedTextChangesNothing) {
  Parameters p;
  std::istringstream text("useStereo false;maxTracks");
  EXPECT_THROW(p.readFromStream(text), std::runtime_error);
  EXPECT_TRUE(p.tracker.useStereo);
  EXPECT_EQ(p.tracker.maxTracks, 200);
}

}  // namespace
