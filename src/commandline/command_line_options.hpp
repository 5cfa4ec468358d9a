#ifndef QUILVANE_COMMANDLINE_COMMAND_LINE_OPTIONS_HPP
#define QUILVANE_COMMANDLINE_COMMAND_LINE_OPTIONS_HPP

#include <iosfwd>
#include <string>
#include <vector>

// One row of the help listing.
struct CommandLineOption {
  std::string name;          // long key
  std::string shortName;     // empty when the setting has none
  std::string defaultValue;  // the default as the listing prints it
  std::string help;
};

// The settings of CommandLineParameters in declared order.
extern const std::vector<CommandLineOption> commandLineOptions;

// "Supported arguments", one row per option with its key right-aligned in 25
// characters, then the closing lines that point to the algorithm parameters.
void printCommandLineHelp(std::ostream &out);

#endif
