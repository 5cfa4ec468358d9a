/*
 * Lays text settings over the algorithm parameters. One pass over the field list reads the keys
 * that are present, and the type of each field picks the overload that converts its text.
 */
#include "commandline/parameters.hpp"

#include <istream>
#include <string>

#include "commandline/camera_settings.hpp"
#include "commandline/parameter_map.hpp"
#include "commandline/setting_reader.hpp"

namespace {

void readSetting(ParameterMap &map, const std::string &key, TrackScoring &field) {
  readEnumeration(map, key, field, "Unknown parameter TrackScoring::");
}
void readSetting(ParameterMap &map, const std::string &key, TrackSampling &field) {
  readEnumeration(map, key, field, "Unknown parameter TrackSampling::");
}
void readSetting(ParameterMap &map, const std::string &key,
                 odometry::OpticalFlowVisualization &field) {
  readEnumeration(map, key, field, "Unknown parameter OpticalFlowVisualization::");
}
void readSetting(ParameterMap &map, const std::string &key,
                 odometry::StereoEpipolarVisualization &field) {
  readEnumeration(map, key, field, "Unknown parameter StereoEpipolarVisualization::");
}

}  // namespace

void Parameters::readFrom(ParameterMap &map) {
// The map is asked for each field's key even when it is absent, which also records the key as a
// candidate for the spelling suggestions of checkUnusedKeys().
#define QUILVANE_PARAMETER(block, type, key, ...) \
  if (map.has(#key)) readSetting(map, #key, block.key);
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER

  // This follows the field pass because it changes odometry; a field read afterwards could
  // overwrite the turned transform.
  if (map.has("videoRotation")) {
    applyVideoRotation(map.getString("videoRotation"), odometry);
  }
}

void Parameters::readFromStream(std::istream &stream) {
  ParameterMap map;
  // Each group needs a key and a value: a key alone gives one piece and throws, while the command
  // line accepts it with an empty value.
  map.parseText(stream, ';', ' ');
  readFrom(map);
  map.checkUnusedKeys();
}
