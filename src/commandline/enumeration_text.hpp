#ifndef QUILVANE_COMMANDLINE_ENUMERATION_TEXT_HPP
#define QUILVANE_COMMANDLINE_ENUMERATION_TEXT_HPP

#include <string>

#include "commandline/parameters.hpp"

// The value of an enumeration setting from its text in upper case: each value's
// text is its enumerator name. False, and the value untouched, when no name matches.
bool enumerationFromText(const std::string &upperText, TrackScoring &value);
bool enumerationFromText(const std::string &upperText, TrackSampling &value);
bool enumerationFromText(const std::string &upperText, odometry::OpticalFlowVisualization &value);
bool enumerationFromText(const std::string &upperText,
                         odometry::StereoEpipolarVisualization &value);

#endif
