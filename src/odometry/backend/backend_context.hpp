#ifndef QUILVANE_ODOMETRY_BACKEND_BACKEND_CONTEXT_HPP
#define QUILVANE_ODOMETRY_BACKEND_BACKEND_CONTEXT_HPP

#include <random>
#include <vector>

#include "odometry/backend/backend_output.hpp"
#include "odometry/backend/init_diagnosis.hpp"
#include "odometry/backend/rotation_consistency.hpp"
#include "odometry/backend/swapped_cameras_check.hpp"
#include "odometry/backend/visual_update_outcomes.hpp"
#include "util/allocator.hpp"
#include "util/logging.hpp"

struct Parameters;

namespace odometry {

struct DebugAPI;
class ImuUnitChecks;

// What outlives a back end when the driver re-creates it: the one random generator of the
// session (so that runs repeat for a given rngSeed however often the back end is re-created),
// the visual-update statistics, the debug hook, the IMU unit checks, the point-cloud pool and
// the checks of the rig's setup (rotation, stereo pair's order, INIT diagnosis) with the warnings
// given once per engine. Owned by exactly one back end at a time.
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

  // Not owned; null until connected.
  ImuUnitChecks *imuUnitChecks = nullptr;
  // Once per engine, not once per back end: GNSS fixes above maxGnssUncertainty.
  util::OnceWarning uncertainGnssFixes;
  // Its evidence gathers over back ends, and it warns once per engine.
  RotationConsistency rotationConsistency;
  // Warns once per engine; its frames in a row run on across back ends.
  SwappedCamerasCheck swappedCameras;
  InitDiagnosis initDiagnosis;
};

}  // namespace odometry

#endif
