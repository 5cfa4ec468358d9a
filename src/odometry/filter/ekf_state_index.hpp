#ifndef QUILVANE_ODOMETRY_FILTER_EKF_STATE_INDEX_HPP
#define QUILVANE_ODOMETRY_FILTER_EKF_STATE_INDEX_HPP

#include <cstddef>
#include <map>
#include <random>
#include <vector>

#include <Eigen/Core>

#include "odometry/filter/camera_poses.hpp"
#include "util/int_key_map.hpp"

struct Parameters;
struct OdometryParameters;

namespace odometry {

// The per-frame track records of the filter's pose trail: one record per frame whose pose is
// in the filter, newest first. Record 0 stands for the current pose, record k >= 1 for trail
// pose k - 1, so the index holds one record more than the filter has valid trail poses; the
// back end pushes and removes records together with the filter's trail operations.
//
// Frame indices are positions in `frames`; a frame list is ascending. The mode arguments take
// the values of TrackSampling (GAP 0, ALL 1, RANDOM 2). The run of a track is records 0, 1, ..
// up to the first record that lacks it. Queries about a track the index does not hold give
// false, -1, 0 or empty results; a listed frame index outside the records, or a listed frame
// that lacks the track where it must hold it, throws std::out_of_range.
class EkfStateIndex {
 public:
  // What one frame saw of one track. Normalised coordinates are (x/z, y/z) of the camera's ray.
  struct TrackObservation {
    Eigen::Vector2d pixel0 = Eigen::Vector2d::Zero();
    Eigen::Vector2d normalized0 = Eigen::Vector2d::Zero();
    Eigen::Vector2d velocity0 = Eigen::Vector2d::Zero();  // of normalized0, per second
    // Second camera of a stereo pair; (-1, -1) without one.
    Eigen::Vector2d pixel1 = Eigen::Vector2d::Constant(-1.0);
    Eigen::Vector2d normalized1 = Eigen::Vector2d::Constant(-1.0);
    Eigen::Vector2d velocity1 = Eigen::Vector2d::Zero();
    // A point of the track in this frame's camera-0 coordinates in inverse-depth form:
    // (X/Z, Y/Z) and 1/Z, with the matrix the two-ray triangulation returned with it;
    // an inverse depth of 0 means no point.
    Eigen::Vector2d stereoPoint = Eigen::Vector2d::Zero();
    double stereoInverseDepth = 0.0;
    Eigen::Matrix3d stereoPointMatrix = Eigen::Matrix3d::Zero();
    int camera = 0;  // 0 the main camera, others a side camera
    bool usedInUpdate = false;
  };

  struct Frame {
    int frameNumber = 0;
    double t = 0.0;                                  // seconds, input clock
    util::IntKeyMap<TrackObservation> observations;  // by track id
  };

  // Pixels of a track in camera 0, newest frame first.
  struct TrackHistory {
    std::vector<Eigen::Vector2d> pixels;
    bool inNewestFrame = false;
  };

  // Keeps the address of the odometry block; starts with the record of the current pose
  // (frame 0 at time 0). Throws std::invalid_argument, naming the key, for a trail too short
  // for its scheme, a strided part without a positive stride and a random sampling ratio
  // outside [0, 1].
  explicit EkfStateIndex(const Parameters &parameters);

  // Inserts a new record 0, first removing a record by the trail scheme when the trail is
  // full. Returns the index the removed record had (T when the trail was not full); the
  // filter's augmentPoseTrail takes that value minus one.
  int pushFrame(int frameNumber, double t);
  // Removes one record chosen by the trail scheme and returns its index.
  int removeFrameByScheme();
  // The current frame takes the place of the previous one: record 0 goes, and the record
  // that becomes record 0 loses its observations. Does nothing while only record 0 exists.
  void removeNewestFrame();
  void listFrames(std::vector<int> &out) const;
  // camera-0 pixel of the track in record 1.
  bool getPreviousPixel(int trackId, float out[2]) const;
  // The newest stored point of the track (camera-0 coordinates of frame `frameIndex`),
  // searching the run of the track and skipping a newest record that lacks it.
  bool findTrackPoint(int trackId, size_t &frameIndex, Eigen::Vector3d &point) const;
  // Forgets every track missing from record 0: its older observations and landmark slot.
  // Behind the first record that then holds nothing, every record is emptied.
  void pruneTracks();

  // Track score: the camera-0 path length over the counted observations of the run (GAP,
  // ALL), or the number of observations not yet used times the sampling ratio (RANDOM).
  float getTrackLength(int trackId, int mode) const;
  // The frames of the track to use in its update, ascending; RANDOM draws from rng.
  void sampleTrackFrames(int trackId, std::vector<int> &frameList, int mode, std::mt19937 &rng);
  void markTrackUsed(int trackId, const std::vector<int> &frameList, int mode);
  // The camera that tracks the feature in record 0, -1 when record 0 lacks it.
  int getTrackCamera(int trackId) const;
  // z: the camera-0 normalised coordinates of the listed frames, then (stereo) those of
  // camera 1; coordinates and velocities in the same order.
  void getTrackObservations(int trackId, const std::vector<int> &frameList,
                            std::vector<Eigen::Vector2d> &coordinates,
                            std::vector<Eigen::Vector2d> &velocities, Eigen::VectorXd &z,
                            bool stereo) const;
  // For a stereo track (two pose records per listed frame), copies each listed frame's stereo
  // point into its camera-0 pose record; mono records are left as they are.
  void fillObservations(int trackId, const std::vector<int> &frameList,
                        std::vector<PoseObservation> &records) const;
  // Velocities of the normalised coordinates in records 0 and 1, from their frame times.
  void updatePixelVelocity(int trackId);
  // The first free landmark slot, now owned by the track, or -1.
  int allocateLandmarkSlot(int trackId);
  void getTrackHistories(std::map<int, TrackHistory> &out) const;
  // The newest and oldest records holding the track; true when they differ.
  bool getTrackEnds(int trackId, size_t &newestIndex, size_t &oldestIndex,
                    Eigen::Vector2d &newestCoordinates, Eigen::Vector2d &oldestCoordinates) const;

  // Newest first, never empty. The back end writes the current frame's number, time and
  // observations into record 0 before each visual update.
  std::vector<Frame> frames;
  // One entry per landmark of the filter: -1 when free, else the id of the owning track.
  std::vector<int> landmarkSlots;

 private:
  const TrackObservation *find(size_t frameIndex, int trackId) const;
  // The highest index of a record holding the track; the number of records when none does.
  size_t lastRecordOf(int trackId) const;
  // Calls visit(i, observation) along the run of the track; the first observation checks
  // the mode, failing the internal check at `position` for an unknown one.
  template <typename Visit>
  void walkRun(int trackId, int mode, const char *position, Visit visit) const;

  // The trail-scheme choice for the counter value a: the index of the record to remove.
  int scheduledRemoval(int a) const;

  const OdometryParameters *parameters;
  int schemeCounter = 0;
  std::vector<int> sampleScratch;
};

}  // namespace odometry

#endif
