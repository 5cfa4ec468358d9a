// The demonstration: a stereo camera pair and an IMU carried through the synthetic world, fed to
// the engine through the public API as a host program feeds a live rig (IMU samples from one
// thread, frames from another). Prints its progress and the accuracy against the truth, and
// writes both trajectories and pictures into an output folder.
//
//   vio_demo [--seconds S] [output folder]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <quilvane/bitmap.hpp>
#include <quilvane/visualization.hpp>
#include <quilvane/vio.hpp>

#include "tools/simulation/alignment.hpp"
#include "tools/simulation/rig_calibration.hpp"
#include "tools/simulation/scenario.hpp"
#include "trajectory_files.hpp"
#include "walk_run.hpp"
#include "walk_sequence.hpp"

namespace {

using demo::FRAME_RATE;
constexpr double PROGRESS_INTERVAL = 5.0;  // seconds of data between progress lines
// A worker thread does the processing; the callers wait only when it is this many jobs behind.
constexpr const char *CONFIGURATION = "processingQueueSize: 8\n";

const char *const USAGE =
    "usage: vio_demo [--seconds S] [output folder]\n"
    "  --seconds S     length of the sequence in seconds (default 30, at most 600)\n"
    "  output folder   where the trajectories and pictures go (default demo-output/)\n";

// INIT and TRACKING have their own names; whatever else the engine reports is shown as
// LOST_TRACKING.
const char *statusName(quilvane::TrackingStatus status) {
  switch (status) {
    case quilvane::TrackingStatus::INIT:
      return "INIT";
    case quilvane::TrackingStatus::TRACKING:
      return "TRACKING";
    default:
      return "LOST_TRACKING";
  }
}

using demo::Comparison;
using demo::OutputLog;

Eigen::Vector3d toEigen(const quilvane::Vector3d &v) { return {v.x, v.y, v.z}; }

// Length of the path through the poses' positions, in their order. An empty trajectory counts as 0
// without asking distanceTravelled.
double travelled(const demo::Trajectory &trajectory) {
  simulation::Positions positions;
  for (const quilvane::Pose &pose : trajectory) positions.push_back(toEigen(pose.position));
  return positions.empty() ? 0.0 : simulation::distanceTravelled(positions);
}

// One line per PROGRESS_INTERVAL of data: time, frames, status, error of the track so far.
class Progress {
 public:
  // Keeps references only, so the scenario and the log must outlive this object. The table's
  // heading is printed here, before the first frame is fed.
  Progress(const simulation::Scenario &scenario, const OutputLog &log)
      : scenario(scenario), log(log) {
    std::printf("\n     data     frames  status             error\n");
  }

  // Called with the index of each frame fed. At a frame rate of 20, for instance, a line would
  // come after every 100th index (100, 200 and so on) and after the last frame, whatever its
  // index. Index 0 is passed over unless it is the only frame.
  void frameDone(int frame) {
    const int total = scenario.frameCount();
    const int every = static_cast<int>(std::lround(PROGRESS_INTERVAL * FRAME_RATE));
    if ((frame == 0 || frame % every != 0) && frame + 1 != total) return;
    // A copy of the log as it stands now. The engine works behind the feeding threads, so the
    // newest entry may belong to an earlier frame than the one just fed.
    const std::vector<OutputLog::Entry> entries = log.all();
    const char *status = entries.empty() ? "-" : statusName(entries.back().status);
    char error[32] = "-";
    // The error column keeps its dash until there are two outputs, while the newest one is not
    // TRACKING, and when compare has no result to give.
    if (entries.size() > 1 && entries.back().status == quilvane::TrackingStatus::TRACKING) {
      if (const auto comparison = demo::compare(entries, scenario)) {
        std::snprintf(error, sizeof(error), "%.3f m", comparison->errors.final);
      }
    }
    std::printf("  %5.1f s  %4d/%-4d  %-13s  %9s\n", scenario.frameTime(frame), frame + 1, total,
                status, error);
    std::fflush(stdout);
  }

 private:
  const simulation::Scenario &scenario;
  const OutputLog &log;
};

// The bitmaps hold RGB(A); PNG files are written from OpenCV's BGR(A) order.
void writeBitmap(const std::string &path, quilvane::Bitmap &bitmap) {
  const cv::Mat pixels = bitmap.asOpenCV();
  cv::Mat ordered;
  if (pixels.channels() == 4) {
    cv::cvtColor(pixels, ordered, cv::COLOR_RGBA2BGRA);
  } else if (pixels.channels() == 3) {
    cv::cvtColor(pixels, ordered, cv::COLOR_RGB2BGR);
  } else {
    // Other channel counts have no red and blue to swap. The assignment shares the pixels instead
    // of copying them.
    ordered = pixels;
  }
  // The test for an empty picture comes first because imwrite raises an OpenCV error of its own on
  // one; this way both failures name the path.
  if (ordered.empty() || !cv::imwrite(path, ordered)) {
    throw std::runtime_error("cannot write " + path);
  }
}

// The frame view picks its own bitmap format and size, while the map is drawn at a fixed 800 by
// 600. Both bitmaps are written as they are after the last update, so this belongs after the
// feeding.
void writeDebugViews(const std::string &folder, quilvane::Visualization &frameView,
                     quilvane::Visualization &mapView) {
  const std::unique_ptr<quilvane::Bitmap> frame = frameView.createDefaultBitmap();
  frameView.visualize(*frame);
  writeBitmap(folder + "/frame_view.png", *frame);
  const std::unique_ptr<quilvane::Bitmap> map =
      quilvane::Bitmap::create(800, 600, quilvane::ColorFormat::RGBA);
  mapView.visualize(*map);
  writeBitmap(folder + "/map_view.png", *map);
}

void printSummary(const std::vector<OutputLog::Entry> &entries,
                  const std::optional<Comparison> &comparison,
                  const simulation::Scenario &scenario, double runSeconds) {
  // The true path covers each frame of the walk, also those before the first TRACKING output. The
  // true distance can therefore exceed the estimated one merely because tracking began late.
  demo::Trajectory truePath;
  for (int i = 0; i < scenario.frameCount(); ++i) {
    truePath.push_back(demo::truePose(scenario, scenario.frameTime(i)));
  }
  const double duration = scenario.settings().duration;
  std::printf("\nResult (TRACKING outputs, aligned with the truth in position and heading)\n");
  if (comparison) {
    const simulation::PositionErrors &e = comparison->errors;
    const double distance = travelled(truePath);
    std::printf("  distance travelled  %7.1f m    (estimated %.1f m)\n", distance,
                travelled(comparison->estimated));
    std::printf("  position error      %7.3f m    rms; max %.3f m, at the end %.3f m\n", e.rms,
                e.max, e.final);
    // The error at the end relative to the true distance: 0.15 m after 30 m prints as 0.50 %. A
    // walk without movement prints 0 instead of dividing by zero.
    std::printf("  drift               %7.2f %%    of the distance, at the end\n",
                distance > 0 ? 100.0 * e.final / distance : 0.0);
    std::printf("  tracking            %7zu      of %zu outputs, the first at %.2f s\n",
                comparison->estimated.size(), entries.size(), comparison->firstTracking);
  } else {
    std::printf("  the engine never reported TRACKING (%zu outputs): no error to show\n",
                entries.size());
  }
  // 30 s of data handled in 12 s prints as 2.5x real time; a value below 1 means that the engine
  // could not keep up with a live rig.
  std::printf("  run time            %7.1f s    for %.1f s of data (%.1fx real time)\n",
              runSeconds, duration, duration / runSeconds);
}

void printFiles(const std::string &folder) {
  std::printf("\nFiles in %s/\n", folder.c_str());
  std::printf("  estimate.csv     estimated poses (time, x, y, z, qx, qy, qz, qw), aligned\n");
  std::printf("  truth.csv        true poses at the same times\n");
  std::printf("  top_view.png     both trajectories from above\n");
  std::printf("  frame_view.png   the last frame with its feature tracks (engine debug view)\n");
  std::printf("  map_view.png     the engine's map of its trajectory (engine debug view)\n");
}

// Takes the output callback away before what it refers to goes, also when an error ends the
// run while the engine's worker may still deliver outputs.
struct CallbackRemoval {
  quilvane::Vio &vio;
  ~CallbackRemoval() { vio.setOutputCallback({}); }
};

// Builds the scenario and the engine, feeds the walk, then writes the files and the summary.
// Returns 0 if the track could be compared with the truth and 1 if not, so the exit status also
// tells whether the engine tracked at all.
int run(const demo::Options &options) {
  const simulation::Scenario scenario(demo::walkSequence(options.seconds));
  std::printf("quilvane demonstration\n");
  std::printf(
      "  A stereo camera pair (640x400, %.0f Hz) and an IMU (%.0f Hz) walk %.0f s through a\n"
      "  synthetic room. Frames and IMU samples reach the engine from two threads through the\n"
      "  public API; errors are of the position after aligning the track with the truth.\n",
      FRAME_RATE, scenario.imu().settings().rate, options.seconds);
  std::filesystem::create_directories(options.folder);

  // The clock starts after the scenario is made but before the engine is built, so the run time
  // includes the engine's set-up.
  const auto started = std::chrono::steady_clock::now();
  // Declared before the engine, and so destroyed after it: the callback below writes into this log
  // by reference.
  OutputLog log;
  std::unique_ptr<quilvane::Vio> vio =
      quilvane::Vio::builder()
          .setCalibrationJSON(simulation::calibrationJson(scenario.rig()))
          .setConfigurationYAML(CONFIGURATION)
          .build();
  // The visualisations refer to the engine and go before it.
  const std::shared_ptr<quilvane::Visualization> frameView = vio->createVisualization("VIDEO");
  const std::shared_ptr<quilvane::Visualization> mapView = vio->createVisualization("POSE");
  // Everything is captured by reference and the call may come from the engine's worker, at the
  // same time as Progress reads the log on another thread.
  vio->setOutputCallback([&](std::shared_ptr<const quilvane::VioOutput> output) {
    log.add(*output);
    frameView->update(output);
    mapView->update(output);
  });
  // Locals are destroyed in reverse order, so this one, declared after the log, the engine and
  // both views, clears the callback while all of them still exist. Moving it above any of them
  // would break that.
  const CallbackRemoval removal{*vio};
  Progress progress(scenario, log);
  demo::feedWalk(*vio, scenario, {}, [&](int frame) { progress.frameDone(frame); });
  const double runSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  writeDebugViews(options.folder, *frameView, *mapView);
  const std::vector<OutputLog::Entry> entries = log.all();
  const std::optional<Comparison> comparison = demo::compare(entries, scenario);
  // Without a comparison a default one stands in, so that both CSV files and the picture are
  // written in either case and files from an earlier run in the same folder are not mistaken for
  // this one's.
  const Comparison written = comparison ? *comparison : Comparison();
  demo::writeTrajectoryCsv(options.folder + "/estimate.csv", written.estimated);
  demo::writeTrajectoryCsv(options.folder + "/truth.csv", written.truth);
  demo::drawTopView(options.folder + "/top_view.png", written.estimated, written.truth);

  printSummary(entries, comparison, scenario, runSeconds);
  printFiles(options.folder);
  return comparison ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const demo::Options options = demo::parseOptions(argc, argv, USAGE, "demo-output");
  try {
    return run(options);
  } catch (const std::exception &error) {
    // The status is 1 here as well as for a run that never tracked; only the message on standard
    // error tells the two apart.
    std::fprintf(stderr, "vio_demo: %s\n", error.what());
    return 1;
  }
}
