#include "commandline/setting_reader.hpp"

#include <array>
#include <stdexcept>

#include "commandline/parameter_map.hpp"
#include "util/helpers.hpp"

namespace {

// Names in value order.
template <class Enum, std::size_t N>
void readNamedValue(ParameterMap &map, const std::string &key,
                    const std::array<const char *, N> &names, Enum &field,
                    const char *errorPrefix) {
  const std::string upperText = util::toUpper(map.getString(key));
  for (std::size_t i = 0; i < N; ++i) {
    if (upperText == names[i]) {
      field = static_cast<Enum>(i);
      return;
    }
  }
  throw std::invalid_argument(errorPrefix + upperText);
}

}  // namespace

void readSetting(ParameterMap &map, const std::string &key, bool &field) {
  field = map.getBool(key);
}
void readSetting(ParameterMap &map, const std::string &key, int &field) {
  field = map.getInt(key);
}
void readSetting(ParameterMap &map, const std::string &key, unsigned &field) {
  field = map.getUnsigned(key);
}
void readSetting(ParameterMap &map, const std::string &key, float &field) {
  field = map.getFloat(key);
}
void readSetting(ParameterMap &map, const std::string &key, double &field) {
  field = map.getDouble(key);
}
void readSetting(ParameterMap &map, const std::string &key, std::string &field) {
  field = map.getString(key);
}
void readSetting(ParameterMap &map, const std::string &key, std::vector<int> &field) {
  field = map.getIntVector(key);
}
void readSetting(ParameterMap &map, const std::string &key, std::vector<double> &field) {
  field = map.getDoubleVector(key);
}

void readEnumeration(ParameterMap &map, const std::string &key, TrackScoring &field,
                     const char *errorPrefix) {
  readNamedValue(map, key, std::array<const char *, 3>{"NONE", "LENGTH", "STATS"}, field,
                 errorPrefix);
}

void readEnumeration(ParameterMap &map, const std::string &key, TrackSampling &field,
                     const char *errorPrefix) {
  readNamedValue(map, key, std::array<const char *, 3>{"GAP", "ALL", "RANDOM"}, field, errorPrefix);
}

void readEnumeration(ParameterMap &map, const std::string &key,
                     odometry::OpticalFlowVisualization &field, const char *errorPrefix) {
  readNamedValue(map, key, std::array<const char *, 4>{"NONE", "PREDICT", "COMPARE", "FAILURES"},
                 field, errorPrefix);
}

void readEnumeration(ParameterMap &map, const std::string &key,
                     odometry::StereoEpipolarVisualization &field, const char *errorPrefix) {
  readNamedValue(map, key, std::array<const char *, 4>{"NONE", "TRACKED", "DETECTED", "FAILED"},
                 field, errorPrefix);
}
