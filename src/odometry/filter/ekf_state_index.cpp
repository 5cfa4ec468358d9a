/*
 * Decides which old frame leaves a bounded pose trail when a new one enters, and picks from the
 * remaining observations what an update of a track measures. pushFrame lets removeFrameByScheme
 * drop a record once the trail is full, then puts an empty record in front. For an update,
 * getTrackLength scores a track, sampleTrackFrames lists its frames, getTrackObservations turns
 * the list into measurements, and markTrackUsed sets the flags that the GAP and RANDOM modes read
 * next time. Frame lists hold positions in `frames`, so inserting or removing a record makes an
 * earlier list stale.
 */
#include "odometry/filter/ekf_state_index.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "commandline/parameters.hpp"
#include "odometry/filter/setting_check.hpp"
#include "util/logging.hpp"

namespace odometry {
namespace {

constexpr int GAP = static_cast<int>(TrackSampling::GAP);
constexpr int ALL = static_cast<int>(TrackSampling::ALL);
constexpr int RANDOM = static_cast<int>(TrackSampling::RANDOM);

// Lengths of the trail scheme's parts; a negative length switches a part off.
int hanoiLength(const OdometryParameters &o) {
  return std::max(0, o.cameraTrailHanoiLength);
}

int stridedLength(const OdometryParameters &o) {
  return std::max(0, o.cameraTrailStridedLength);
}

// The scheme removes records T - 1 - S - H (strided part), T - H .. T - 1 (Hanoi part) and T;
// record 0 is the current pose and must never be among them.
void validate(const OdometryParameters &o) {
  const int H = hanoiLength(o);
  const int S = stridedLength(o);
  if (S > 0 && o.cameraTrailStridedStride < 1) {
    rejectSetting("cameraTrailStridedStride", "must be >= 1 with a strided trail part",
                  o.cameraTrailStridedStride);
  }
  // The newest record the scheme can pick must have index 1 or higher. With H = 3 and S = 2 the
  // shortest trail is 7, and the strided part then picks 7 - 1 - 2 - 3 = 1; with H = 3 alone it is
  // 4, and the Hanoi part starts at 4 - 3 = 1.
  const int shortest = S > 0 ? S + H + 2 : H + 1;
  if (o.cameraTrailLength < shortest) {
    rejectSetting("cameraTrailLength",
                  "must be >= " + std::to_string(shortest) + " for the trail scheme (Hanoi " +
                      std::to_string(H) + ", strided " + std::to_string(S) + ")",
                  o.cameraTrailLength);
  }
  const double ratio = o.randomTrackSamplingRatio;
  // Written as a negation so that NaN, which fails both comparisons, is rejected too.
  if (!(ratio >= 0.0 && ratio <= 1.0)) {
    rejectSetting("randomTrackSamplingRatio", "must be in [0, 1]", ratio);
  }
  if (o.hybridMapSize < 0) rejectSetting("hybridMapSize", "must be >= 0", o.hybridMapSize);
}

bool isSamplingMode(int mode) {
  return mode == GAP || mode == ALL || mode == RANDOM;
}

const Eigen::Vector2d &normalized(const EkfStateIndex::TrackObservation &o, int camera) {
  return camera == 0 ? o.normalized0 : o.normalized1;
}

Eigen::Vector2d &velocity(EkfStateIndex::TrackObservation &o, int camera) {
  return camera == 0 ? o.velocity0 : o.velocity1;
}

}  // namespace

EkfStateIndex::EkfStateIndex(const Parameters &parameters) : parameters(&parameters.odometry) {
  // Must come before the assign below, where a negative map size would convert to a huge unsigned
  // count.
  validate(parameters.odometry);
  landmarkSlots.assign(parameters.odometry.hybridMapSize, -1);
  pushFrame(0, 0.0);
}

// Gives a pointer into the record's own map, or null when the record lacks the track. The index is
// not checked, so callers keep it below frames.size().
const EkfStateIndex::TrackObservation *EkfStateIndex::find(size_t frameIndex, int trackId) const {
  const auto &observations = frames[frameIndex].observations;
  const auto it = observations.find(trackId);
  return it == observations.end() ? nullptr : &it->second;
}

// Searches from the oldest record and ignores gaps, so the result can lie beyond the run: a track
// in records 0, 1 and 3 gives 3 although its run ends at 1.
size_t EkfStateIndex::lastRecordOf(int trackId) const {
  for (size_t i = frames.size(); i-- > 0;) {
    if (find(i, trackId)) return i;
  }
  return frames.size();
}

template <typename Visit>
void EkfStateIndex::walkRun(int trackId, int mode, const char *position, Visit visit) const {
  for (size_t i = 0; i < frames.size(); ++i) {
    const TrackObservation *observation = find(i, trackId);
    if (!observation) return;
    // Checked only once the track is found in record 0; for a track missing there the walk ends
    // first, whatever the mode.
    if (i == 0) QUILVANE_CHECK(isSamplingMode(mode), position);
    visit(i, *observation);
  }
}

int EkfStateIndex::pushFrame(int frameNumber, double t) {
  int removed = parameters->cameraTrailLength;
  // The trail is full at T + 1 records, the current pose included. With T = 3 the first three
  // pushes after construction remove nothing and return 3; the fourth is the first to remove a
  // record.
  if (static_cast<size_t>(removed) < frames.size()) removed = removeFrameByScheme();
  frames.insert(frames.begin(), Frame{frameNumber, t, {}});
  return removed;
}

// Removing record r leaves the older ones at their index, while the newer ones move back by one
// when the next record is inserted. With T = 10, H = 3 and no strided part, counters 1 to 8 give
// 7, 8, 7, 9, 7, 8, 7, 10. With H = 0 the answer is T, a plain sliding window.
int EkfStateIndex::scheduledRemoval(int a) const {
  const int T = parameters->cameraTrailLength;
  const int H = hanoiLength(*parameters);
  const int S = stridedLength(*parameters);
  if (S > 0) {
    const int stride = parameters->cameraTrailStridedStride;
    // All but every stride-th removal take the record just in front of the strided part, so one
    // record per stride passes into it. The remaining counters are divided by the stride, so that
    // the Hanoi part sees consecutive values: with stride 2, counters 2, 4, 6 become 1, 2, 3.
    if (a % stride != 0) return T - 1 - S - H;
    a /= stride;
  }
  // A record survives longer the more trailing zero bits the counter had when it entered.
  // A positive int has no set bit from bit 31 on.
  for (int k = 0; k < std::min(H, 31); ++k) {
    if ((a >> k) & 1) return T - H + k;
  }
  return T;
}

int EkfStateIndex::removeFrameByScheme() {
  const OdometryParameters &o = *parameters;
  // While some trail frame holds no observation the trail is a sliding window, and the
  // schedule waits.
  const bool emptyTrailFrame =
      !o.cameraTrailFixedScheme && frames.size() >= 2 &&
      std::any_of(frames.begin() + 1, frames.end(),
                  [](const Frame &frame) { return frame.observations.empty(); });
  // The counter advances only when the schedule is consulted, so it resumes where it stopped after
  // a spell as a sliding window. Empty trail frames can come from pruneTracks, and they leave
  // through the old end.
  const int removed = emptyTrailFrame ? o.cameraTrailLength : scheduledRemoval(++schemeCounter);
  // Cannot happen through pushFrame, which calls only with more than T records; a direct call on a
  // shorter trail ends here.
  if (static_cast<size_t>(removed) >= frames.size()) {
    throw std::out_of_range("state index: record " + std::to_string(removed) + " of " +
                            std::to_string(frames.size()) + " to remove");
  }
  frames.erase(frames.begin() + removed);
  return removed;
}

void EkfStateIndex::removeNewestFrame() {
  // Record 0 is the current pose; without a trail frame there is nothing to replace.
  if (frames.size() < 2) return;
  frames.erase(frames.begin());
  // The record keeps the number and time of the replaced frame until the caller overwrites them;
  // only its observations go at once.
  frames.front().observations.clear();
}

void EkfStateIndex::listFrames(std::vector<int> &out) const {
  out.resize(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) out[i] = static_cast<int>(i);
}

bool EkfStateIndex::getPreviousPixel(int trackId, float out[2]) const {
  if (frames.size() <= 1) return false;
  const TrackObservation *observation = find(1, trackId);
  if (!observation) return false;
  out[0] = static_cast<float>(observation->pixel0.x());
  out[1] = static_cast<float>(observation->pixel0.y());
  return true;
}

bool EkfStateIndex::findTrackPoint(int trackId, size_t &frameIndex, Eigen::Vector3d &point) const {
  for (size_t i = 0;; ++i) {
    frameIndex = i;
    // Tested before find, which does not check its index. After a search that runs off the end,
    // frameIndex equals the number of records.
    if (i == frames.size()) return false;
    const TrackObservation *observation = find(i, trackId);
    if (!observation) {
      if (i == 0) continue;
      return false;
    }
    // Undoes the inverse-depth form: stereoPoint (0.2, -0.1) with inverse depth 0.5 gives the
    // point (0.4, -0.2, 2).
    const double rho = observation->stereoInverseDepth;
    if (rho > 0.0) {
      point =
          Eigen::Vector3d(observation->stereoPoint.x(), observation->stereoPoint.y(), 1.0) / rho;
      return true;
    }
  }
}

void EkfStateIndex::pruneTracks() {
  const auto &newest = frames.at(0).observations;
  for (int &slot : landmarkSlots) {
    if (newest.count(slot) == 0) slot = -1;
  }
  for (size_t i = 1; i < frames.size(); ++i) {
    frames[i].observations.eraseIf(
        [&](int trackId, const TrackObservation &) { return newest.count(trackId) == 0; });
  }
  // Runs after the erasure above, since that is what can empty a record. If record 2 ends up
  // empty, records 3 and on are cleared even of tracks that record 0 still sees.
  for (size_t i = 1; i < frames.size(); ++i) {
    if (frames[i].observations.empty()) {
      for (size_t j = i + 1; j < frames.size(); ++j) frames[j].observations.clear();
      return;
    }
  }
}

float EkfStateIndex::getTrackLength(int trackId, int mode) const {
  // Only GAP gives the oldest holder special treatment; for the other modes `last` is an index
  // that the walk never reaches.
  const size_t last = mode == GAP ? lastRecordOf(trackId) : frames.size();
  float pathLength = 0.0f;
  int count = 0;
  // The run is contiguous, so the observation of record i - 1 is the one visited before.
  const TrackObservation *previous = nullptr;
  walkRun(trackId, mode, "src/odometry/ekf_state_index:69",
          [&](size_t i, const TrackObservation &observation) {
            const TrackObservation *newer = previous;
            // Updated before the test for counting, so a step is measured to the neighbouring
            // record even when that one is not counted.
            previous = &observation;
            const bool counted = mode == ALL || !observation.usedInUpdate || i == last;
            if (!counted) return;
            ++count;
            if (i == 0) return;
            const Eigen::Vector2d step = observation.pixel0 - newer->pixel0;
            // The sum of the absolute x and y differences, not the Euclidean length: a step of (3,
            // -4) adds 7.
            pathLength += static_cast<float>(step.cwiseAbs().sum());
          });
  if (mode == RANDOM) {
    // Rounds the same product as the draw count in sampleTrackFrames, so the score equals the
    // number of frames that would be drawn: 5 unused observations at ratio 0.5 give 3.
    return static_cast<float>(std::round(count * parameters->randomTrackSamplingRatio));
  }
  return pathLength;
}

void EkfStateIndex::sampleTrackFrames(int trackId, std::vector<int> &frameList, int mode,
                                      std::mt19937 &rng) {
  frameList.clear();
  sampleScratch.clear();
  const size_t last = mode == GAP ? lastRecordOf(trackId) : frames.size();
  walkRun(trackId, mode, "src/odometry/ekf_state_index:120",
          [&](size_t i, const TrackObservation &observation) {
            const int index = static_cast<int>(i);
            // GAP takes the unused observations plus the oldest holder even if used, provided the
            // run reaches it. Both modes append in walk order, so their lists are ascending
            // without a sort.
            if (mode == ALL || (mode == GAP && (!observation.usedInUpdate || i == last))) {
              frameList.push_back(index);
            } else if (mode == RANDOM && !observation.usedInUpdate) {
              sampleScratch.push_back(index);
            }
          });
  if (mode != RANDOM) return;

  // Draws without replacement; the ratio is at most 1, so the candidates never run out.
  long draws = std::lround(sampleScratch.size() * parameters->randomTrackSamplingRatio);
  for (; draws > 0 && !sampleScratch.empty(); --draws) {
    const size_t position = rng() % sampleScratch.size();
    frameList.push_back(sampleScratch[position]);
    // Fills the hole with the last candidate, so a drawn index cannot come up again and removal
    // takes constant time. The candidates lose their order, hence the sort at the end.
    sampleScratch[position] = sampleScratch.back();
    sampleScratch.pop_back();
  }
  // The current frame is always used.
  if (!frameList.empty() && std::find(frameList.begin(), frameList.end(), 0) == frameList.end()) {
    // Replaces a draw instead of adding one, which keeps the list at the drawn size: draws 3, 1, 4
    // become 0, 1, 4.
    frameList[0] = 0;
  }
  std::sort(frameList.begin(), frameList.end());
}

// GAP marks the track in every record, listed or not, so its next sample holds only newer
// observations and the oldest one. RANDOM marks just the drawn frames, leaving the rest for later
// draws. ALL ignores the flags when sampling and sets none.
void EkfStateIndex::markTrackUsed(int trackId, const std::vector<int> &frameList, int mode) {
  if (mode == GAP) {
    for (Frame &frame : frames) {
      const auto it = frame.observations.find(trackId);
      if (it != frame.observations.end()) it->second.usedInUpdate = true;
    }
  } else if (mode == RANDOM) {
    for (const int i : frameList) frames.at(i).observations.at(trackId).usedInUpdate = true;
  }
}

int EkfStateIndex::getTrackCamera(int trackId) const {
  const auto &newest = frames.at(0).observations;
  const auto it = newest.find(trackId);
  return it == newest.end() ? -1 : it->second.camera;
}

void EkfStateIndex::getTrackObservations(int trackId, const std::vector<int> &frameList,
                                         std::vector<Eigen::Vector2d> &coordinates,
                                         std::vector<Eigen::Vector2d> &velocities,
                                         Eigen::VectorXd &z, bool stereo) const {
  coordinates.clear();
  velocities.clear();
  const int cameras = stereo ? 2 : 1;
  // Two rows per frame and camera: three listed frames in stereo give 12 entries, with camera 1
  // starting at row 6.
  z.setZero(2 * cameras * static_cast<Eigen::Index>(frameList.size()));
  Eigen::Index row = 0;
  for (int camera = 0; camera < cameras; ++camera) {
    for (const int i : frameList) {
      const TrackObservation &observation = frames.at(i).observations.at(trackId);
      z.segment<2>(row) = normalized(observation, camera);
      row += 2;
      coordinates.push_back(normalized(observation, camera));
      velocities.push_back(camera == 0 ? observation.velocity0 : observation.velocity1);
    }
  }
}

void EkfStateIndex::fillObservations(int trackId, const std::vector<int> &frameList,
                                     std::vector<PoseObservation> &records) const {
  // A mono track has one pose record per frame and carries no stereo point.
  if (records.size() == frameList.size() || frameList.empty()) return;
  for (size_t i = 0; i < frameList.size(); ++i) {
    // The first frameList.size() pose records are those of camera 0, in list order; the later ones
    // are not touched.
    PoseObservation &record = records.at(i);
    const TrackObservation &observation = frames.at(frameList[i]).observations.at(trackId);
    record.hasStereoPoint = true;
    record.stereoPoint = observation.stereoPoint;
    record.stereoInverseDepth = observation.stereoInverseDepth;
    record.stereoPointMatrix = observation.stereoPointMatrix;
  }
}

void EkfStateIndex::updatePixelVelocity(int trackId) {
  if (frames.size() < 2) return;
  const double t0 = frames[0].t;
  const double t1 = frames[1].t;
  // Keeps the division below away from a zero or negative time step.
  if (!(t0 > t1)) return;
  auto newest = frames[0].observations.find(trackId);
  auto previous = frames[1].observations.find(trackId);
  if (newest == frames[0].observations.end() || previous == frames[1].observations.end()) return;
  const TrackObservation *older = frames.size() >= 3 ? find(2, trackId) : nullptr;
  // Also runs without a second camera: both normalized1 values are then (-1, -1), and their
  // difference gives a zero velocity.
  for (int camera = 0; camera < 2; ++camera) {
    Eigen::Vector2d v =
        (normalized(newest->second, camera) - normalized(previous->second, camera)) / (t0 - t1);
    velocity(newest->second, camera) = v;
    // The previous record gets the central difference when an older record has the track.
    if (older) {
      const double t2 = frames[2].t;
      if (t0 <= t2) return;
      // For x values 0.10, 0.12 and 0.16 at 0.0, 0.1 and 0.2 s, the newest record gets 0.04 / 0.1
      // = 0.4 and the previous one 0.06 / 0.2 = 0.3.
      v = (normalized(newest->second, camera) - normalized(*older, camera)) / (t0 - t2);
    }
    velocity(previous->second, camera) = v;
  }
}

// Does not look for a slot the track already owns, so a second call for the same track takes a
// second slot. pruneTracks frees the slots again.
int EkfStateIndex::allocateLandmarkSlot(int trackId) {
  const auto free = std::find(landmarkSlots.begin(), landmarkSlots.end(), -1);
  if (free == landmarkSlots.end()) return -1;
  *free = trackId;
  return static_cast<int>(free - landmarkSlots.begin());
}

void EkfStateIndex::getTrackHistories(std::map<int, TrackHistory> &out) const {
  out.clear();
  for (const Frame &frame : frames) {
    for (const auto &[trackId, observation] : frame.observations) {
      const auto [it, inserted] = out.try_emplace(trackId);
      // Evaluated once per track, at the newest record that holds it. Records without the track
      // add no pixel, so a position in `pixels` is not a frame index.
      if (inserted) it->second.inNewestFrame = find(0, trackId) != nullptr;
      it->second.pixels.push_back(observation.pixel0);
    }
  }
}

bool EkfStateIndex::getTrackEnds(int trackId, size_t &newestIndex, size_t &oldestIndex,
                                 Eigen::Vector2d &newestCoordinates,
                                 Eigen::Vector2d &oldestCoordinates) const {
  const size_t n = frames.size();
  if (n <= 1) return false;
  for (newestIndex = 0; newestIndex < n; ++newestIndex) {
    if (find(newestIndex, trackId)) break;
  }
  if (newestIndex == n) return false;
  newestCoordinates = find(newestIndex, trackId)->normalized0;
  // Needs no lower bound, because the record found above stops the search at the latest. A track
  // held by one record alone gives false, yet all four outputs are set.
  for (oldestIndex = n - 1; !find(oldestIndex, trackId); --oldestIndex) {
  }
  oldestCoordinates = find(oldestIndex, trackId)->normalized0;
  return newestIndex != oldestIndex;
}

}  // namespace odometry
