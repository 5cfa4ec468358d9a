/*
 * Holds the command line record, its option table, its key reading and its help listing to one
 * option list, codegen/command_line_definitions.hpp. The generated tests define
 * QUILVANE_COMMAND_LINE_OPTION, include that list so the body is repeated for each option, and
 * undefine the macro before the next use. The other tests feed keys through a ParameterMap into
 * readFrom, or a whole argument list through ParameterSet::parseArguments, which fills the tracker
 * parameters and the command line record together. Since asking for help ends the process, that
 * path runs in a child whose output comes back through a file.
 */
#include "commandline/command_line_parameters.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commandline/command_line_options.hpp"
#include "commandline/parameter_map.hpp"
#include "documented_defaults.hpp"

namespace {

using Strings = std::vector<std::string>;

// Options of the general block are direct members of the record; the other blocks are nested
// records of the same name. A new block in the option list needs its own macro here, or the
// generated tests stop compiling.
#define QUILVANE_COMMAND_LINE_FIELD_general(record, name) record.name
#define QUILVANE_COMMAND_LINE_FIELD_mapViewer(record, name) record.mapViewer.name
#define QUILVANE_COMMAND_LINE_FIELD_slamVisualization(record, name) record.slamVisualization.name
// Pastes the block onto the macro name to pick the access path: FIELD(c, mapViewer, frameSize)
// becomes c.mapViewer.frameSize.
#define FIELD(record, block, name) QUILVANE_COMMAND_LINE_FIELD_##block(record, name)

// A value different from `value`, as text.
std::string otherValue(const std::string &value, std::string &expected) {
  // Both parameters may be the same string, as EveryKeyReachesItsField passes one field twice. The
  // sum is complete before it is assigned, and afterwards value no longer holds the old text.
  expected = value + "/other";
  return expected;
}
// The non-const reference selects the overload: it binds only to a field of exactly its type, so a
// bool field cannot end up in the int version, nor a float in the double one.
std::string otherValue(bool value, bool &expected) {
  expected = !value;
  return expected ? "true" : "false";
}
std::string otherValue(int value, int &expected) {
  expected = value + 4;
  return std::to_string(expected);
}
std::string otherValue(float value, float &expected) {
  // The text must read back to exactly this number, and std::to_string writes six decimals: 0.2f
  // gives 0.7f and "0.700000". A default with finer decimals would be rounded in the text and fail
  // the comparison.
  expected = value + 0.5f;
  return std::to_string(expected);
}
std::string otherValue(double value, double &expected) {
  expected = value + 0.5;
  return std::to_string(expected);
}
// The current value is ignored, so the fixed result must differ from the option's default, NONE.
// The text is in lower case, which the reader has to accept.
std::string otherValue(odometry::OpticalFlowVisualization, odometry::OpticalFlowVisualization &e) {
  e = odometry::OpticalFlowVisualization::FAILURES;
  return "failures";
}
std::string otherValue(odometry::StereoEpipolarVisualization,
                       odometry::StereoEpipolarVisualization &e) {
  e = odometry::StereoEpipolarVisualization::TRACKED;
  return "Tracked";
}

// Passes the arguments as main would receive them, with a program name in front. That name goes in
// before the pointers are collected, because inserting moves the strings and would leave earlier
// c_str() pointers dangling. The by-value list keeps the texts alive during the call.
void parse(ParameterSet &set, Strings arguments) {
  arguments.insert(arguments.begin(), "program");
  std::vector<const char *> argv;
  for (const std::string &argument : arguments) argv.push_back(argument.c_str());
  set.parseArguments(static_cast<int>(argv.size()), argv.data());
}

// ---- Generated from the option list ----

TEST(CommandLineList, CountsAndTableOrder) {
  int longKeys = 0, shortKeys = 0;
  Strings names;
#define QUILVANE_COMMAND_LINE_OPTION(block, type, name, shortName, defaultValue, defaultText, \
                                     help)                                                    \
  ++longKeys;                                                                                 \
  shortKeys += std::string(shortName).empty() ? 0 : 1;                                        \
  names.push_back(#name);
#include "codegen/command_line_definitions.hpp"
#undef QUILVANE_COMMAND_LINE_OPTION
  // Fixed totals, to be changed by hand when an option or short key is added or removed; the row
  // count in the help listing test depends on the same 65.
  EXPECT_EQ(longKeys, 65);
  EXPECT_EQ(shortKeys, 25);
  // Stops the test on a length mismatch, since the loop below indexes both lists by the same
  // position.
  ASSERT_EQ(commandLineOptions.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(commandLineOptions[i].name, names[i]);
}

// The documented defaults and short keys. Each documented default text, and the default text of
// the help listing, read into a record whose field holds another value, gives the
// default-constructed field.
TEST(CommandLineList, DefaultsAndShortKeysAreTheDocumentedOnes) {
  const auto &documentedDefaults = documented::commandLineDefaults();
  ASSERT_EQ(documentedDefaults.size(), commandLineOptions.size());
  const CommandLineParameters defaults;
  CommandLineParameters fromDocumented, fromListing;
  ParameterMap documentedMap, listingMap;
  // Moves on by one per option, so the documented table has to be in the order of the option list;
  // the key comparison exposes a shift.
  std::size_t row = 0;
// otherValue is called here for its side effect: it puts a wrong value into both records, and its
// text is dropped. logLevel, 1 by default, becomes 5, so the final comparison passes only if
// reading the default text really brings back 1.
#define QUILVANE_COMMAND_LINE_OPTION(block, type, name, shortName, defaultValue, defaultText, \
                                     help)                                                    \
  {                                                                                           \
    const documented::CommandLineDefault &d = documentedDefaults[row++];                      \
    EXPECT_EQ(std::string(d.key), #name);                                                     \
    EXPECT_EQ(std::string(d.shortKey), shortName) << #name;                                   \
    otherValue(FIELD(defaults, block, name), FIELD(fromDocumented, block, name));             \
    otherValue(FIELD(defaults, block, name), FIELD(fromListing, block, name));                \
    documentedMap.add(#name, d.text);                                                         \
    listingMap.add(#name, defaultText);                                                       \
  }
#include "codegen/command_line_definitions.hpp"
#undef QUILVANE_COMMAND_LINE_OPTION
  fromDocumented.readFrom(documentedMap);
  // Reports keys that readFrom did not take, which catches a key in the table that no field
  // listens to.
  documentedMap.checkUnusedKeys();
  fromListing.readFrom(listingMap);
  listingMap.checkUnusedKeys();
#define QUILVANE_COMMAND_LINE_OPTION(block, type, name, shortName, defaultValue, defaultText, \
                                     help)                                                    \
  EXPECT_TRUE(FIELD(fromDocumented, block, name) == FIELD(defaults, block, name)) << #name;   \
  EXPECT_TRUE(FIELD(fromListing, block, name) == FIELD(defaults, block, name))                \
      << #name << ": the listing's text";
#include "codegen/command_line_definitions.hpp"
#undef QUILVANE_COMMAND_LINE_OPTION
}

// Every field is read under its long key and, where it has one, under its short key.
TEST(CommandLineList, EveryKeyReachesItsField) {
  for (bool useShortKeys : {false, true}) {
    CommandLineParameters expected, read;
    ParameterMap map;
// *shortName is the terminating zero for an option without a short key, so the second round falls
// back to the long key there. Passing the field twice changes it in expected and puts the matching
// text into the map in one step.
#define QUILVANE_COMMAND_LINE_OPTION(block, type, name, shortName, defaultValue, defaultText, \
                                     help)                                                    \
  {                                                                                           \
    const std::string key = useShortKeys && *shortName ? shortName : #name;                   \
    map.add(key, otherValue(FIELD(expected, block, name), FIELD(expected, block, name)));     \
  }
#include "codegen/command_line_definitions.hpp"
#undef QUILVANE_COMMAND_LINE_OPTION
    read.readFrom(map);
    map.checkUnusedKeys();
#define QUILVANE_COMMAND_LINE_OPTION(block, type, name, shortName, defaultValue, defaultText, \
                                     help)                                                    \
  EXPECT_TRUE(FIELD(read, block, name) == FIELD(expected, block, name)) << #name;
#include "codegen/command_line_definitions.hpp"
#undef QUILVANE_COMMAND_LINE_OPTION
  }
}

// ---- The record ----

TEST(CommandLineParameters, DefaultsNamedWhereTheyMatterMost) {
  const CommandLineParameters c;
  EXPECT_TRUE(c.displayVideo);
  EXPECT_TRUE(c.autoMono);
  EXPECT_EQ(c.logLevel, 1);
  EXPECT_EQ(c.cvThreads, -1);
  EXPECT_EQ(c.skipUntilSeconds, -1.0);
  EXPECT_EQ(c.windowResolution, 1000.0);
  // The f suffix matters: as a float, 0.2 differs from the double 0.2, and the comparison would
  // fail without it.
  EXPECT_EQ(c.mapViewer.frameSize, 0.2f);
  EXPECT_EQ(c.mapViewer.mpSize, 1.2f);
  EXPECT_TRUE(c.mapViewer.showLoops);
  EXPECT_FALSE(c.mapViewer.showLocalMap);
  EXPECT_EQ(c.displayOpticalFlow, odometry::OpticalFlowVisualization::NONE);
  EXPECT_EQ(c.inputPath, "");
  EXPECT_FALSE(c.slamVisualization.displayViewer);
}

TEST(CommandLineParameters, ShortKeyWinsAndBothCountAsRead) {
  CommandLineParameters c;
  ParameterMap map;
  map.add("displayVideo", "false");
  // c is the short key of displayVideo and v that of logLevel; their values, true and 5, must beat
  // false and 3 under the long keys.
  map.add("c", "true");
  map.add("logLevel", "3");
  map.add("v", "5");
  // An empty value switches a bool on, as a bare -gpu does.
  map.add("gpu", "");
  c.readFrom(map);
  // The overruled long keys must count as read too, otherwise displayVideo and logLevel would be
  // reported as unused.
  map.checkUnusedKeys();
  EXPECT_TRUE(c.displayVideo);
  EXPECT_EQ(c.logLevel, 5);
  EXPECT_TRUE(c.gpu);
}

TEST(CommandLineParameters, EnumerationsIgnoreCaseAndNameTheirNamespaceOnError) {
  CommandLineParameters c;
  ParameterMap map;
  map.add("flow", "compare");
  map.add("displayStereoEpipolarCurves", "Detected");
  c.readFrom(map);
  EXPECT_EQ(c.displayOpticalFlow, odometry::OpticalFlowVisualization::COMPARE);
  EXPECT_EQ(c.displayStereoEpipolarCurves, odometry::StereoEpipolarVisualization::DETECTED);

  ParameterMap bad;
  bad.add("flow", "sideways");
  try {
    c.readFrom(bad);
    // Reached only if readFrom accepts the bad name; without it a missing exception would pass
    // unnoticed.
    ADD_FAILURE();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(),
                 "Unknown parameter odometry::OpticalFlowVisualization::SIDEWAYS: flow takes NONE, "
                 "PREDICT, COMPARE or FAILURES, in upper or lower case");
  }
  // The failed read leaves the field as the first map set it.
  EXPECT_EQ(c.displayOpticalFlow, odometry::OpticalFlowVisualization::COMPARE);
  ParameterMap badEpipolar;
  badEpipolar.add("displayStereoEpipolarCurves", "x");
  EXPECT_THROW(
      {
        try {
          c.readFrom(badEpipolar);
        } catch (const std::invalid_argument &e) {
          EXPECT_STREQ(e.what(),
                       "Unknown parameter odometry::StereoEpipolarVisualization::X: "
                       "displayStereoEpipolarCurves takes NONE, TRACKED, DETECTED or FAILED, in "
                       "upper or lower case");
          // Passes the exception on to EXPECT_THROW, which would otherwise see a statement that
          // threw nothing.
          throw;
        }
      },
      std::invalid_argument);
}

// A map changes only the fields whose keys it holds, so later maps add to earlier ones: the second
// leaves inputPath alone and the empty one resets nothing.
TEST(CommandLineParameters, MapsStackUp) {
  CommandLineParameters c;
  ParameterMap first;
  first.add("inputPath", "in.mkv");
  first.add("p", "");
  c.readFrom(first);
  ParameterMap second;
  second.add("o", "out.jsonl");
  c.readFrom(second);
  ParameterMap empty;
  c.readFrom(empty);
  EXPECT_EQ(c.inputPath, "in.mkv");
  EXPECT_TRUE(c.displayPose);
  EXPECT_EQ(c.outputPath, "out.jsonl");
}

// ---- parseArguments ----

TEST(ParseArguments, FillsBothRecordsFromOneList) {
  ParameterSet set;
  // One or two dashes are accepted, and each key finds its record: maxTracks and useStereo the
  // tracker settings, c and i the command line.
  parse(set, {"-maxTracks=300", "--c=false", "-i=video.mkv", "-useStereo=false"});
  EXPECT_EQ(set.parameters.tracker.maxTracks, 300);
  EXPECT_FALSE(set.parameters.tracker.useStereo);
  EXPECT_FALSE(set.commandLine.displayVideo);
  EXPECT_EQ(set.commandLine.inputPath, "video.mkv");
}

TEST(ParseArguments, NoArgumentsChangeNothing) {
  ParameterSet set;
  // With a count of 0 there is not even a program name, so the null argv must not be read.
  set.parseArguments(0, nullptr);
  parse(set, {});
  EXPECT_EQ(set.parameters.tracker.maxTracks, 200);
  EXPECT_TRUE(set.commandLine.displayVideo);
}

TEST(ParseArguments, UnknownKeyIsRejected) {
  ParameterSet set;
  try {
    parse(set, {"-maxTracks=300", "-noSuchKey=1"});
    ADD_FAILURE();
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "unused key(s): noSuchKey");
  }
  // Known keys are stored before the unused ones are reported, so a caller that catches the error
  // holds a partly updated set.
  EXPECT_EQ(set.parameters.tracker.maxTracks, 300);
}

// ---- Help listing ----

std::vector<std::string> lines(const std::string &text) {
  // std::getline yields no extra row after a final newline, so an empty last row means that the
  // text ends with a blank line.
  std::vector<std::string> result;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

TEST(HelpListing, RowsPadTheKeyColumnAndBracketTheDefault) {
  std::ostringstream out;
  printCommandLineHelp(out);
  const std::string text = out.str();
  const std::vector<std::string> rows = lines(text);
  // The heading, 65 options and 4 closing lines, the first and last of which are blank.
  ASSERT_EQ(rows.size(), 1u + 65u + 4u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 70);
  EXPECT_EQ(rows.front(), "Supported arguments");
  // Keys are right-aligned in 25 columns, here 23 spaces plus "-i", followed by three spaces, the
  // help text and the bracketed default. A short key is shown in place of the long one.
  EXPECT_EQ(rows[1], std::string(23, ' ') + "-i   input video path []");
  EXPECT_EQ(rows[3], std::string(14, ' ') +
                         "-outputType   extra output for `-outputPath` CSV "
                         "format. Options: '', 'tail'" +
                         " []");
  EXPECT_EQ(rows[15], std::string(8, ' ') +
                          "-windowResolution   max. dimension of the video window. Use 0 to "
                          "display in algorithm width [1000]");
  // This key has 28 characters, more than the column, and is printed whole without padding.
  EXPECT_EQ(rows[36],
            "-displayStereoEpipolarCurves   show feature location prediction based on "
            "epipolar geometry. Requires -useStereo and -c. [NONE]");
  // An empty help text leaves the three separating spaces and the one before the bracket, hence
  // four in a row.
  EXPECT_EQ(rows[43], std::string(12, ' ') + "-viewerPaused    [false]");
  EXPECT_EQ(rows[56], std::string(15, ' ') + "-frameSize    [0.2]");
  EXPECT_EQ(rows[62].substr(0, 28), "-visualizeLoopOrbMatching   ");  // exactly 25 wide
  for (int row = 1; row <= 65; ++row) EXPECT_EQ(rows[row].back(), ']') << rows[row];
  EXPECT_EQ(rows[66], "");
  EXPECT_EQ(rows[67], " ... or any of the values in codegen/parameter_definitions");
  EXPECT_EQ(rows[68], " without the leading namespace, e.g., -maxSuccessfulVisualUpdates=10");
  EXPECT_EQ(rows[69], "");
}

// Runs parseArguments in a child process with standard output sent to a file,
// and returns what it printed; the child must exit with status 0.
class HelpExit : public testing::Test {
 protected:
  // Named after the test process, which both sides can work out: the child passes getppid(), the
  // parent getpid(). Parallel test processes therefore use different files.
  std::string outputPath(pid_t parent) const {
    return testing::TempDir() + "quilvane_help_" + std::to_string(parent) + ".txt";
  }
  void TearDown() override { unlink(outputPath(getpid()).c_str()); }

  std::string runExpectingExit(const Strings &arguments) {
    // The block runs in a child process, so nothing it does to set is visible here and the output
    // has to travel through the file. O_TRUNC clears what an earlier call in the same test left. A
    // child that gets past parse exits with 3, which fails the expectation.
    EXPECT_EXIT(
        {
          const int file = open(outputPath(getppid()).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(file, STDOUT_FILENO);
          ParameterSet set;
          parse(set, arguments);
          std::exit(3);  // not reached when help ends the process
        },
        testing::ExitedWithCode(0), "");
    // EXPECT_EXIT has waited for the child by now, so its output has been flushed to the file.
    std::ifstream file(outputPath(getpid()));
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
  }
};

TEST_F(HelpExit, HelpKeyPrintsTheListingAndExitsWithZero) {
  std::ostringstream expected;
  printCommandLineHelp(expected);
  EXPECT_EQ(runExpectingExit({"-h"}), expected.str());
  // The presence of the help key counts, not its value: -help=false prints the listing as well.
  // The process ends before unused keys are checked, so -unknownKey raises no error.
  EXPECT_EQ(runExpectingExit({"-maxTracks=5", "-help=false", "-unknownKey"}), expected.str());
}

TEST(HelpListingOrder, ReadingErrorBeforeHelpIsThrownWithoutOutput) {
  ParameterSet set;
  testing::internal::CaptureStdout();
  // The bad number must be found before help is acted on; in the opposite order the process would
  // exit here and take the whole test run with it.
  EXPECT_THROW(parse(set, {"-logLevel=abc", "-h"}), std::invalid_argument);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
