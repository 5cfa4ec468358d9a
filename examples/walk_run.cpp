/*
 * Carries a simulated walk to the engine and scores what comes back. feedWalk turns the scenario
 * into stamped IMU samples and frames and hands them over, from two threads or in a fixed order
 * from one. The outputs collect in an OutputLog, whose mutex lets a callback add while another
 * thread reads. compare then works on a copy of that log, pairing the TRACKING entries with true
 * poses before it aligns them.
 */
#include "walk_run.hpp"

#include <cmath>
#include <cstdlib>

#include <Eigen/Geometry>

#include "tools/simulation/sensor_streams.hpp"
#include "walk_sequence.hpp"

namespace demo {

std::optional<double> readNumber(const std::string &text) {
  char *end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // An empty text needs its own test, since strtod stops at its terminator just as after a full
  // number. For abc nothing is converted and end stays on the a; 1e999 overflows to infinity and
  // fails the last test.
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<TimeSpan> readTimeSpan(const std::string &text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::optional<double> from = readNumber(text.substr(0, colon));
  // Everything after the first colon must be one number, so 1:2:3 fails on 2:3, and 2: fails on
  // the empty text.
  const std::optional<double> to = readNumber(text.substr(colon + 1));
  if (!from || !to || !(*from < *to)) return std::nullopt;
  return TimeSpan{*from, *to};
}

void OutputLog::add(const quilvane::VioOutput &output) {
  std::lock_guard<std::mutex> lock(mutex);
  entries.push_back({output.pose, output.velocity, output.status, output.positionCovariance});
}

std::vector<OutputLog::Entry> OutputLog::all() const {
  std::lock_guard<std::mutex> lock(mutex);
  return entries;
}

void feedWalk(quilvane::Vio &vio, const simulation::Scenario &scenario, const WalkFeed &feed,
              const std::function<void(int)> &frameDone) {
  const std::vector<simulation::ImuSample> samples =
      scenario.imu().samples(0.0, scenario.settings().duration + IMU_AFTER_LAST_FRAME);
  std::vector<double> imuTimes, frameTimes;
  for (const simulation::ImuSample &sample : samples) imuTimes.push_back(sample.time);
  for (int i = 0; i < scenario.frameCount(); ++i) {
    frameTimes.push_back(scenario.frameTime(i) + feed.frameTimeOffset);
  }
  const int width = scenario.rig().width(), height = scenario.rig().height();
  const auto giveSample = [&](int i) {
    const simulation::ImuSample &sample = samples[i];
    // A sample left out also skips afterImuSample, but its time stays in imuTimes, so frames keep
    // their schedule through the gap.
    if (feed.imuLeftOut.contains(sample.time)) return;
    const Eigen::Vector3d &a = sample.accelerometer;
    const Eigen::Vector3d g = sample.gyroscope * feed.gyroscopeScale;
    // The acceleration goes in first, so that it is already there if addGyro runs the processing
    // for this instant.
    vio.addAcc(sample.time, {a.x(), a.y(), a.z()});
    vio.addGyro(sample.time, {g.x(), g.y(), g.z()});
    if (feed.afterImuSample) feed.afterImuSample(sample.time);
  };
  const auto giveFrame = [&](int frame) {
    // Tested on the true time, not the stamp: with an offset of 0.1 s and the span 2:5, the frame
    // of 1.95 s is still given, stamped 2.05.
    if (feed.framesLeftOut.contains(scenario.frameTime(frame))) return;
    if (feed.features) {
      const std::vector<quilvane::MonocularFeature> features =
          simulation::toMonocularFeatures(scenario.features(frame, 0));
      vio.addFrameMonoFeatures(frameTimes[frame], width, height, features.data(), features.size(),
                               0);
    } else {
      const cv::Mat left = scenario.render(frame, 0), right = scenario.render(frame, 1);
      vio.addFrameStereoData(frameTimes[frame], left.cols, left.rows, left.data, right.data,
                             quilvane::ColorFormat::GRAY, 0);
    }
    frameDone(frame);
  };
  if (!feed.inOrder) {
    simulation::feedFromTwoThreads(imuTimes, frameTimes, giveSample, giveFrame);
    return;
  }
  // Each frame right after the IMU sample that reaches its stamp, where the two threads give it
  // at the earliest.
  int nextFrame = 0;
  for (int i = 0; i < static_cast<int>(samples.size()); ++i) {
    giveSample(i);
    // A loop, as several frames can be due at once: with a negative offset, all stamps up to the
    // first sample's time follow that sample.
    while (nextFrame < scenario.frameCount() && frameTimes[nextFrame] <= imuTimes[i]) {
      giveFrame(nextFrame++);
    }
  }
}

namespace {

Eigen::Vector3d toEigen(const quilvane::Vector3d &v) { return {v.x, v.y, v.z}; }

}  // namespace

std::optional<Comparison> compare(const std::vector<OutputLog::Entry> &entries,
                                  const simulation::Scenario &scenario) {
  Comparison comparison;
  simulation::Positions estimatedPositions, truePositions;
  for (const OutputLog::Entry &entry : entries) {
    if (entry.status != quilvane::TrackingStatus::TRACKING) continue;
    // Has to precede the push_back below, as an empty list marks the first tracked output.
    if (comparison.estimated.empty()) comparison.firstTracking = entry.pose.time;
    comparison.estimated.push_back(entry.pose);
    comparison.truth.push_back(truePose(scenario, entry.pose.time));
    estimatedPositions.push_back(toEigen(entry.pose.position));
    truePositions.push_back(toEigen(comparison.truth.back().position));
  }
  if (comparison.estimated.empty()) return std::nullopt;
  comparison.errors = simulation::positionErrorsAfterAlignment(estimatedPositions, truePositions);
  const simulation::YawAlignment &alignment = comparison.errors.alignment;
  const Eigen::Quaterniond yaw(Eigen::AngleAxisd(alignment.yaw, Eigen::Vector3d::UnitZ()));
  for (quilvane::Pose &pose : comparison.estimated) {
    const Eigen::Vector3d p = alignment.apply(toEigen(pose.position));
    const quilvane::Quaternion &q = pose.orientation;
    // The heading turn is applied on the left because it acts in the world frame. Eigen's
    // constructor takes w first, whereas the engine's quaternion is filled with w last.
    const Eigen::Quaterniond turned = yaw * Eigen::Quaterniond(q.w, q.x, q.y, q.z);
    pose.position = {p.x(), p.y(), p.z()};
    pose.orientation = {turned.x(), turned.y(), turned.z(), turned.w()};
  }
  return comparison;
}

}  // namespace demo
