#ifndef QUILVANE_COMMANDLINE_COMMAND_LINE_PARAMETERS_HPP
#define QUILVANE_COMMANDLINE_COMMAND_LINE_PARAMETERS_HPP

#include <string>

#include "commandline/parameters.hpp"

class ParameterMap;

// Settings of the developer tools around the engine (paths, debug displays,
// map viewer, SLAM visualisations). No engine component reads them. The fields
// come from the single list codegen/command_line_definitions.hpp; each bears the
// name of its long key.
#define QUILVANE_COMMAND_LINE_OPTION(block, type, name, shortName, defaultValue, defaultText, \
                                     help)                                                    \
  QUILVANE_COMMAND_LINE_FIELD_##block(type, name, defaultValue)
#define QUILVANE_COMMAND_LINE_FIELD_general(type, name, defaultValue)
#define QUILVANE_COMMAND_LINE_FIELD_mapViewer(type, name, defaultValue)
#define QUILVANE_COMMAND_LINE_FIELD_slamVisualization(type, name, defaultValue)

struct MapViewerParameters {
#undef QUILVANE_COMMAND_LINE_FIELD_mapViewer
#define QUILVANE_COMMAND_LINE_FIELD_mapViewer(type, name, defaultValue) type name = defaultValue;
#include "codegen/command_line_definitions.hpp"
#undef QUILVANE_COMMAND_LINE_FIELD_mapViewer
#define QUILVANE_COMMAND_LINE_FIELD_mapViewer(type, name, defaultValue)
};

struct SlamVisualizationParameters {
#undef QUILVANE_COMMAND_LINE_FIELD_slamVisualization
#define QUILVANE_COMMAND_LINE_FIELD_slamVisualization(type, name, defaultValue) \
  type name = defaultValue;
#include "codegen/command_line_definitions.hpp"
#undef QUILVANE_COMMAND_LINE_FIELD_slamVisualization
#define QUILVANE_COMMAND_LINE_FIELD_slamVisualization(type, name, defaultValue)
};

struct CommandLineParameters {
#undef QUILVANE_COMMAND_LINE_FIELD_general
#define QUILVANE_COMMAND_LINE_FIELD_general(type, name, defaultValue) type name = defaultValue;
#include "codegen/command_line_definitions.hpp"

  MapViewerParameters mapViewer;
  SlamVisualizationParameters slamVisualization;

  // Overwrites each field whose long or short key the map holds; when both are
  // given the short key's value stays. Throws on the first bad value.
  void readFrom(ParameterMap &map);
};

#undef QUILVANE_COMMAND_LINE_OPTION
#undef QUILVANE_COMMAND_LINE_FIELD_general
#undef QUILVANE_COMMAND_LINE_FIELD_mapViewer
#undef QUILVANE_COMMAND_LINE_FIELD_slamVisualization

// The two records that one argument list fills.
struct ParameterSet {
  Parameters parameters;
  CommandLineParameters commandLine;

  // Reads argv[1..argc-1] ("-key=value") into both records. With the key "h" or
  // "help" (any value) it prints the help listing to standard output and ends the
  // process with status 0; otherwise keys neither record read throw
  // std::runtime_error "unused key(s): ...". Reading errors come first.
  void parseArguments(int argc, const char *const *argv);

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

#endif
