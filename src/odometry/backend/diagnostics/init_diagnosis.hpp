#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INIT_DIAGNOSIS_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_INIT_DIAGNOSIS_HPP

#include <memory>
#include <string>

#include <Eigen/Core>

#include "tracker/types/stereo_match_counts.hpp"
#include "util/logging.hpp"

struct Parameters;

namespace odometry {

class ImuStationarityDetector;
class VisualUpdateOutcomes;

// Says once, DELAY_SECONDS of data after the first frame, what holds an odometry that has never
// left INIT there while frames came, from what its stages counted: frames without tracks, stereo
// matches lost, the outcomes of the visual updates, and whether the rig stood still at the start
// (the filter takes its tilt from the first reading, as if the rig were at rest). The start is the
// IMU's first second, also where the session's start dropped it: a rig often rests only before its
// camera starts. Spans back-end
// re-creations; says nothing once the odometry has left INIT, nor without visual updates (which
// alone lead out of INIT). Keeps the address of the record, which must outlive it.
//
// It speaks only once the odometry has had its chance: frames whose visual section the still-IMU
// detector skipped (imuStationaryEnabled holds INIT at rest, as designed) take no part. The delay
// is the data time less the intervals that end at such a frame, so that a rig at rest does not
// bring it closer; MIN_FRAMES and the counts are of the other frames. The diagnosis says how many
// frames were skipped.
class InitDiagnosis {
 public:
  static constexpr double DELAY_SECONDS = 10.0;
  // Frames whose visual section ran (the first one included) that must have come within
  // DELAY_SECONDS: with fewer, too few for the tracking status to leave INIT, it says nothing.
  static constexpr int MIN_FRAMES = 20;
  // From the first IMU sample on, the time in which the rig must have been seen at rest.
  static constexpr double START_SECONDS = 1.0;

  explicit InitDiagnosis(const Parameters &parameters);
  ~InitDiagnosis();

  // The IMU's lead that the session's start dropped, in time order, before the filter's first
  // sample; only the start's judgement takes it.
  void addLeadSample(double t, const Eigen::Vector3d &acceleration);
  // Every IMU sample the filter takes.
  void addImuSample(double t, const Eigen::Vector3d &acceleration);
  // Every processed frame, after its visual section: its time, whether that ran, whether the
  // status is INIT, the features the trackers reported, its stereo matches, the session's
  // outcome counts, and whether a mistake of the rig's setup has been named (which holds INIT).
  void addFrame(double t, bool visualSectionRan, bool init, int trackedFeatures,
                const tracker::StereoMatchCounts &stereoMatches,
                const VisualUpdateOutcomes &outcomes, bool setupWrong);

 private:
  std::string describe(double t, const VisualUpdateOutcomes &outcomes, bool setupWrong) const;
  void watchStart(double t, const Eigen::Vector3d &acceleration, bool lead);

  const Parameters &parameters;
  // Until the odometry leaves INIT or the diagnosis is due.
  bool watching;
  util::OnceWarning diagnosis;
  double firstFrameTime = 0.0;
  double previousFrameTime = 0.0;
  // Frames whose visual section was skipped, and the intervals that end at them.
  int skippedFrames = 0;
  double skippedSeconds = 0.0;
  int frames = 0;
  int framesWithoutTracks = 0;
  long imuSamples = 0;
  tracker::StereoMatchCounts stereoMatches;

  // The start: the engine's own stationarity test on the first START_SECONDS of samples.
  std::unique_ptr<ImuStationarityDetector> startStillness;
  double startTime = 0.0;
  int startSamples = 0;
  bool stillAtStart = false;
  // Whether the test saw the rig still only in the lead that the session's start dropped.
  bool stillOnlyInLead = false;
  // Whether the start period held enough samples to fill the test's window.
  bool startJudged = false;
};

}  // namespace odometry

#endif
