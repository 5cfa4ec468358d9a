#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CAMERA_MOTION_CHECK_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_CAMERA_MOTION_CHECK_HPP

#include <cstddef>
#include <deque>
#include <limits>
#include <vector>

#include <Eigen/Core>

#include "geometry/two_views_with_known_turn.hpp"

struct Parameters;

namespace odometry {

class EKF;
class EkfStateIndex;

// Whether camera 0 moved the way the filter says it did. Between an older frame of the pose trail
// and the newest, the tracks of static points show the direction of the camera's translation
// (not its length) once the turn between the two frames, which the filter knows from the
// gyroscope, is taken off: each track's two rays and the translation lie in one plane. An
// estimate that runs away moves the camera where its wrong state drives it, and its visual updates
// take the few tracks that fit it, while the tracks as a whole still show the camera's own way.
// The direction holds whatever the scene's depth and the speed, so no scale of either enters.
//
// A frame is judged only where the tracks resolve the direction well: enough tracks shared with a
// trail frame at most MAX_SPAN_SECONDS older, enough parallax once the turn is taken off, and a
// fit whose normals pin the direction down. Each judged frame allows an angle that grows with its
// fit's standard error, so that few, short or shaken tracks do not speak beyond what they show.
// The verdict compares the median angle of the last judged frames with their median allowance.
// Processing thread only.
class CameraMotionCheck {
 public:
  enum class Verdict { NOT_JUDGED, AGREES, DISAGREES };

  // Keeps the address of the record, which must outlive the object.
  explicit CameraMotionCheck(const Parameters &parameters);

  // After the visual update of the frame at t, which is record 0 of the index and the filter's
  // current pose.
  Verdict judge(double t, const EKF &filter, const EkfStateIndex &index);
  // The median angle between the two directions over the judged frames of the verdict, and the
  // median angle they allowed, degrees.
  double medianAngle() const { return median; }
  double medianAllowedAngle() const { return medianAllowed; }

  struct JudgedFrame {
    double t;
    double angle;    // degrees; negative where the tracks do not resolve the direction
    double allowed;  // degrees
    // The trail record the frame was compared with; 0 where none was near enough.
    std::size_t olderRecord = 0;
    // Beyond the fixed line: of the tracks with parallax, those that fit the filter's direction
    // and lie clearly off the planes of the direction the tracks show as a whole; and whether
    // they showed a subject that moves across the view.
    std::size_t tracksWithParallax = 0, filterOnlyTracks = 0;
    bool subject = false;
  };
  // What the last frame given to judge() showed.
  const JudgedFrame &lastFrame() const { return last; }

 private:
  // Sets the frame's angle and allowance.
  void judgeFrame(const EKF &filter, const EkfStateIndex &index, JudgedFrame &frame);
  // Of the fitted direction, degrees, from the median plane angle and the median parallax.
  double standardError(double misfit, double parallax) const;
  // The oldest trail record within the span that shares enough camera-0 tracks with record 0, or 0.
  std::size_t referenceRecord(const EKF &filter, const EkfStateIndex &index) const;
  // The records of the index within the span, 0 first.
  std::vector<int> recordsWithinSpan(const EKF &filter, const EkfStateIndex &index) const;
  // Counts the tracks of record 0 with parallax against their own oldest record within the span,
  // and of them those that fit the filter's direction and lie clearly off the planes of the
  // direction that all tracks shared with that record show.
  void countGroups(const EKF &filter, const EkfStateIndex &index, JudgedFrame &frame);
  // Whether the filter's motion keeps a group of the tracks with parallax on their epipolar
  // planes, each track taken from its own oldest frame within the span, within a few times the
  // best direction's misfit: points that move as the filter says, beside a subject that moves.
  bool explainsAGroup(const EKF &filter, const EkfStateIndex &index, double bestMisfit);

  // Of a judged frame: the unit ways of the camera's translation that the tracks show and that
  // the filter holds, in world axes.
  struct Ways {
    double t = -std::numeric_limits<double>::infinity();
    Eigen::Vector3d tracks = Eigen::Vector3d::Zero(), filter = Eigen::Vector3d::Zero();
  };

  const Parameters &parameters;
  std::deque<JudgedFrame> judged;
  // The latest judged frame within the fixed line.
  Ways lastAgreeing;
  // Since the tracks' way leapt off the filter's: a subject carries most tracks.
  bool subjectInView = false;
  double median = 0.0;
  double medianAllowed = 0.0;
  JudgedFrame last{0.0, -1.0, 0.0};
  // The rays of the tracks shared with the older frame, in its camera and in the current one.
  std::vector<Eigen::Vector3d> olderRays, currentRays;
  TwoViewsWithKnownTurn views;
};

}  // namespace odometry

#endif
