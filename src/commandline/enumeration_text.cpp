/*
 * Turns the upper-case text of an enumeration setting into its value by looking it up in a table
 * of names. The type of the variable to fill picks the overload, which hands its own table to one
 * shared search.
 */
#include "commandline/enumeration_text.hpp"

#include <array>

namespace {

// Names in value order.
template <class Enum, std::size_t N>
bool fromNames(const std::string &upperText, const std::array<const char *, N> &names,
               Enum &value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (upperText == names[i]) {
      // The index becomes the value, so a table must follow the enumerators from 0 without gaps:
      // "STATS" sits at index 2, which is TrackScoring::STATS.
      value = static_cast<Enum>(i);
      return true;
    }
  }
  // The comparison is exact, so "stats" ends here too; callers must convert to upper case first.
  return false;
}

}  // namespace

bool enumerationFromText(const std::string &upperText, TrackScoring &value) {
  return fromNames(upperText, std::array<const char *, 3>{"NONE", "LENGTH", "STATS"}, value);
}

bool enumerationFromText(const std::string &upperText, TrackSampling &value) {
  return fromNames(upperText, std::array<const char *, 3>{"GAP", "ALL", "RANDOM"}, value);
}

bool enumerationFromText(const std::string &upperText, odometry::OpticalFlowVisualization &value) {
  return fromNames(upperText, std::array<const char *, 4>{"NONE", "PREDICT", "COMPARE", "FAILURES"},
                   value);
}

bool enumerationFromText(const std::string &upperText,
                         odometry::StereoEpipolarVisualization &value) {
  return fromNames(upperText, std::array<const char *, 4>{"NONE", "TRACKED", "DETECTED", "FAILED"},
                   value);
}
