/*
 * Builds the help table and prints it. The option list is expanded with a macro that turns each
 * option into a table row, so the help follows the list without a second copy to maintain.
 */
#include "commandline/command_line_options.hpp"

#include <iomanip>
#include <ostream>

const std::vector<CommandLineOption> commandLineOptions = {
#define QUILVANE_COMMAND_LINE_OPTION(block, type, name, shortName, defaultValue, defaultText, \
                                     help)                                                    \
  {#name, shortName, defaultText, help},
#include "codegen/command_line_definitions.hpp"
#undef QUILVANE_COMMAND_LINE_OPTION
};

void printCommandLineHelp(std::ostream &out) {
  out << "Supported arguments" << std::endl;
  for (const CommandLineOption &option : commandLineOptions) {
    const std::string key = "-" + (option.shortName.empty() ? option.name : option.shortName);
    // The width applies only to the next item written, so each row sets it again. A key longer
    // than 25 characters is not cut; it pushes its help text to the right.
    out << std::setw(25) << key << "   " << option.help << " [" << option.defaultValue << "]"
        << std::endl;
  }
  out << "\n"
      << " ... or any of the values in codegen/parameter_definitions\n"
      << " without the leading namespace, e.g., -maxSuccessfulVisualUpdates=10\n"
      << std::endl;
}
