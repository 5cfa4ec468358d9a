// The parameter readers: group text, YAML, JSON or an argument list, chosen by the first byte,
// then reading both records from the map, the unused-key check, and the camera settings
// turned into calibration records and scaled as the engine does.
//
// Oracle: the readers raise only their documented errors (std::invalid_argument,
// std::runtime_error, which the YAML library's errors derive from, and the JSON library's
// errors); anything else, a crash or a sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commandline/camera_settings.hpp"
#include "commandline/command_line_parameters.hpp"
#include "commandline/parameter_map.hpp"
#include "commandline/parameters.hpp"
#include "fuzz_input.hpp"

namespace {

void fillMap(ParameterMap &map, std::uint8_t form, const std::string &text) {
  switch (form % 4) {
    case 0:
      map.parseString(text, ';', ' ');
      break;
    case 1: {
      std::istringstream stream(text);
      map.parseYaml(stream);
      break;
    }
    case 2: {
      std::istringstream stream(text);
      map.parseJson(stream);
      break;
    }
    default: {
      // One argument per line, after the program name.
      std::vector<std::string> arguments = {"program"};
      std::istringstream stream(text);
      for (std::string line; std::getline(stream, line);) arguments.push_back(line);
      std::vector<const char *> argv;
      for (const std::string &argument : arguments) argv.push_back(argument.c_str());
      map.parseCommandLine(int(argv.size()), argv.data());
      break;
    }
  }
}

void readEverything(std::uint8_t form, const std::string &text) {
  ParameterMap map;
  fillMap(map, form, text);
  // The help keys end the process by design; the listing itself is not input handling.
  if (map.has("h") || map.has("help")) return;
  ParameterSet set;
  set.parameters.readFrom(map);
  set.commandLine.readFrom(map);
  map.checkUnusedKeys();

  Parameters &parameters = set.parameters;
  parameters.finalizeCameraParameters();
  scaleIntrinsics(parameters.tracker, 0.5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char *>(bytes) + 1, size - 1);
  try {
    readEverything(bytes[0], text);
  } catch (const std::invalid_argument &) {
  } catch (const std::runtime_error &) {
  } catch (const nlohmann::json::exception &) {
  } catch (const std::exception &error) {
    std::fprintf(stderr, "undocumented exception: %s\n", error.what());
    fuzzinput::finding("a parameter reader raised an undocumented exception");
  }
  return 0;
}
