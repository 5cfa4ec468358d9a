#ifndef QUILVANE_API_GNSS_JSON_HPP
#define QUILVANE_API_GNSS_JSON_HPP

#include <string>
#include <vector>

#include "quilvane/types.hpp"

namespace api {

// The GNSS line keys that carry a fix, in the order their fixes are taken.
constexpr const char *GNSS_FIX_KEYS[] = {"gps", "rtkgps"};

struct GnssFix {
  // The line key the fix came from, one of GNSS_FIX_KEYS.
  const char *key = nullptr;
  double time = 0.0;
  quilvane::WgsCoordinates coordinates;
  // East-north-up position covariance, m^2.
  quilvane::Matrix3d covariance{};
};

// The fixes of one GNSS line {"time": t, "gps" and/or "rtkgps": {"latitude", "longitude",
// "altitude", "accuracy" and optionally "verticalAccuracy"}}, in the order of GNSS_FIX_KEYS. The
// covariance is diag(a^2, a^2, v^2) of the accuracy a and the vertical accuracy v (a when not
// given). A line that is not an object with "time" carries no fix. std::invalid_argument for
// text that is not JSON, a non-numeric "time", and a fix member that is not an object of the
// numeric fields.
std::vector<GnssFix> parseGnssJson(const std::string &json);

}  // namespace api

#endif
