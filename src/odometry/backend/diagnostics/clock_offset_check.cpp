#include "odometry/backend/diagnostics/clock_offset_check.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "odometry/backend/diagnostics/camera_turn.hpp"
#include "tracker/tracker.hpp"

namespace odometry {
namespace {

// An offset this close to the placed one counts as the placed one.
constexpr double AT_PLACED = 0.005;  // s
// A window's estimate shows an offset when it is resolved to this (one standard deviation),
// and, where it lies beyond the placed offset, when the placed offset leaves at least this
// many times its misfit: where the offset is most of what keeps the turns or tracks apart, not
// a trace in a misfit made of something else (the parallax of a translation that the fits take
// for turning, the noise of small turns, a bias).
constexpr double RESOLUTION = 0.005;  // s
constexpr double MISFIT_RATIO = 2.0;
// The evidence is gathered in spans; a window is the newest WINDOW_SPANS of them, and a new one
// ends with every span. The windows judged together follow each other: the newest, the one that
// ended as it started, and so on.
constexpr double SPAN_SECONDS = 0.5;
constexpr int WINDOW_SPANS = 3;
constexpr int JUDGED_WINDOWS = 4;
// How many of those windows must show an offset, and how far apart their offsets may lie to
// agree.
constexpr int AGREEING_WINDOWS = 3;
constexpr double AGREEMENT = 0.01;  // s
// The offset given is estimated from the evidence of this many newest spans together, where
// that shows one within AGREEMENT of the windows' mean: each window alone places it a few
// milliseconds apart.
constexpr int POOLED_SPANS = AGREEING_WINDOWS * WINDOW_SPANS;
// An offset of some tens of milliseconds, or a motion that tells it in some windows but not in
// others, shows decisively only over longer windows: windows of this many spans are judged too,
// those that end 1.5 s apart as the short ones are. Each shares half its evidence with the next,
// so all of the judged ones must show the offset and agree on it.
constexpr int LONG_WINDOW_SPANS = 2 * WINDOW_SPANS;
constexpr int AGREEING_LONG_WINDOWS = JUDGED_WINDOWS;
// Rolls alone (a camera without a pose fit) and weak tracks resolve an offset only over longer
// stretches: the windows are also judged over stretches of this many spans, back to back.
constexpr int STRETCH_SPANS = 10;
// The tracks of a mono camera are followed over frames until the rig has moved for this long
// or turned this far: the longer, the more an offset changes the gyroscope's turn over them,
// but the fewer tracks last. (The gyroscope's samples are kept for 1 s, which must hold the
// interval shifted either way.)
constexpr double LONGEST_CHAIN = 0.5;                       // s
constexpr double LARGEST_CHAIN_TURN = 10.0 * M_PI / 180.0;  // rad
// Tracks over which the rig turned less tell nothing of the offset, only the gyroscope's noise.
constexpr double SMALLEST_CHAIN_TURN = 1.0 * M_PI / 180.0;  // rad

// As printed to the millisecond, without a sign on zero.
double milliseconds(double seconds) {
  return std::round(seconds * 1000.0) / 1000.0 + 0.0;
}

}  // namespace

ClockOffsetCheck::ClockOffsetCheck(double configuredShift, const Eigen::Matrix3d &imuToCamera)
    : configuredShift(configuredShift), imuToCamera(imuToCamera) {}

void ClockOffsetCheck::addFrame(double frameTime, double shift,
                                const tracker::TrackerOutput &output) {
  filterShift = shift;
  if (!(output.dt > 0.0)) return;
  // Frame times as imuToCameraShiftSeconds alone places them, so that the filter's estimate may
  // move while the turns are summed.
  const double to = frameTime + shift;
  const double from = to - output.dt;
  if (output.poseRotation.inliers >= MIN_FIT_INLIERS) {
    estimator.addFrame(from, to, cameraTurn(output.poseRotation.previousToCurrent), true);
  } else if (output.rotation.inliers >= MIN_FIT_INLIERS) {
    estimator.addFrame(from, to, cameraTurn(output.rotation.previousToCurrent), false);
    if (output.rotationInliers.size() >= MIN_FIT_INLIERS) chainTracks(frameTime, shift, output);
  }
}

void ClockOffsetCheck::chainTracks(double frameTime, double shift,
                                   const tracker::TrackerOutput &output) {
  chain.add(frameTime - output.dt, frameTime, output.rotationInliers,
            output.rotation.previousToCurrent);
  chainTurn = chain.frames() == 1 ? 0.0 : chainTurn;
  chainTurn += cameraTurn(output.rotation.previousToCurrent).norm();
  if (chain.tracks().size() < MIN_FIT_INLIERS) {
    chain.restart();
  } else if (chain.to() - chain.from() >= LONGEST_CHAIN || chainTurn >= LARGEST_CHAIN_TURN) {
    if (chainTurn >= SMALLEST_CHAIN_TURN) {
      const cv::Matx33f rotationOnly = chain.fittedRotation();
      Eigen::Matrix3d start;
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) start(r, c) = rotationOnly(r, c);
      }
      estimator.addTracks(chain.from() + shift, chain.to() + shift, chain.tracks(), imuToCamera,
                          turnFit.fit(chain.tracks(), start));
    }
    chain.restart();
  }
}

void ClockOffsetCheck::update(const GyroscopeTurn &gyroscope) {
  if (!estimator.update(gyroscope)) return;
  const double time = estimator.takenUntil();
  if (spanStart == -std::numeric_limits<double>::infinity()) spanStart = time;
  if (time >= spanStart + SPAN_SECONDS) closeSpan(time);
}

bool ClockOffsetCheck::shows(const ClockOffsetEstimator::Estimate &estimate) const {
  const double beyond = estimate.offset - filterShift;
  return estimate.resolved && estimate.uncertainty <= RESOLUTION &&
         (std::abs(beyond) <= AT_PLACED || estimate.misfitRatio >= MISFIT_RATIO);
}

bool ClockOffsetCheck::showsOffset() const {
  if (warning.written()) return true;
  if (windows.empty()) return false;
  const ClockOffsetEstimator::Estimate &newest = windows.back().offset();
  return newest.resolved && std::abs(newest.offset - filterShift) > LARGEST_HELD_OFFSET;
}

void ClockOffsetCheck::closeSpan(double time) {
  spans.push_back(estimator.evidence());
  estimator.forget();
  spanStart = time;
  if (spans.size() > std::size_t(std::max(POOLED_SPANS, STRETCH_SPANS))) spans.pop_front();
  ++spansClosed;
  if (spans.size() < std::size_t(WINDOW_SPANS)) return;
  const std::size_t judgedReach = (JUDGED_WINDOWS - 1) * WINDOW_SPANS + 1;
  windows.push_back(shownBy(WINDOW_SPANS));
  if (windows.size() > judgedReach) windows.pop_front();
  if (spans.size() >= std::size_t(LONG_WINDOW_SPANS)) {
    longWindows.push_back(shownBy(LONG_WINDOW_SPANS));
    if (longWindows.size() > judgedReach) longWindows.pop_front();
  }
  if (spansClosed % STRETCH_SPANS == 0) {
    stretches.push_back(shownBy(STRETCH_SPANS));
    if (stretches.size() > std::size_t(JUDGED_WINDOWS)) stretches.pop_front();
    if (tell(agreedOffset(stretches, 1, AGREEING_WINDOWS, false))) return;
  }
  if (tell(agreedOffset(windows, WINDOW_SPANS, AGREEING_WINDOWS, true))) return;
  // The long windows only tell an offset beyond the held one: where the short windows miss it,
  // the offset they judge turns at stays theirs.
  const std::optional<double> longer =
      agreedOffset(longWindows, WINDOW_SPANS, AGREEING_LONG_WINDOWS, true);
  if (longer && std::abs(*longer - filterShift) > LARGEST_HELD_OFFSET) tell(longer);
}

ClockOffsetCheck::Shown ClockOffsetCheck::shownBy(int newestSpans) const {
  const std::size_t count = std::min(spans.size(), std::size_t(newestSpans));
  ClockOffsetEstimator::Evidence evidence = spans[spans.size() - count];
  for (std::size_t i = spans.size() - count + 1; i < spans.size(); ++i) evidence += spans[i];
  Shown shown{evidence.estimate(filterShift), evidence.trackEstimate(filterShift)};
  if (!shows(shown.turns)) shown.turns = {};
  if (!shows(shown.tracks)) shown.tracks = {};
  return shown;
}

std::optional<double> ClockOffsetCheck::agreedOffset(const std::deque<Shown> &judgedWindows,
                                                     int apart, int agreeing, bool pool) const {
  const std::vector<const Shown *> judged = judgedOf(judgedWindows, apart);
  if (const std::optional<double> mean = agreedByAll(judged, agreeing)) {
    return pool ? pooledOffset(*mean, true) : *mean;
  }
  if (const std::optional<double> mean = agreedByTracks(judged, agreeing)) {
    return pool ? pooledOffset(*mean, false) : *mean;
  }
  return std::nullopt;
}

std::vector<const ClockOffsetCheck::Shown *> ClockOffsetCheck::judgedOf(
    const std::deque<Shown> &windows, int apart) const {
  std::vector<const Shown *> judged;
  for (int back = 0; back < JUDGED_WINDOWS * apart && back < int(windows.size()); back += apart) {
    judged.push_back(&windows[windows.size() - 1 - back]);
  }
  return judged;
}

std::optional<double> ClockOffsetCheck::agreedByAll(const std::vector<const Shown *> &judged,
                                                    int agreeing) const {
  // Every offset that the judged windows show, of their turns or of their tracks, must agree: a
  // mono camera's rotation-only fits may take the parallax of a translation (an orbit, a walk)
  // for rolling, which its tracks do not, and a window may resolve only one of the two.
  int showing = 0;
  double least = std::numeric_limits<double>::infinity(), most = -least, sum = 0.0;
  for (const Shown *window : judged) {
    for (const ClockOffsetEstimator::Estimate *estimate : {&window->turns, &window->tracks}) {
      if (!estimate->resolved) continue;
      least = std::min(least, estimate->offset);
      most = std::max(most, estimate->offset);
    }
    if (!window->offset().resolved) continue;
    ++showing;
    sum += window->offset().offset;
  }
  if (showing < agreeing || most - least > AGREEMENT) return std::nullopt;
  return sum / showing;
}

// A real phone's rolls showed its frames 20 to 40 ms less late than its tracks did (and than the
// setting that keeps the filter's own estimate still): both far beyond the held offset, so they
// agree that the frames are off, and the tracks, which take the whole turn, tell how far. Turns
// that place the frames within the held offset, or off the other way, still overrule them.
std::optional<double> ClockOffsetCheck::agreedByTracks(const std::vector<const Shown *> &judged,
                                                       int agreeing) const {
  int showing = 0;
  double least = std::numeric_limits<double>::infinity(), most = -least, sum = 0.0;
  for (const Shown *window : judged) {
    if (!window->tracks.resolved) continue;
    ++showing;
    least = std::min(least, window->tracks.offset);
    most = std::max(most, window->tracks.offset);
    sum += window->tracks.offset;
  }
  if (showing < agreeing || most - least > AGREEMENT) return std::nullopt;
  const double mean = sum / showing;
  const double beyond = mean - filterShift;
  if (std::abs(beyond) <= LARGEST_HELD_OFFSET) return std::nullopt;
  for (const Shown *window : judged) {
    if (!window->turns.resolved) continue;
    const double turnsBeyond = window->turns.offset - filterShift;
    if (std::abs(turnsBeyond) <= LARGEST_HELD_OFFSET || turnsBeyond * beyond < 0.0) {
      return std::nullopt;
    }
  }
  return mean;
}

double ClockOffsetCheck::pooledOffset(double mean, bool turnsToo) const {
  // The estimates are of the offset from imuToCameraShiftSeconds alone, which the filter's
  // estimate does not move.
  double shown = mean;
  const Shown pooled = shownBy(POOLED_SPANS);
  for (const ClockOffsetEstimator::Estimate *estimate : {&pooled.tracks, &pooled.turns}) {
    if (estimate == &pooled.turns && !turnsToo) continue;
    if (estimate->resolved && std::abs(estimate->offset - mean) <= AGREEMENT) {
      shown = estimate->offset;
    }
  }
  return shown;
}

bool ClockOffsetCheck::tell(const std::optional<double> &agreed) {
  if (!agreed) return false;
  const double shown = *agreed;
  const double beyond = shown - filterShift;
  judged = std::abs(beyond) <= AT_PLACED ? 0.0 : beyond;
  if (std::abs(beyond) <= LARGEST_HELD_OFFSET) return true;
  const double offset = milliseconds(configuredShift + shown);
  if (std::abs(shown) <= LARGEST_HELD_OFFSET) {
    // The setting alone places the frames within the held offset: the filter's estimate strayed
    // from it.
    warning.warn(
        "frame times are %.3f s off the IMU's clock (camera time minus IMU time, where the "
        "camera's turns match the gyroscope's), as imuToCameraShiftSeconds (%g s) gives them, but "
        "the filter's estimate moves them by %.3f s: set estimateImuCameraTimeShift to "
        "false, or noiseInitialSFT smaller",
        offset, configuredShift, milliseconds(filterShift));
    return true;
  }
  warning.warn(
      "frame times are %.3f s off the IMU's clock (camera time minus IMU time, where the camera's "
      "turns match the gyroscope's), of which imuToCameraShiftSeconds (%g s) and the filter's "
      "estimate (%.3f s) take up %.3f s: set imuToCameraShiftSeconds to %.3f",
      offset, configuredShift, milliseconds(filterShift),
      milliseconds(configuredShift + filterShift), offset);
  return true;
}

}  // namespace odometry
