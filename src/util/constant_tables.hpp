#ifndef QUILVANE_UTIL_CONSTANT_TABLES_HPP
#define QUILVANE_UTIL_CONSTANT_TABLES_HPP

#include <array>

namespace util {

// 0.95 quantiles of the chi-square distribution for 0 to 200 degrees of
// freedom (entry 0 is 0): the filter's outlier gate. Index it only up to 200;
// chiSquare95() serves any number of degrees of freedom.
extern const std::array<double, 201> chiSquare95Table;

// The 0.95 chi-square quantile: the table up to 200 degrees of freedom,
// computed beyond it; 0 for degreesOfFreedom <= 0.
double chiSquare95(int degreesOfFreedom);

// Names of the filter's core state blocks in state order. The codes also end
// the names of the noise settings (noiseInitialBGA, noiseProcessBAA, ...).
constexpr std::array<const char *, 7> stateBlockNames = {"POS", "VEL", "ORI", "BGA",
                                                         "BAA", "BAT", "SFT"};

// Colours of the debug views as (b, g, r, a) scalars in OpenCV's channel order;
// the i-th of at most 20 drawn items takes entry i.
constexpr std::array<std::array<double, 4>, 20> debugPalette = {{
    {255, 255, 255, 0}, {0, 0, 0, 0},       {255, 0, 0, 0},     {0, 255, 0, 0},
    {0, 0, 255, 0},     {255, 255, 0, 0},   {255, 0, 255, 0},   {0, 255, 255, 0},
    {128, 0, 0, 0},     {0, 128, 0, 0},     {0, 0, 128, 0},     {128, 255, 0, 0},
    {128, 0, 255, 0},   {255, 128, 0, 0},   {0, 128, 255, 0},   {255, 0, 128, 0},
    {0, 255, 128, 0},   {128, 255, 255, 0}, {255, 128, 255, 0}, {255, 255, 128, 0},
}};

// Colours of track segments by track state, and the captions of the track statistics view.
constexpr std::array<std::array<double, 4>, 7> trackStatusColors = {{
    {0, 255, 0, 255},
    {0, 0, 0, 255},
    {100, 0, 100, 255},
    {255, 0, 255, 255},
    {255, 0, 0, 255},
    {0, 0, 150, 255},
    {255, 255, 255, 255},
}};
constexpr std::array<const char *, 4> trackStatusLabels = {"recent origin", "recent lost",
                                                           "all origin", "all lost"};

}  // namespace util

#endif
