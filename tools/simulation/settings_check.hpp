#ifndef QUILVANE_TOOLS_SIMULATION_SETTINGS_CHECK_HPP
#define QUILVANE_TOOLS_SIMULATION_SETTINGS_CHECK_HPP

// Checks of the generators' settings, each throwing std::invalid_argument with a message that
// names the setting and its value ("trajectory speed must be a non-negative number, got -1").
namespace simulation {

void requireFinite(const char *key, double value);
void requireNonNegative(const char *key, double value);
void requirePositive(const char *key, double value);
// An integer within [minimum, maximum].
void requireRange(const char *key, int value, int minimum, int maximum);

}  // namespace simulation

#endif
