#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_ROTATION_CONSISTENCY_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_ROTATION_CONSISTENCY_HPP

#include <deque>
#include <map>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/matx.hpp>

#include "odometry/backend/diagnostics/gyroscope_turn.hpp"
#include "odometry/backend/diagnostics/turn_with_translation.hpp"
#include "util/logging.hpp"

struct Parameters;

namespace tracker {
struct TrackerOutput;
}

namespace odometry {

// Turns are rotation vectors (axis times angle in radians).

// The camera's turn between two frames, in the previous frame's camera coordinates, from a
// rotation fit that maps the previous frame's rays to the current frame's (current ~ R previous):
// the ray of a static point turns against the camera, so the camera turned by R^T.
Eigen::Vector3d cameraTurn(const cv::Matx33f &previousToCurrent);

// The angle between the axes of two turns, in [0, pi] (0 when either is zero).
double axisAngleBetween(const Eigen::Vector3d &a, const Eigen::Vector3d &b);

// Compares each tracked camera's turn between consecutive frames, as the tracker's rotation fits
// show it, with the gyroscope's turn over the same interval taken into the camera's coordinates
// through its imuToCamera rotation A (a turn v of the IMU is the turn A v of the camera, since
// A exp([v]x) A^T = exp([A v]x)). When they disagree in most of the turning frames of a few
// seconds it warns, once per camera, with the angle between the axes, the ratio of the angles and
// the likely cause, the mistake that would make them agree: an inverted imuToCamera, a gyroscope
// in degrees per second, or IMU axes other than the calibration's. A mistake is the same in every
// frame: turns that no mistake explains (those of an object that fills the view while the camera
// follows it) name none and give no warning. It only reads: nothing it does reaches the filter or
// the trackers. Processing thread only.
//
// Without a pose fit (mono) only the rotation-only fit shows the turn, and it takes the parallax
// of the camera's translation for turning: a camera that moves sideways while it keeps a near
// scene in view shows far less turn than it makes. Where that fit disagrees, the tracks are asked
// whether the gyroscope's turn with some translation explains them; where it does, the frame
// counts neither way. A camera clock a few tens of milliseconds off the IMU's (an
// imuToCameraShiftSeconds not set) shifts the interval of every frame alike: the offset that
// explains most recent frames is where the gyroscope's turn is taken.
//
// The second camera of a stereo pair needs no check of its own: its tracks are matched through
// the calibrated pair, so its turn is camera 0's turned by the pair's rotation, and so is its
// gyroscope turn; the two comparisons are one.
class RotationConsistency {
 public:
  // Keeps the address of the record, which must outlive the object.
  explicit RotationConsistency(const Parameters &parameters);

  // Every gyroscope sample the filter takes, in time order, as read.
  void addGyroscope(double t, const Eigen::Vector3d &angularVelocity);
  // At a frame's sample, after its reading: its cameras compare with the gyroscope's turn since
  // the previous frame.
  void startFrame(double t);
  // The rotation fits of one camera's tracker in this frame.
  void compareCamera(int cameraIndex, const tracker::TrackerOutput &output);

  // The gyroscope's turn since the previous frame, at the frame's sample.
  const GyroscopeTurn &gyroscopeTurn() const { return gyroscope; }

 private:
  struct TurningFrame {
    double t;
    bool agrees;
    // Whether the turns would agree with the inverse imuToCamera, or with the gyroscope's readings
    // taken as degrees per second.
    bool agreesInverted;
    bool agreesInDegrees;
    // Both turns in the camera's coordinates.
    Eigen::Vector3d cameraTurn;
    Eigen::Vector3d gyroscopeTurn;
  };
  struct CameraRecord {
    // The turning frames of the last few seconds.
    std::deque<TurningFrame> frames;
    // The offsets of the camera's clock from the gyroscope's that explained recent frames: their
    // median is where frames are judged.
    std::deque<double> clockOffsets;
    util::OnceWarning warning;
  };

  // For a frame whose rotation-only fit disagrees: false where the gyroscope's turn with some
  // translation explains the tracks (then the frame says nothing either way); else true, and
  // the causes whose turns explain them are marked as agreeing.
  bool disagreesWithTranslation(const std::vector<tracker::TrackRays> &tracks,
                                const Eigen::Matrix3d &imuToCamera, const Eigen::Vector3d &imuTurn,
                                CameraRecord &record, TurningFrame &frame);
  static double medianClockOffset(const CameraRecord &record);
  // The mistake that explains the turning frames, or null where none does.
  static const char *causeOf(const std::deque<TurningFrame> &frames);
  // The gyroscope's angles summed over the camera's.
  static double angleRatio(const std::deque<TurningFrame> &frames);
  // Whether one rotation takes the gyroscope's turns to the camera's in most frames: IMU axes
  // other than the calibration's are the same rotation for every turn.
  static bool oneRotationExplains(const std::deque<TurningFrame> &frames);
  void judge(int cameraIndex, CameraRecord &record);

  const Parameters &parameters;
  GyroscopeTurn gyroscope;
  TurnWithTranslation withTranslation;
  double frameTime = 0.0;
  std::map<int, CameraRecord> cameras;
};

}  // namespace odometry

#endif
