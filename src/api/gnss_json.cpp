/*
 * Turns the text of one GNSS line into fixes, looking the keys up in table order whatever their
 * order in the text. Parsing signals bad text through a discarded value, which becomes the same
 * std::invalid_argument that a bad field gives. An error in a later key also loses the fixes
 * already collected, because they leave only through the return value.
 */
#include "api/gnss_json.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "api/internal/conversions.hpp"

namespace api {
namespace {

using json = nlohmann::json;

double number(const json &object, const char *key, const std::string &where) {
  const auto member = object.find(key);
  // A null or a quoted number such as "12" fails is_number, so it is refused rather than
  // converted.
  if (member == object.end() || !member->is_number()) {
    throw std::invalid_argument("Invalid GNSS JSON: " + where + " needs a number \"" + key + "\"");
  }
  return member->get<double>();
}

}  // namespace

std::vector<GnssFix> parseGnssJson(const std::string &text) {
  const json line = json::parse(text, nullptr, false);
  if (line.is_discarded()) throw std::invalid_argument("Invalid GNSS JSON: " + text);
  std::vector<GnssFix> fixes;
  if (!line.is_object() || !line.contains("time")) return fixes;
  const double time = number(line, "time", "the line");
  for (const char *key : GNSS_FIX_KEYS) {
    const auto member = line.find(key);
    if (member == line.end()) continue;
    const std::string where = std::string("\"") + key + "\"";
    if (!member->is_object()) {
      throw std::invalid_argument("Invalid GNSS JSON: " + where + " must be an object");
    }
    GnssFix fix;
    fix.key = key;
    fix.time = time;
    fix.coordinates = {number(*member, "latitude", where), number(*member, "longitude", where),
                       number(*member, "altitude", where)};
    const double accuracy = number(*member, "accuracy", where);
    // An explicit null counts as contained, so it throws instead of falling back to accuracy.
    const double verticalAccuracy = member->contains("verticalAccuracy")
                                        ? number(*member, "verticalAccuracy", where)
                                        : accuracy;
    fix.covariance = gnssCovariance(accuracy, verticalAccuracy);
    fixes.push_back(fix);
  }
  return fixes;
}

}  // namespace api
