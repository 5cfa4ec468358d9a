#include "odometry/backend/stretch_record.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace odometry {

StretchRecord::StretchRecord(const Eigen::Matrix3d &cameraToImu, const Eigen::Vector3d &cameraInImu,
                             double gravityMagnitude)
    : cameraToImu(cameraToImu), cameraInImu(cameraInImu), gravityMagnitude(gravityMagnitude) {}

void StretchRecord::clear() {
  readings.clear();
  frames.clear();
}

void StretchRecord::addImuSample(double t, const Eigen::Vector3d &angularVelocity,
                                 const Eigen::Vector3d &acceleration) {
  if (!angularVelocity.allFinite() || !acceleration.allFinite()) return;
  if (!readings.empty() && !(t - readings.back().t <= LONGEST_STEP_SECONDS)) clear();
  readings.push_back({t, angularVelocity, acceleration});
  // One reading older than the frames, shifted, stays: it carries the IMU to the first of them.
  const double from =
      (frames.empty() ? t - STRETCH_SECONDS : frames.front().t) - CLOCK_SHIFT_SECONDS;
  while (readings.size() > 2 && readings[1].t <= from) readings.pop_front();
}

void StretchRecord::addFrame(double t, std::vector<std::pair<int, Eigen::Vector3d>> rays) {
  if (readings.empty() || t < readings.front().t) return;
  frames.push_back({t, std::move(rays)});
  // The newest frame at least STRETCH_SECONDS old stays: frames whose times jitter would else
  // never span the stretch.
  while (frames.size() > 2 && frames[1].t <= t - STRETCH_SECONDS + TIME_TOLERANCE) {
    frames.pop_front();
  }
}

bool StretchRecord::spansStretch() const {
  return frames.size() >= 2 &&
         frames.back().t - frames.front().t >= STRETCH_SECONDS - TIME_TOLERANCE;
}

StretchRecord::KeptFit StretchRecord::fitKept() const {
  if (!spansStretch()) return {};
  std::map<int, int> seen;
  for (const Frame &frame : frames) {
    for (const auto &ray : frame.rays) ++seen[ray.first];
  }
  std::vector<std::pair<int, int>> byCount;  // (-frames seen, id): most seen first, then by id
  for (const auto &[id, count] : seen) {
    if (count >= 3) byCount.emplace_back(-count, id);
  }
  std::sort(byCount.begin(), byCount.end());
  if (static_cast<int>(byCount.size()) > MOST_TRACKS) byCount.resize(MOST_TRACKS);
  KeptFit fit;
  for (const auto &entry : byCount) fit.kept.insert(entry.second);
  fit.solution = stretchOf(fit.kept, 0.0).solve();
  return fit;
}

// Frames whose times are off the IMU's turn the rays against the gyroscope, and the velocity
// that fits them least badly is wrong, at times with gravity of the right size: on a real walk
// whose frames came 0.1 s late, filters seeded and judged by it tracked at up to 7 m/s. Shifted
// toward the IMU's clock, such frames fit clearly better than as given.
bool StretchRecord::offTheClock(const KeptFit &fit) const {
  const double early = stretchOf(fit.kept, -CLOCK_SHIFT_SECONDS).costNear(fit.solution);
  const double late = stretchOf(fit.kept, CLOCK_SHIFT_SECONDS).costNear(fit.solution);
  return std::min(early, late) < CLOCK_COST_SHARE * fit.solution.cost;
}

VisualInertialStretch::Solution StretchRecord::solve() const {
  const KeptFit fit = fitKept();
  // Only a velocity it fixes is worth the two fits of the clock, each a third of the cost.
  if (!fit.solution.fixesVelocity(gravityMagnitude)) return fit.solution;
  if (offTheClock(fit)) return {};
  return fit.solution;
}

double StretchRecord::fittedGravity() const {
  const double none = std::numeric_limits<double>::quiet_NaN();
  const KeptFit fit = fitKept();
  const VisualInertialStretch::Solution &solution = fit.solution;
  if (!solution.velocityDetermined() ||
      !(solution.velocityDeviation <= GRAVITY_FIT_VELOCITY_DEVIATION)) {
    return none;
  }
  const double size = solution.gravity.norm();
  // A size near the setting tells nothing against it: only one off it is worth the fits of the
  // clock.
  const bool nearSetting =
      std::abs(size / gravityMagnitude - 1.0) <= VisualInertialStretch::GRAVITY_SHARE;
  if (!nearSetting && offTheClock(fit)) return none;
  return size;
}

VisualInertialStretch StretchRecord::stretchOf(const std::set<int> &kept, double frameShift) const {
  VisualInertialStretch stretch(cameraToImu, cameraInImu);
  std::size_t next = 0;
  for (const Frame &frame : frames) {
    // Frames the IMU does not reach, shifted either way, are left out of each stretch alike.
    if (frame.t - CLOCK_SHIFT_SECONDS < readings.front().t) continue;
    const double t = frame.t + frameShift;
    for (; next < readings.size() && readings[next].t <= t; ++next) {
      stretch.addImuSample(readings[next].t, readings[next].angularVelocity,
                           readings[next].acceleration);
    }
    std::vector<std::pair<int, Eigen::Vector3d>> rays;
    for (const auto &ray : frame.rays) {
      if (kept.count(ray.first) > 0) rays.push_back(ray);
    }
    stretch.addFrame(t, rays);
  }
  for (; next < readings.size(); ++next) {
    stretch.addImuSample(readings[next].t, readings[next].angularVelocity,
                         readings[next].acceleration);
  }
  return stretch;
}

}  // namespace odometry
