#include "dai-plugin/plugin_errors.hpp"

#include <cstdio>

namespace quilvane {
namespace daiPlugin {

std::runtime_error pluginError(const std::string &message) {
  return std::runtime_error("Quilvane SDK:  error: " + message);
}

void pluginWarn(const std::string &message) {
  // One write, so that the text is not interleaved with other threads' lines.
  std::fprintf(stderr, "Quilvane SDK: WARN: %s\n", message.c_str());
}

}  // namespace daiPlugin
}  // namespace quilvane
