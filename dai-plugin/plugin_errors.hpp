#ifndef QUILVANE_DAI_PLUGIN_PLUGIN_ERRORS_HPP
#define QUILVANE_DAI_PLUGIN_PLUGIN_ERRORS_HPP

#include <stdexcept>
#include <string>

namespace quilvane {
namespace daiPlugin {

// The plug-in's errors reach Python as RuntimeError: "Quilvane SDK:  error: <message>".
std::runtime_error pluginError(const std::string &message);

// The message of an error, without the prefix when it is a plug-in error.
std::string errorMessage(const std::exception &error);

// "Quilvane SDK: WARN: <message>\n" on standard error.
void pluginWarn(const std::string &message);

}  // namespace daiPlugin
}  // namespace quilvane

#endif
