// Writes the configuration reference (docs/configuration.md) from the single field list of the
// algorithm settings: key, type, default, unit and meaning of every setting, with the bounds of
// those that have them. The defaults are printed from a default-constructed record, so the page
// shows what the engine really starts from, in the form a YAML configuration gives it.
//
//   configuration_reference <output file>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <vector>

#include "commandline/parameters.hpp"
#include "commandline/setting_reader.hpp"
#include "util/helpers.hpp"

namespace {

// The shortest text that reads back as the same value; a lone integral setting keeps a ".0" so
// that it reads as what it is.
template <class Real>
std::string realText(Real value, bool markReal = true) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  if (result.ec != std::errc()) throw std::runtime_error("cannot print a default");
  std::string text(buffer, result.ptr);
  if (markReal && text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

std::string defaultText(bool value) { return value ? "true" : "false"; }
std::string defaultText(int value) { return std::to_string(value); }
std::string defaultText(unsigned value) { return std::to_string(value); }
std::string defaultText(float value) { return realText(value); }
std::string defaultText(double value) { return realText(value); }
std::string defaultText(const std::string &value) { return "\"" + value + "\""; }
std::string listElementText(int value) { return std::to_string(value); }
std::string listElementText(double value) { return realText(value, false); }
template <class Number>
std::string defaultText(const std::vector<Number> &values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += (i ? ", " : "") + listElementText(values[i]);
  }
  return text + "]";
}
template <class Enum, class = std::enable_if_t<std::is_enum_v<Enum>>>
std::string defaultText(Enum value) {
  return enumeratorNames(value).at(static_cast<std::size_t>(value));
}

std::string typeName(bool) { return "bool"; }
std::string typeName(int) { return "int"; }
std::string typeName(unsigned) { return "unsigned"; }
std::string typeName(float) { return "float"; }
std::string typeName(double) { return "double"; }
std::string typeName(const std::string &) { return "text"; }
std::string typeName(const std::vector<int> &) { return "list of int"; }
std::string typeName(const std::vector<double> &) { return "list of double"; }
template <class Enum, class = std::enable_if_t<std::is_enum_v<Enum>>>
std::string typeName(Enum value) {
  std::string names;
  for (const char *name : enumeratorNames(value)) {
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return "one of " + names;
}

// Squares are written as such; the field list keeps to ASCII.
std::string unitText(std::string unit) {
  for (std::size_t at; (at = unit.find("^2")) != std::string::npos;) unit.replace(at, 2, "²");
  return unit;
}

const char *const INTRODUCTION = R"(# Configuration reference

<!-- Generated from codegen/parameter_definitions.hpp by tools/docs/configuration_reference.cpp.
     Do not edit: `cmake --build build --target configuration_reference_page` rewrites it. -->

These are the engine's algorithm settings. A host gives the ones it changes when it builds the
engine, as YAML (`Vio::Builder::setConfigurationYAML`) or as a flat JSON object whose values
are all texts (`Vio::Builder::setConfigurationJSON`); give one or the other, not both:

    outputBeforeInit: true
    targetFps: 20

    {"outputBeforeInit": "true", "targetFps": "20"}

Keys are case-sensitive; enumeration values are read in any case. Lists are YAML sequences
(`[1, 0, 0]`) or, in JSON, texts of comma-separated values (`{"imuToCameraMatrix": "1,-1,-1"}`).
A key that is not listed here makes `build()` throw `std::runtime_error` ("unused key(s):" and
the keys); a value that does not read as its type throws as well ([running.md](running.md#errors)
lists what `build()` refuses). YAML values must read whole; a JSON text is read as far as it
gives a number (`20fps` reads as 20, and `1.5` for an integer as 1), and an empty text reads as
true for a switch. A setting that
is not given keeps the default shown, except the camera settings, which the calibration JSON
sets first ([calibration.md](calibration.md)); the configuration may still override them.

`build()` also reads the file `../data/cmd.json`, relative to the working directory, when it
exists. It may hold only settings of the project's developer tools (paths and debug displays,
listed in `codegen/command_line_definitions.hpp`), as a flat JSON object of texts; none of them
changes the engine. Any other key in it, an algorithm setting included, and text that is not
JSON make `build()` throw: a stray file of that name breaks every build from that working
directory.

Units: `px` are pixels of the images as given to the engine; `px at 720` are pixels of an image
whose shorter side is 720 pixels, scaled to the actual images by their shorter side / 720; no
unit is a plain number, a switch or a text.

Noise: the filter multiplies every noise it uses by `noiseScale` (100), variances by its
square: the `noiseInitial...` and `noiseProcess...` settings, the measurement noises (`visualR`,
the `...R` variances) and a GNSS fix's uncertainty alike. The estimates do not depend on
`noiseScale`; the covariances the outputs report (`positionCovariance`, m²) are those of the
multiplied noises. So a `noiseInitial...` or `noiseProcess...` setting is the standard deviation
in the unit shown divided by `noiseScale`. How to set the IMU noise from a datasheet:
[frames-and-units.md](frames-and-units.md#imu-noise).

The settings most hosts look at first: `outputBeforeInit`, `processingQueueSize`, `targetFps`,
`useStereo`, `noiseInitialVel`, `outputCameraPose` and `maxTracks`.

## Camera transforms in the settings

`imuToCameraMatrix` (camera 0) and `secondImuToCameraMatrix` (camera 1) take IMU coordinates into
camera coordinates, like the calibration's `"imuToCamera"`, which sets them. They list the
matrix column by column, unlike the calibration JSON, which writes rows: 16 values give the
whole 4x4 matrix, 9 its rotation (no translation), 3 the diagonal of the rotation; any other
count gives the identity, with a warning (for `secondImuToCameraMatrix`, none or one value make
camera 1 from camera 0, below). Camera 0 of `examples/calibration/stereo.json` both ways:

    calibration JSON:  "imuToCamera": [[0, -1, 0, 0.04], [0, 0, -1, 0], [1, 0, 0, -0.02], [0, 0, 0, 1]]
    configuration:     imuToCameraMatrix: [0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0.04, 0, -0.02, 1]

Unless `secondImuToCameraMatrix` has 16 values, `stereoCameraTranslation` is added to the
translation column of camera 1's transform. So a camera 1 without a transform of its own has
camera 0's rotation, and a point's camera-1 coordinates are its camera-0 coordinates plus
`stereoCameraTranslation`: the translation is minus camera 1's position in camera 0's
coordinates (`[-0.075, 0, 0]` for a camera 1 7.5 cm to the right of camera 0). Under `useStereo`
(the default) such a camera 1 made with the default `stereoCameraTranslation`, values nobody
gave, makes `build()` warn, since the pair never reaches TRACKING unless that is the rig's
baseline; when the calibration has no camera 1 the warning says that mono frames track as with
`useStereo: false` (they never use camera 1), that only stereo frames would meet the made-up
pair, and to set `useStereo: false` for one camera. A camera 1 with a transform of its own, or
a `stereoCameraTranslation` other than the default, builds without it.

`videoRotation` is one more key, read and not stored: "NONE", "CW90", "CW180" or "CW270"
(matched exactly), for frames turned by a multiple of 90 degrees against the rig's calibration:
the rig turns as a whole. The first two rows (the camera's x and y axes, translation included)
of camera 0's `imuToCameraMatrix` and of camera 1's own transform (`secondImuToCameraMatrix`,
with `stereoCameraTranslation` added when it has fewer than 16 values), as the calibration or the
same configuration gave them, are multiplied from the left by `[[0, 1], [-1, 0]]` (CW90),
`[[-1, 0], [0, -1]]` (CW180), `[[0, -1], [1, 0]]` (CW270) or the identity (NONE) and stored as 16
values; the third row stays. The x and y of `stereoCameraTranslation` turn alike, so that a camera
1 made from camera 0 keeps its place beside it. A list of another count than 3, 9 or 16 is
replaced by the identity first, with a warning. Cameras above 1 do not turn.

With CW90 the new x axis is the old +y and the new y axis the old -x: the camera rolled a quarter
turn clockwise as seen from behind it, whose frames show the scene turned a quarter turn
counter-clockwise. Frames that an image tool turned clockwise (OpenCV's `cv::rotate` with
`ROTATE_90_CLOCKWISE`) need CW270, frames turned counter-clockwise CW90. The intrinsics and the
image size do not turn: the calibration (or the camera settings) must give the focal lengths,
principal point, `"imageWidth"` and `"imageHeight"` of the frames as they reach the engine. For a
quarter turn the width and the height swap, the focal lengths swap, and the principal point
turns with the image. Camera 0 of `examples/calibration/stereo.json` with CW90, by rows:

    before:  [[0, -1, 0, 0.04], [0, 0, -1, 0], [1, 0, 0, -0.02], [0, 0, 0, 1]]
    after:   [[0, 0, -1, 0], [0, 1, 0, -0.04], [1, 0, 0, -0.02], [0, 0, 0, 1]]
)";

struct Block {
  const char *name;
  const char *title;
};

const Block BLOCKS[] = {
    {"odometry", "Odometry: filter, back end, sample synchronisation, tracking status, outputs"},
    {"tracker", "Feature tracker: cameras, detectors, RANSAC, optical flow, stereo"},
    {"slam", "SLAM (this build has none)"},
};

// The bounds of the settings that have them, as the meaning column ends them.
std::map<std::string, std::string> boundsByKey() {
  std::map<std::string, std::string> bounds;
#define QUILVANE_PARAMETER(block, type, key, ...)
#define QUILVANE_PARAMETER_RANGE(block, key, lowest, highest)                          \
  bounds[#key] = "; refused outside [" + util::formatNumber(lowest) + ", " + \
                 util::formatNumber(highest) + "]";
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
  return bounds;
}

void writeTable(std::ostream &out, const std::string &block) {
  const Parameters defaults;
  const std::map<std::string, std::string> bounds = boundsByKey();
  const auto boundsOf = [&](const char *key) {
    const auto found = bounds.find(key);
    return found == bounds.end() ? std::string() : found->second;
  };
  out << "| key | type | default | unit | meaning |\n|---|---|---|---|---|\n";
#define QUILVANE_PARAMETER(fieldBlock, type, key, unit, meaning, ...)                       \
  if (block == #fieldBlock) {                                                              \
    out << "| `" #key "` | " << typeName(defaults.fieldBlock.key) << " | `"                \
        << defaultText(defaults.fieldBlock.key) << "` | " << unitText(unit) << " | " << meaning \
        << boundsOf(#key) << " |\n";                                                       \
  }
#include "codegen/parameter_definitions.hpp"
#undef QUILVANE_PARAMETER
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: configuration_reference <output file>\n");
    return 2;
  }
  std::ostringstream page;
  page << INTRODUCTION;
  for (const Block &block : BLOCKS) {
    page << "\n## " << block.title << "\n\n";
    writeTable(page, block.name);
  }
  std::ofstream file(argv[1], std::ios::binary);
  file << page.str();
  if (!file.flush()) {
    std::fprintf(stderr, "configuration_reference: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
