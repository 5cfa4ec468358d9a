// The geometry of the visual update per track: camera poses of the track's frames,
// triangulation with derivatives and the measurement Jacobian, for one 10-frame track and for
// a batch of 20 such tracks, on the default trail of 20 poses. Times are per track or per batch.
#include <benchmark/benchmark.h>

#include "odometry/filter/track_triangulation.hpp"
#include "odometry/filter/visual_update_jacobian.hpp"
#include "tests/odometry/filter/track_scene.hpp"

namespace {

constexpr int TRAIL_LENGTH = 20;
constexpr int TRACK_FRAMES = 10;
constexpr int BATCH_TRACKS = 20;
constexpr double PIXEL_NOISE = 1e-3;  // normalised units, about half a pixel

std::vector<int> trackFrames() {
  std::vector<int> frames;
  for (int f = 0; f < TRACK_FRAMES; ++f) frames.push_back(f);
  return frames;
}

// The visual update's buffers, reused from track to track as the back end does.
class TrackGeometry {
 public:
  explicit TrackGeometry(const tracktest::TrackScene &scene)
      : scene(scene), triangulator(scene.parameters) {
    jacobian.triangulation = &output;
    jacobian.velocities = &scene.velocities;
    jacobian.poseObservations = &poses;
    jacobian.frames = &scene.frames;
    jacobian.stateDimension = static_cast<int>(scene.state.size());
    jacobian.estimateTimeShift = true;
  }

  int run(const tracktest::Observations &observations, bool compact) {
    odometry::computeCameraPoses(*scene.filter, scene.frames, scene.parameters, 0, scene.stereo,
                                 poses);
    const odometry::TriangulationInput input = scene.triangulationInput(observations, poses);
    if (triangulator.triangulate(input, output, nullptr) != odometry::TriangulationOutcome::OK) {
      return -1;
    }
    output.foldStereoRecords(scene.frames.size());
    jacobian.compactColumns = compact;
    return jacobian.compute(H, h);
  }

 private:
  const tracktest::TrackScene &scene;
  odometry::Triangulator triangulator;
  odometry::PoseObservations poses;
  odometry::TriangulationOutput output;
  odometry::VisualJacobian jacobian;
  Eigen::MatrixXd H;
  Eigen::VectorXd h;
};

std::vector<tracktest::Observations> observeTracks(const tracktest::TrackScene &scene, int count) {
  std::vector<tracktest::Observations> tracks;
  for (int i = 0; i < count; ++i) {
    const Eigen::Vector3d offset(0.1 * (i % 5) - 0.2, 0.1 * (i / 5) - 0.15, 0.3 * (i % 3));
    tracks.push_back(scene.observe(scene.point + offset, PIXEL_NOISE, 100 + i));
  }
  return tracks;
}

void BM_OneTrack(benchmark::State &state) {
  const bool stereo = state.range(0) != 0;
  tracktest::TrackScene scene(trackFrames(), stereo, TRAIL_LENGTH);
  scene.filter->setState(scene.state);
  TrackGeometry geometry(scene);
  const tracktest::Observations observations = observeTracks(scene, 1)[0];
  for (auto _ : state) {
    if (geometry.run(observations, true) != 0) state.SkipWithError("track failed");
  }
}
BENCHMARK(BM_OneTrack)->ArgName("stereo")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A batch frame: every track's Jacobian spans the whole state.
void BM_TrackBatch(benchmark::State &state) {
  tracktest::TrackScene scene(trackFrames(), false, TRAIL_LENGTH);
  scene.filter->setState(scene.state);
  TrackGeometry geometry(scene);
  const std::vector<tracktest::Observations> tracks = observeTracks(scene, BATCH_TRACKS);
  for (auto _ : state) {
    for (const tracktest::Observations &observations : tracks) {
      if (geometry.run(observations, false) != 0) state.SkipWithError("track failed");
    }
  }
}
BENCHMARK(BM_TrackBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
