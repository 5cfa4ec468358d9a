/*
 * Counts what happens to IMU samples and frames while the odometry is still in INIT, and turns the
 * counts into one warning when enough data time has passed. Samples also feed a stationarity test
 * over the first second, whose result is kept for the text. Frames drive the decision: each one
 * updates the counters, then either ends the watch or lets it go on. Once the watch has ended,
 * later samples and frames return at once, so the counts stay frozen.
 */
#include "odometry/backend/diagnostics/init_diagnosis.hpp"

#include <cstdio>

#include "commandline/parameters.hpp"
#include "odometry/backend/diagnostics/visual_update_outcomes.hpp"
#include "odometry/filter/imu_stationarity_detector.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

// The stationarity test fits a line through the differences of its window: it needs three.
constexpr double SMALLEST_USABLE_WINDOW = 3.0;

}  // namespace

InitDiagnosis::InitDiagnosis(const Parameters &parameters)
    : parameters(parameters),
      watching(parameters.odometry.visualUpdateEnabled),
      startStillness(std::make_unique<ImuStationarityDetector>(parameters)) {}

// Defined here because the header only declares ImuStationarityDetector, and destroying the
// unique_ptr needs the complete type.
InitDiagnosis::~InitDiagnosis() = default;

void InitDiagnosis::addLeadSample(double t, const Eigen::Vector3d &acceleration) {
  if (watching && startStillness) watchStart(t, acceleration, true);
}

void InitDiagnosis::addImuSample(double t, const Eigen::Vector3d &acceleration) {
  if (!watching) return;
  ++imuSamples;
  if (startStillness) watchStart(t, acceleration, false);
}

void InitDiagnosis::watchStart(double t, const Eigen::Vector3d &acceleration, bool lead) {
  // The clock starts at the first sample of either kind, so a lead longer than START_SECONDS uses
  // up the whole start before the filter's samples come.
  if (startSamples == 0) startTime = t;
  if (t - startTime > START_SECONDS) {
    const double window = parameters.odometry.imuStationaryBufferSize;
    // The count must exceed the window: a setting of 10 needs at least 11 samples. Until a sample
    // later than START_SECONDS arrives, the start stays unjudged.
    startJudged = window >= SMALLEST_USABLE_WINDOW && startSamples > window;
    // The empty pointer marks the start as over; both callers test it before they call here.
    startStillness.reset();
    return;
  }
  ++startSamples;
  startStillness->addSample(acceleration);
  if (!startStillness->isStationary()) return;
  // The lead's samples come before the filter's, so rest found in the filter's samples clears
  // the flag for good.
  stillOnlyInLead = lead;
  stillAtStart = true;
}

void InitDiagnosis::addFrame(double t, bool visualSectionRan, bool init, int trackedFeatures,
                             const tracker::StereoMatchCounts &frameMatches,
                             const VisualUpdateOutcomes &outcomes, bool setupWrong) {
  if (!watching) return;
  if (!init) {
    watching = false;
    return;
  }
  // Both counters are zero only at the first frame, whose interval thus becomes zero.
  if (frames + skippedFrames == 0) firstFrameTime = previousFrameTime = t;
  const double interval = t - previousFrameTime;
  previousFrameTime = t;
  if (!visualSectionRan) {
    ++skippedFrames;
    skippedSeconds += interval;
    return;
  }
  ++frames;
  if (trackedFeatures == 0) ++framesWithoutTracks;
  stereoMatches += frameMatches;
  // With the first frame at 5 s and 3 s skipped, a frame at 17.9 s gives 9.9 s and waits; one at
  // 18 s is due, and the text then says 13.0 s, skipped time included.
  if (t - firstFrameTime - skippedSeconds < DELAY_SECONDS) return;
  if (frames >= MIN_FRAMES) diagnosis.warn("%s", describe(t, outcomes, setupWrong).c_str());
  watching = false;
}

std::string InitDiagnosis::describe(double t, const VisualUpdateOutcomes &outcomes,
                                    bool setupWrong) const {
  // Reused for each part, so every part is appended to the text before the next one overwrites it;
  // snprintf cuts off what does not fit.
  char line[512];
  std::snprintf(line, sizeof(line),
                "still INIT %.1f s after the first frame (%d frames and %ld IMU samples "
                "processed); what the odometry counted:\n  frames without tracks: %d of %d",
                t - firstFrameTime, frames, imuSamples, framesWithoutTracks, frames);
  std::string text = line;
  const tracker::StereoMatchCounts &m = stereoMatches;
  if (m.tried > 0) {
    std::snprintf(line, sizeof(line),
                  "\n  stereo matches lost: %d of %d (flow into camera 1: %d; epipolar check: %d, "
                  "of which %d fit the pair given the other way round)",
                  m.flowFailed + m.epipolarFailed, m.tried, m.flowFailed, m.epipolarFailed,
                  m.fitSwappedFrames);
    text += line;
  }
  if (skippedFrames > 0) {
    std::snprintf(line, sizeof(line),
                  "\n  frames held still by imuStationaryEnabled (no visual update): %d",
                  skippedFrames);
    text += line;
  }
  std::snprintf(line, sizeof(line), "\n  visual-update tracks: %lld (%s)",
                static_cast<long long>(outcomes.totalTracks()), outcomes.describeTotals().c_str());
  text += line;
  if (setupWrong) {
    text += "\n  setup: a mistake of the rig's setup is named above, and no estimate from it is "
            "reported TRACKING";
  }
  if (startJudged) {
    text += !stillAtStart ? "\n  start: the IMU did not show the rig at rest in its first second, "
                            "and the filter takes its tilt from the first reading as if it were"
            : stillOnlyInLead ? "\n  start: the IMU showed the rig at rest, before the first frame "
                                "(in the IMU samples that the session's start dropped)"
                              : "\n  start: the IMU showed the rig at rest";
  }
  return text;
}

}  // namespace odometry
