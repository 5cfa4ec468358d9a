#include "commandline/command_line_parameters.hpp"

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "commandline/command_line_options.hpp"
#include "commandline/enumeration_text.hpp"
#include "commandline/parameter_map.hpp"
#include "util/helpers.hpp"

namespace {

void readValue(ParameterMap &map, const std::string &key, std::string &field) {
  field = map.getString(key);
}
void readValue(ParameterMap &map, const std::string &key, bool &field) {
  field = map.getBool(key);
}
void readValue(ParameterMap &map, const std::string &key, int &field) {
  field = map.getInt(key);
}
void readValue(ParameterMap &map, const std::string &key, float &field) {
  field = map.getFloat(key);
}
void readValue(ParameterMap &map, const std::string &key, double &field) {
  field = map.getDouble(key);
}

// Unlike the algorithm parameters, these error texts name the enumeration's namespace.
template <class Enum>
void readEnumeration(ParameterMap &map, const std::string &key, Enum &field,
                     const char *errorPrefix) {
  const std::string text = util::toUpper(map.getString(key));
  if (!enumerationFromText(text, field)) throw std::invalid_argument(errorPrefix + text);
}
void readValue(ParameterMap &map, const std::string &key,
               odometry::OpticalFlowVisualization &field) {
  readEnumeration(map, key, field, "Unknown parameter odometry::OpticalFlowVisualization::");
}
void readValue(ParameterMap &map, const std::string &key,
               odometry::StereoEpipolarVisualization &field) {
  readEnumeration(map, key, field, "Unknown parameter odometry::StereoEpipolarVisualization::");
}

template <class T>
void readOption(ParameterMap &map, const char *name, const std::string &shortName, T &field) {
  if (map.has(name)) readValue(map, name, field);
  if (!shortName.empty() && map.has(shortName)) readValue(map, shortName, field);
}

}  // namespace

void CommandLineParameters::readFrom(ParameterMap &map) {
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
  if (map.has("h") || map.has("help")) {
    printCommandLineHelp(std::cout);
    std::exit(0);
  }
  map.checkUnusedKeys();
}
