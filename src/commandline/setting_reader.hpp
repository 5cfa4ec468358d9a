#ifndef QUILVANE_COMMANDLINE_SETTING_READER_HPP
#define QUILVANE_COMMANDLINE_SETTING_READER_HPP

#include <string>
#include <vector>

#include "commandline/parameters.hpp"

class ParameterMap;

// Reads one setting of a record with the map's getter for the field's type, which
// marks the key as read. Getter errors pass out unchanged.
void readSetting(ParameterMap &map, const std::string &key, bool &field);
void readSetting(ParameterMap &map, const std::string &key, int &field);
void readSetting(ParameterMap &map, const std::string &key, unsigned &field);
void readSetting(ParameterMap &map, const std::string &key, float &field);
void readSetting(ParameterMap &map, const std::string &key, double &field);
void readSetting(ParameterMap &map, const std::string &key, std::string &field);
void readSetting(ParameterMap &map, const std::string &key, std::vector<int> &field);
void readSetting(ParameterMap &map, const std::string &key, std::vector<double> &field);

// The enumerator names in value order: the texts a configuration gives.
const std::vector<const char *> &enumeratorNames(TrackScoring);
const std::vector<const char *> &enumeratorNames(TrackSampling);
const std::vector<const char *> &enumeratorNames(odometry::OpticalFlowVisualization);
const std::vector<const char *> &enumeratorNames(odometry::StereoEpipolarVisualization);

// An enumeration setting: its text is upper-cased and compared with the enumerator
// names in value order. No match throws std::invalid_argument with errorPrefix and the
// upper-case text, followed by the key and the names it takes, and the field keeps its value.
// Each record names its own prefix.
void readEnumeration(ParameterMap &map, const std::string &key, TrackScoring &field,
                     const char *errorPrefix);
void readEnumeration(ParameterMap &map, const std::string &key, TrackSampling &field,
                     const char *errorPrefix);
void readEnumeration(ParameterMap &map, const std::string &key,
                     odometry::OpticalFlowVisualization &field, const char *errorPrefix);
void readEnumeration(ParameterMap &map, const std::string &key,
                     odometry::StereoEpipolarVisualization &field, const char *errorPrefix);

#endif
