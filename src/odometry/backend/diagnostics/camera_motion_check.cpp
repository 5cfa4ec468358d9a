#include "odometry/backend/diagnostics/camera_motion_check.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <Eigen/Geometry>

#include "odometry/filter/camera_poses.hpp"
#include "odometry/filter/ekf.hpp"
#include "odometry/filter/ekf_state_index.hpp"
#include "util/statistics.hpp"

namespace odometry {
namespace {

// The older frame lies at most this far back: the filter's turn between the two frames, which the
// tracks are compared at, stays within a fraction of a degree of the true one.
constexpr double MAX_SPAN_SECONDS = 0.7;
constexpr std::size_t MIN_SHARED_TRACKS = 15;
// The median angle between a track's two rays once the turn is taken off (radians, about 4 px of
// a 640-pixel camera): below it the tracks' noise and the turn's error swamp the translation's
// parallax.
constexpr double MIN_PARALLAX = 0.01;
// The root of the ratio of the least to the middle eigenvalue of the normals' scatter: below it
// the normals leave one direction clearly perpendicular to them all, and the fit is not one of a
// family of directions that fit about as well (tracks along a line, a turn that mimics parallax).
constexpr double MAX_CONDITIONING = 0.1;
// Weighted refits of the direction, each weighting down the tracks far off the last fit's planes
// (moving objects, tracking mistakes).
constexpr int REFITS = 3;
constexpr double OUTLIER_SCALE = 3.0;
// The verdict takes the median of this many judged frames within JUDGED_SECONDS. On correct runs
// of the synthetic world (walks, 1 kHz and 100 Hz IMUs, 10 and 60 fps, turns six times as fast,
// rests of a minute, noisier IMUs, mono and stereo, features and images) the median stayed within
// 11 degrees (turns six times as fast); estimates that ran away moved the camera 20 to 130 degrees
// off its way.
constexpr std::size_t JUDGED_FRAMES = 5;
constexpr double JUDGED_SECONDS = 1.0;
constexpr double LARGEST_AGREEING_ANGLE = 20.0;  // degrees
// Few, short or shaken tracks scatter the fitted direction beyond that line: a frame allows this
// many standard errors of its fit, from the tracks' count, median parallax and misfit. The
// standard error leaves out the turn's error, which dominates on a shaken rig: a fast-shaking
// hand-held mono rig whose estimate was as good as its control's read up to 22 degrees at 11.7
// standard errors, and the run-aways of the status scan read 31 standard errors and more.
constexpr double ALLOWED_STANDARD_ERRORS = 20.0;
// From the median absolute plane angle to the standard deviation of normal residuals.
constexpr double MEDIAN_TO_DEVIATION = 1.4826;
// Where the filter's own direction leaves at least this share of the tracks with parallax on their
// epipolar planes, within SAME_PLANE_FACTOR times the misfit of the best direction (and at least
// SAME_PLANE_ANGLE), a group of points moves with the filter: what the other tracks show may be a
// subject that moves across the view, not the camera's own way.
constexpr double FILTER_GROUP_SHARE = 0.2;
constexpr double SAME_PLANE_FACTOR = 3.0;
constexpr double SAME_PLANE_ANGLE = 0.003;  // radians, about a pixel
// However few the tracks that move as the filter says, a group of this many that the tracks' own
// direction leaves CLEARLY_OFF times the tolerance off their planes shows two motions in view:
// static points do not fit one direction and lie far off another's planes (but for gross
// mistakes of the tracker), while a subject's do. The tracks that fit the filter are then the
// scene's, and the subject's are those that show another way.
constexpr std::size_t MIN_SUBJECT_GROUP = 8;
constexpr double CLEARLY_OFF = 3.0;
// Since the last frame that agreed, at most SUBJECT_ENTRY_SECONDS before, the tracks' way that
// turned by more than TRACKS_LEAP_DEGREES while the filter's turned by less than
// FILTER_STEADY_DEGREES (both in world axes) has leapt: a rig's way turns smoothly (a slow walk's
// some tens of degrees in a second and a half at most), an estimate that goes wrong drifts off it
// or leaps itself (a knock), while a subject that comes to carry most of the tracks makes their
// way leap at once (80 to 100 degrees within a frame, a board carried across the view 1.5 m
// ahead; frames between may not be judged while the tracks change).
constexpr double SUBJECT_ENTRY_SECONDS = 1.5;
constexpr double TRACKS_LEAP_DEGREES = 60.0;
constexpr double FILTER_STEADY_DEGREES = 30.0;
// A filter that holds the camera (nearly) still has no direction of its own to compare: the
// still-IMU detector may hold a moving rig, and its own check tells so.
constexpr double MIN_FILTER_TRANSLATION = 0.01;  // m

Eigen::Vector3d unitRay(const Eigen::Vector2d &normalized) {
  return Eigen::Vector3d(normalized.x(), normalized.y(), 1.0).normalized();
}

TwoViewsWithKnownTurn::FitOptions robustFit() {
  TwoViewsWithKnownTurn::FitOptions robust;
  robust.refits = REFITS;
  robust.outlierScale = OUTLIER_SCALE;
  robust.refuseUnresolved = true;
  robust.largestConditioning = MAX_CONDITIONING;
  return robust;
}

double degreesBetween(const Eigen::Vector3d &a, const Eigen::Vector3d &b) {
  return std::atan2(a.cross(b).norm(), a.dot(b)) * 180.0 / M_PI;
}

}  // namespace

CameraMotionCheck::CameraMotionCheck(const Parameters &parameters) : parameters(parameters) {}

CameraMotionCheck::Verdict CameraMotionCheck::judge(double t, const EKF &filter,
                                                    const EkfStateIndex &index) {
  while (!judged.empty() && judged.front().t < t - JUDGED_SECONDS) judged.pop_front();
  JudgedFrame frame{t, -1.0, LARGEST_AGREEING_ANGLE};
  judgeFrame(filter, index, frame);
  last = frame;
  if (frame.angle >= 0.0) judged.push_back(frame);
  while (judged.size() > JUDGED_FRAMES) judged.pop_front();
  if (judged.size() < JUDGED_FRAMES) return Verdict::NOT_JUDGED;
  std::vector<double> angles, allowed;
  for (const JudgedFrame &f : judged) {
    angles.push_back(f.angle);
    allowed.push_back(f.allowed);
  }
  median = util::medianInPlace(angles.data(), angles.data() + angles.size());
  medianAllowed = util::medianInPlace(allowed.data(), allowed.data() + allowed.size());
  return median > medianAllowed ? Verdict::DISAGREES : Verdict::AGREES;
}

void CameraMotionCheck::judgeFrame(const EKF &filter, const EkfStateIndex &index,
                                   JudgedFrame &frame) {
  const std::size_t older = referenceRecord(filter, index);
  frame.olderRecord = older;
  if (older == 0) return;
  PoseObservations poses;
  computeCameraPoses(filter, {0, static_cast<int>(older)}, parameters, 0, false, poses);
  const PoseObservation &now = poses[0];
  const PoseObservation &then = poses[1];
  const Eigen::Matrix3d olderToCurrent = now.rotation * then.rotation.transpose();

  olderRays.clear();
  currentRays.clear();
  const auto &olderObservations = index.frames[older].observations;
  for (const auto &entry : index.frames[0].observations) {
    if (entry.second.camera != 0 || !olderObservations.count(entry.first)) continue;
    const auto &before = olderObservations.at(entry.first);
    if (before.camera != 0) continue;
    olderRays.push_back(unitRay(before.normalized0));
    currentRays.push_back(unitRay(entry.second.normalized0));
  }
  if (olderRays.size() < MIN_SHARED_TRACKS) return;
  views.setTracks(olderToCurrent, olderRays, currentRays);
  std::vector<double> parallaxes;
  for (std::size_t i = 0; i < views.size(); ++i) parallaxes.push_back(views.normal(i).norm());
  const double parallax =
      util::medianInPlace(parallaxes.data(), parallaxes.data() + parallaxes.size());
  if (parallax < MIN_PARALLAX) return;
  Eigen::Vector3d translation = views.fitTranslation(robustFit()).direction;
  if (translation.isZero()) return;
  // The fit has no sign: the true direction is the one that puts the points in front of both
  // cameras.
  const TwoViewsWithKnownTurn::PointsInFront points =
      views.pointsInFront(translation, MIN_PARALLAX);
  if (points.ahead < points.behind) translation = -translation;
  const Eigen::Vector3d filterTranslation = now.rotation * (then.center - now.center);
  if (!(filterTranslation.norm() >= MIN_FILTER_TRANSLATION)) return;
  const double cosine = std::clamp(translation.dot(filterTranslation.normalized()), -1.0, 1.0);
  frame.angle = std::acos(cosine) * 180.0 / M_PI;
  const double misfit = views.medianPlaneAngle(translation);
  frame.allowed =
      std::max(LARGEST_AGREEING_ANGLE, ALLOWED_STANDARD_ERRORS * standardError(misfit, parallax));
  // The two ways in world axes, where the rig's own way turns smoothly from frame to frame.
  const Ways ways{frame.t, now.rotation.transpose() * translation,
                  now.rotation.transpose() * filterTranslation.normalized()};
  // A group of points moving with the filter is looked for only beyond the fixed line, whatever
  // the allowance: the allowance may only ever keep the check silent.
  if (frame.angle <= LARGEST_AGREEING_ANGLE) {
    lastAgreeing = ways;
    subjectInView = false;
    return;
  }
  // The tracks' way that leapt off the way they showed at the last frame that agreed, while the
  // filter kept to its way, is a subject's that came into view. Until the tracks agree with the
  // filter again, they cannot show which motion is the camera's.
  subjectInView = subjectInView ||
                  (lastAgreeing.t >= frame.t - SUBJECT_ENTRY_SECONDS &&
                   degreesBetween(ways.tracks, lastAgreeing.tracks) > TRACKS_LEAP_DEGREES &&
                   degreesBetween(ways.filter, lastAgreeing.filter) < FILTER_STEADY_DEGREES);
  if (!subjectInView && !explainsAGroup(filter, index, misfit)) {
    countGroups(filter, index, frame);
    if (frame.filterOnlyTracks < MIN_SUBJECT_GROUP) return;
  }
  // Judged on the tracks that fit the filter: those of the other motion are a subject's.
  frame.subject = true;
  frame.angle = 0.0;
}

void CameraMotionCheck::countGroups(const EKF &filter, const EkfStateIndex &index,
                                    JudgedFrame &frame) {
  const auto &frames = index.frames;
  const std::vector<int> records = recordsWithinSpan(filter, index);
  PoseObservations poses;
  computeCameraPoses(filter, records, parameters, 0, false, poses);
  // Each track of record 0 goes with its own oldest record within the span, where it has the
  // most parallax.
  std::vector<std::vector<int>> tracksOfRecord(records.size());
  for (const auto &entry : frames[0].observations) {
    if (entry.second.camera != 0) continue;
    for (std::size_t r = records.size() - 1; r >= 1; --r) {
      const auto found = frames[records[r]].observations.find(entry.first);
      if (found == frames[records[r]].observations.end() || found->second.camera != 0) continue;
      tracksOfRecord[r].push_back(entry.first);
      break;
    }
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (tracksOfRecord[r].empty()) continue;
    const auto &older = frames[records[r]].observations;
    const Eigen::Vector3d b = poses[0].rotation * (poses[r].center - poses[0].center);
    if (!(b.norm() >= MIN_FILTER_TRANSLATION)) continue;
    const Eigen::Vector3d filterWay = b.normalized();
    // The way that all tracks shared with the record show, and how far they lie off it.
    olderRays.clear();
    currentRays.clear();
    std::map<int, std::size_t> position;
    for (const auto &entry : frames[0].observations) {
      const auto found = older.find(entry.first);
      if (entry.second.camera != 0 || found == older.end() || found->second.camera != 0) continue;
      position[entry.first] = olderRays.size();
      olderRays.push_back(unitRay(found->second.normalized0));
      currentRays.push_back(unitRay(entry.second.normalized0));
    }
    if (olderRays.size() < MIN_SHARED_TRACKS) continue;
    const Eigen::Matrix3d turn = poses[0].rotation * poses[r].rotation.transpose();
    views.setTracks(turn, olderRays, currentRays);
    const Eigen::Vector3d tracksWay = views.fitTranslation(robustFit()).direction;
    if (tracksWay.isZero()) continue;
    const double tolerance =
        std::max(SAME_PLANE_FACTOR * views.medianPlaneAngle(tracksWay), SAME_PLANE_ANGLE);
    for (int id : tracksOfRecord[r]) {
      const std::size_t i = position.at(id);
      if (views.normal(i).norm() < MIN_PARALLAX) continue;
      ++frame.tracksWithParallax;
      frame.filterOnlyTracks +=
          views.planeAngle(filterWay, i) <= tolerance &&
          TwoViewsWithKnownTurn::inFront(filterWay, currentRays[i], turn * olderRays[i]) &&
          views.planeAngle(tracksWay, i) > CLEARLY_OFF * tolerance;
    }
  }
}

std::vector<int> CameraMotionCheck::recordsWithinSpan(const EKF &filter,
                                                      const EkfStateIndex &index) const {
  const auto &frames = index.frames;
  // Record k >= 1 is trail pose k - 1.
  const std::size_t last =
      std::min(frames.size() - 1, static_cast<std::size_t>(filter.getPoseTrailLength()));
  std::vector<int> records;
  for (std::size_t k = 0; k <= last; ++k) {
    if (frames[0].t - frames[k].t <= MAX_SPAN_SECONDS) records.push_back(static_cast<int>(k));
  }
  return records;
}

// A track's plane angle moves by about the direction's error times the track's parallax, in one of
// the two directions across the translation: N tracks of residual deviation s pin the direction to
// s / (parallax sqrt(N / 2)).
double CameraMotionCheck::standardError(double misfit, double parallax) const {
  const double deviation = MEDIAN_TO_DEVIATION * misfit;
  const double count = static_cast<double>(views.size());
  return deviation / (parallax * std::sqrt(0.5 * count)) * 180.0 / M_PI;
}

bool CameraMotionCheck::explainsAGroup(const EKF &filter, const EkfStateIndex &index,
                                       double bestMisfit) {
  const auto &frames = index.frames;
  const std::vector<int> records = recordsWithinSpan(filter, index);
  PoseObservations poses;
  computeCameraPoses(filter, records, parameters, 0, false, poses);
  const double tolerance = std::max(SAME_PLANE_FACTOR * bestMisfit, SAME_PLANE_ANGLE);
  std::size_t withParallax = 0, explained = 0;
  for (const auto &entry : frames[0].observations) {
    if (entry.second.camera != 0) continue;
    // Each track against its own oldest frame within the span, where it has the most parallax.
    for (std::size_t r = records.size() - 1; r >= 1; --r) {
      const auto &older = frames[records[r]].observations;
      const auto found = older.find(entry.first);
      if (found == older.end() || found->second.camera != 0) continue;
      const Eigen::Matrix3d olderToCurrent = poses[0].rotation * poses[r].rotation.transpose();
      const Eigen::Vector3d a = olderToCurrent * unitRay(found->second.normalized0);
      const Eigen::Vector3d x = unitRay(entry.second.normalized0);
      const Eigen::Vector3d normal = a.cross(x);
      if (normal.norm() >= MIN_PARALLAX) {
        ++withParallax;
        const Eigen::Vector3d b = poses[0].rotation * (poses[r].center - poses[0].center);
        if (b.norm() > 0.0) {
          const Eigen::Vector3d t = b.normalized();
          explained += TwoViewsWithKnownTurn::planeAngle(t, a, normal) <= tolerance &&
                       TwoViewsWithKnownTurn::inFront(t, x, a);
        }
      }
      break;
    }
  }
  return withParallax > 0 && explained >= FILTER_GROUP_SHARE * withParallax;
}

std::size_t CameraMotionCheck::referenceRecord(const EKF &filter,
                                               const EkfStateIndex &index) const {
  const auto &frames = index.frames;
  const std::vector<int> records = recordsWithinSpan(filter, index);
  for (std::size_t r = records.size() - 1; r >= 1; --r) {
    std::size_t shared = 0;
    for (const auto &entry : frames[0].observations) {
      if (entry.second.camera == 0 && frames[records[r]].observations.count(entry.first)) {
        ++shared;
      }
    }
    if (shared >= MIN_SHARED_TRACKS) return static_cast<std::size_t>(records[r]);
  }
  return 0;
}

}  // namespace odometry
