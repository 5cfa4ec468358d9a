#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INIT_RUNAWAY_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INIT_RUNAWAY_CHECK_HPP

#include <limits>

#include "util/logging.hpp"

struct Parameters;

namespace odometry {

// Warns once when the estimate of an odometry that has not left INIT since the session started
// runs away there. The status stays INIT without a word, while the hidden estimate's speed grows
// without bound (a mono rig started in motion with gravity 10 % off reached 210 m/s in 27 s). The
// sign is the filter's own and free of scale: its velocity uncertainty, which its first visual
// updates bring within the level beyond which the status monitor loses a TRACKING estimate at once
// (twice its limit), rises beyond it again and stays there. The filter starts
// with a large uncertainty (noiseInitialVel): only a rise after it came down counts. Without
// resetUntilInitSucceeds nothing restarts such an odometry; with it, each restart learns the
// velocity anew and the check stays silent. Processing thread only.
class InitRunawayCheck {
 public:
  // Beyond the level for this long.
  static constexpr double SUSTAINED_SECONDS = 1.0;

  // Keeps the address of the record, which must outlive it; reads resetUntilInitSucceeds at every
  // frame.
  explicit InitRunawayCheck(const Parameters &parameters) : parameters(parameters) {}

  // A filter starts (also a re-created one): its velocity is learnt anew.
  void filterStarted();
  // A frame whose visual update ran: its time, whether the status is INIT, the filter's velocity
  // uncertainty (m/s, the square root of the trace of its covariance), the level beyond which the
  // status monitor loses an estimate at once, and the estimated speed.
  void addFrame(double t, bool init, double velocityDeviation, double lostDeviation, double speed);

 private:
  static constexpr double NOT_ABOVE = std::numeric_limits<double>::quiet_NaN();

  const Parameters &parameters;
  bool leftInit = false;
  // Whether the filter's velocity uncertainty has come within the level, and since when it has
  // been beyond it again.
  bool velocityLearnt = false;
  double aboveSince = NOT_ABOVE;
  util::OnceWarning warning;
};

}  // namespace odometry

#endif
