#ifndef QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_ROTATION_CONSISTENCY_HPP
#define QUILVANE_ODOMETRY_BACKEND_DIAGNOSTICS_ROTATION_CONSISTENCY_HPP

#include <deque>
#include <map>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core/matx.hpp>

#include "odometry/backend/diagnostics/clock_offset_estimator.hpp"
#include "odometry/backend/diagnostics/track_chain.hpp"
#include "odometry/backend/diagnostics/turn_mismatch_cause.hpp"
#include "odometry/backend/diagnostics/turn_with_translation.hpp"

struct Parameters;

namespace tracker {
struct TrackerOutput;
}

namespace odometry {

class GyroscopeTurn;

// Turns are rotation vectors (axis times angle in radians).

// Compares each tracked camera's turn between frames, as the tracker's rotation fits show it,
// with the gyroscope's turn over the same interval taken into the camera's coordinates through its
// imuToCamera rotation A (a turn v of the IMU is the turn A v of the camera, since
// A exp([v]x) A^T = exp([A v]x)). When they disagree in most of the turning intervals of a few
// seconds it warns, once per camera, with the angle between the axes, the ratio of the angles and
// the likely cause, the mistake that would make them agree: an inverted imuToCamera, a gyroscope
// in degrees per second, or IMU axes other than the calibration's. A mistake is the same in every
// frame: turns that no mistake explains (those of an object that fills the view while the camera
// follows it) name none and give no warning. It only reads: nothing it does reaches the filter or
// the trackers. Processing thread only.
//
// The gyroscope's turn is taken over the frame's own interval shifted by the camera clock's
// offset that the turns have shown (ClockOffsetCheck), so a frame is compared once the gyroscope
// covers its interval at any offset looked for. A clock offset that the turns cannot show (a
// rig turning at a steady rate about an axis that turns steadily, as a swirling hand) acts on
// them as a fixed rotation does: a cause is named only where no clock offset explains the turns
// as well. Causes are told apart by misfits summed over the frames, where the noise of the fits
// of small turns averages out.
//
// Without a pose fit (mono) only the rotation-only fit shows the turn, and it takes the parallax
// of the camera's translation for turning: a camera that moves sideways while it keeps a near
// scene in view shows far less turn than it makes. Its tracks are followed over frames until
// the rig has turned a degree (a frame at 20 Hz on a walk, a few at 60 Hz), and where the fit over
// them disagrees, they are asked whether the gyroscope's turn with some translation explains
// them; where it does, the interval counts neither way.
//
// The second camera of a stereo pair needs no check of its own: its tracks are matched through
// the calibrated pair, so its turn is camera 0's turned by the pair's rotation, and so is its
// gyroscope turn; the two comparisons are one.
class RotationConsistency {
 public:
  // Keeps the address of the record, which must outlive the object.
  explicit RotationConsistency(const Parameters &parameters);

  // Whether the check asks for the tracks of the camera's rotation fit (TrackerOutput
  // rotationInliers): a camera without a pose fit, until the check has warned about it.
  bool wantsTracks(int cameraIndex) const;
  // The fits of one camera's tracker in a frame at `frameTime` (the frame's own time as the
  // tracker got it); held until the gyroscope covers the frame's interval. The tracks of a
  // camera without a pose fit are followed over frames until the gyroscope has turned enough to
  // test them, and compared as one interval.
  void addCamera(int cameraIndex, double frameTime, const tracker::TrackerOutput &output,
                 const GyroscopeTurn &gyroscope);
  // After every gyroscope sample: compares the frames the gyroscope now covers, with the camera
  // clock `clockOffset` seconds (camera time minus IMU time) beyond where the frames are placed.
  void update(const GyroscopeTurn &gyroscope, double clockOffset);
  // Whether a mistake of the rig's setup has been named for some camera: every estimate from it
  // is wrong. The verdict rests on most of the turning frames of a few seconds.
  bool mistakeNamed() const;

 private:
  struct HeldFrame {
    int cameraIndex;
    double from, to;
    Eigen::Vector3d rotationTurn, poseTurn;
    bool rotationFitted, poseFitted;
    std::vector<tracker::TrackRays> tracks;
  };
  struct CameraRecord {
    // The turning frames of the last few seconds.
    std::deque<TurningFrame> frames;
    // The tracks of a camera without a pose fit since its last interval compared.
    TrackChain chain;
    // The verdict: the mistake named, which ends the checks of the camera; null until then.
    const char *mistake = nullptr;
  };
  // What the tracks of a frame whose rotation-only fit disagrees say.
  struct TranslationVerdict {
    // The gyroscope's turn with some translation explains them: the frame says nothing.
    bool explained;
    // The turns of the causes that explain them, clearly better than the gyroscope's.
    bool inverseExplains;
    bool degreesExplain;
  };

  // Holds an interval of chained tracks once the gyroscope has turned enough over it.
  void holdChained(int cameraIndex, TrackChain &chain, const GyroscopeTurn &gyroscope);
  void compare(const HeldFrame &held, const GyroscopeTurn &gyroscope, double clockOffset);
  TranslationVerdict askTracks(const HeldFrame &held, const GyroscopeTurn &gyroscope,
                               const Eigen::Matrix3d &imuToCamera, double clockOffset);
  void judge(int cameraIndex, double time, CameraRecord &record);

  const Parameters &parameters;
  TurnWithTranslation withTranslation;
  std::deque<HeldFrame> held;
  // Track lists of frames compared, for reuse.
  std::vector<std::vector<tracker::TrackRays>> spareTracks;
  std::map<int, CameraRecord> cameras;
};

}  // namespace odometry

#endif
