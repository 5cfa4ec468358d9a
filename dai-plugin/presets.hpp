#ifndef QUILVANE_DAI_PLUGIN_PRESETS_HPP
#define QUILVANE_DAI_PLUGIN_PRESETS_HPP

#include <string>

namespace quilvane {
namespace daiPlugin {

struct Configuration;

namespace internal {

// The engine's parameter presets for an OAK device in this configuration, as configuration
// YAML (one "key: value" line each).
std::string getYAMLConfiguration(const Configuration &configuration);

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane

#endif
