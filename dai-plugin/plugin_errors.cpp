#include "dai-plugin/plugin_errors.hpp"

#include <cstdio>

namespace quilvane {
namespace daiPlugin {
namespace {

const std::string ERROR_PREFIX = "Quilvane SDK:  error: ";

}  // namespace

std::runtime_error pluginError(const std::string &message) {
  return std::runtime_error(ERROR_PREFIX + message);
}

std::string errorMessage(const std::exception &error) {
  const std::string message = error.what();
  if (message.compare(0, ERROR_PREFIX.size(), ERROR_PREFIX) == 0) {
    return message.substr(ERROR_PREFIX.size());
  }
  return message;
}

void pluginWarn(const std::string &message) {
  // One write, so that the text is not interleaved with other threads' lines.
  std::fprintf(stderr, "Quilvane SDK: WARN: %s\n", message.c_str());
}

}  // namespace daiPlugin
}  // namespace quilvane
