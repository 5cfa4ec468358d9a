#ifndef QUILVANE_COMMANDLINE_PARAMETER_RANGES_HPP
#define QUILVANE_COMMANDLINE_PARAMETER_RANGES_HPP

struct Parameters;

// Refuses a setting outside the bounds the field list gives it (settings whose size the engine
// allocates): std::invalid_argument "parameter <key> must be within [lowest, highest], got
// <value>" for the first one, in the order of the field list.
void checkParameterRanges(const Parameters &parameters);

#endif
