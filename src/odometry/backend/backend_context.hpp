#ifndef QUILVANE_ODOMETRY_BACKEND_BACKEND_CONTEXT_HPP
#define QUILVANE_ODOMETRY_BACKEND_BACKEND_CONTEXT_HPP

#include <memory>
#include <random>
#include <vector>

#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/diagnostics/session_diagnostics.hpp"
#include "odometry/backend/diagnostics/visual_update_outcomes.hpp"
#include "odometry/backend/imu_motion_since_rest.hpp"
#include "odometry/backend/imu_tilt_window.hpp"
#include "odometry/backend/stretch_record.hpp"
#include "odometry/backend/trusted_motion.hpp"
#include "util/allocator.hpp"
#include "util/logging.hpp"

struct Parameters;

namespace odometry {

struct DebugAPI;

// What outlives a back end when the driver re-creates it: the one random generator of the
// session (so that runs repeat for a given rngSeed however often the back end is re-created),
// the visual-update statistics, the debug hook, the point-cloud pool, the session's
// diagnostics, whose warnings are given once per engine, the last trusted state of the
// odometry and the IMU's motion since its rest. Owned by exactly one back end at a time.
struct BackendContext {
  // Keeps the address of the record, which must outlive every back end.
  explicit BackendContext(const Parameters &parameters);

  const Parameters *parameters;
  std::mt19937 rng;
  // Not owned; null until connected.
  DebugAPI *debugApi = nullptr;

  // The session's visual-update outcomes.
  VisualUpdateOutcomes outcomes;

  // The point lists of frame outputs.
  util::ObjectPool<std::vector<FeaturePoint>> pointCloudPool;

  // Once per engine, not once per back end: GNSS fixes above maxGnssUncertainty.
  util::OnceWarning uncertainGnssFixes;
  // IMU readings set aside as no motion of the rig.
  util::OnceWarning readingsSetAside;
  // The session's checks, whose evidence gathers over back ends.
  std::unique_ptr<SessionDiagnostics> diagnostics;
  // What a filter started again is checked against.
  TrustedMotion trustedMotion;
  // The rig's motion since the IMU last read still: what a filter started again in motion starts
  // from, and what one in INIT is checked against.
  ImuMotionSinceRest imuSinceRest;
  // Where the IMU puts up over the last second: what the tilt of a filter in INIT is checked
  // against.
  ImuTiltWindow imuTilt;
  // A mono camera's last second of tracks with the IMU's: the velocity in closed form that a mono
  // filter in INIT is checked against.
  StretchRecord stretch;
  // The filters the session has started: each after the first starts again.
  int filterStarts = 0;
};

}  // namespace odometry

#endif
