/*
 * Fills the fields of parameter records from the texts of a ParameterMap, with one overload for
 * each kind of field. Plain types go straight to the map's getter, while enumerations fetch the
 * text and look it up in a table of names. A name's position in its table becomes the enumerator's
 * value, so the tables and the enum declarations have to change together.
 */
#include "commandline/setting_reader.hpp"

#include <stdexcept>

#include "commandline/parameter_map.hpp"
#include "util/helpers.hpp"

namespace {

// The field's type alone picks the name table, through the overloads of enumeratorNames; its old
// value plays no part. With a TrackSampling field the text "random" becomes "RANDOM", matches
// index 2 and is stored as the enumerator of value 2.
template <class Enum>
void readNamedValue(ParameterMap &map, const std::string &key, Enum &field,
                    const char *errorPrefix) {
  const std::string upperText = util::toUpper(map.getString(key));
  const std::vector<const char *> &names = enumeratorNames(field);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (upperText == names[i]) {
      field = static_cast<Enum>(i);
      return;
    }
  }
  // errorPrefix must not be null, since it is joined as a C string.
  throw std::invalid_argument(
      errorPrefix + upperText + ": " + key + " takes " +
      util::listChoices(std::vector<std::string>(names.begin(), names.end())) +
      ", in upper or lower case");
}

}  // namespace

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid.
const std::vector<const char *> &enumeratorNames(TrackScoring) {
  static const std::vector<const char *> names = {"NONE", "LENGTH", "STATS"};
  return names;
}
const std::vector<const char *> &enumeratorNames(TrackSampling) {
  static const std::vector<const char *> names = {"GAP", "ALL", "RANDOM"};
  return names;
}
const std::vector<const char *> &enumeratorNames(odometry::OpticalFlowVisualization) {
  static const std::vector<const char *> names = {"NONE", "PREDICT", "COMPARE", "FAILURES"};
  return names;
}
const std::vector<const char *> &enumeratorNames(odometry::StereoEpipolarVisualization) {
  static const std::vector<const char *> names = {"NONE", "TRACKED", "DETECTED", "FAILED"};
  return names;
}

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

// The template is local to this file, so a new enumeration needs its own name table and an
// overload like this one.
void readEnumeration(ParameterMap &map, const std::string &key, TrackScoring &field,
                     const char *errorPrefix) {
  readNamedValue(map, key, field, errorPrefix);
}

void readEnumeration(ParameterMap &map, const std::string &key, TrackSampling &field,
                     const char *errorPrefix) {
  readNamedValue(map, key, field, errorPrefix);
}

void readEnumeration(ParameterMap &map, const std::string &key,
                     odometry::OpticalFlowVisualization &field, const char *errorPrefix) {
  readNamedValue(map, key, field, errorPrefix);
}

void readEnumeration(ParameterMap &map, const std::string &key,
                     odometry::StereoEpipolarVisualization &field, const char *errorPrefix) {
  readNamedValue(map, key, field, errorPrefix);
}
