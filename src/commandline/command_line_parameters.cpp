/*
 * Fills the tool settings and the algorithm parameters from one argument list. Both records read
 * from the same map, which remembers the keys that were read, so leftover keys can be judged only
 * after both have run.
 */
#include "commandline/command_line_parameters.hpp"

#include <cstdlib>
#include <iostream>

#include "commandline/command_line_options.hpp"
#include "commandline/parameter_map.hpp"
#include "commandline/setting_reader.hpp"

namespace {

// Unlike the algorithm parameters, these error texts name the enumeration's namespace.
void readSetting(ParameterMap &map, const std::string &key,
                 odometry::OpticalFlowVisualization &field) {
  readEnumeration(map, key, field, "Unknown parameter odometry::OpticalFlowVisualization::");
}
void readSetting(ParameterMap &map, const std::string &key,
                 odometry::StereoEpipolarVisualization &field) {
  readEnumeration(map, key, field, "Unknown parameter odometry::StereoEpipolarVisualization::");
}

// The overloads above must stay ahead of this template: argument-dependent lookup at instantiation
// does not search the unnamed namespace.
template <class T>
void readOption(ParameterMap &map, const char *name, const std::string &shortName, T &field) {
  // The long key is read first so that the short key's value lands on top. Reading both also marks
  // both as used.
  if (map.has(name)) readSetting(map, name, field);
  if (!shortName.empty() && map.has(shortName)) readSetting(map, shortName, field);
}

}  // namespace

void CommandLineParameters::readFrom(ParameterMap &map) {
// The block name of a list entry selects the macro that locates its field: a general entry is a
// direct member, a mapViewer entry a member of mapViewer.
#define QUILVANE_COMMAND_LINE_FIELD_general(name) name
#define QUILVANE_COMMAND_LINE_FIELD_mapViewer(name) mapViewer.name
#define QUILVANE_COMMAND_LINE_FIELD_slamVisualization(name) slamVisualization.name
#define QUILVANE_COMMAND_LINE_OPTION(block, type, name, shortName, defaultValue, defaultText, \
                                     help)                                                    \
  readOption(map, #name, shortName, QUILVANE_COMMAND_LINE_FIELD_##block(name));
#include "codegen/command_line_definitions.hpp"
#undef QUILVANE_COMMAND_LINE_OPTION
#undef QUILVANE_COMMAND_LINE_FIELD_general
#undef QUILVANE_COMMAND_LINE_FIELD_mapViewer
#undef QUILVANE_COMMAND_LINE_FIELD_slamVisualization
}

void ParameterSet::parseArguments(int argc, const char *const *argv) {
  ParameterMap map;
  map.parseCommandLine(argc, argv);
  parameters.readFrom(map);
  commandLine.readFrom(map);
  // This test precedes the check for unused keys because has() does not mark a key as read, so a
  // help key could be refused there.
  if (map.has("h") || map.has("help")) {
    printCommandLineHelp(std::cout);
    std::exit(0);
  }
  map.checkUnusedKeys();
}
