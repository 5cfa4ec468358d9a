#include "odometry/backend/stretch_record.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace odometry {

StretchRecord::StretchRecord(const Eigen::Matrix3d &cameraToImu, const Eigen::Vector3d &cameraInImu)
    : cameraToImu(cameraToImu), cameraInImu(cameraInImu) {}

void StretchRecord::clear() {
  readings.clear();
  frames.clear();
}

void StretchRecord::addImuSample(double t, const Eigen::Vector3d &angularVelocity,
                                 const Eigen::Vector3d &acceleration) {
  if (!angularVelocity.allFinite() || !acceleration.allFinite()) return;
  if (!readings.empty() && !(t - readings.back().t <= LONGEST_STEP_SECONDS)) clear();
  readings.push_back({t, angularVelocity, acceleration});
  // One reading older than the frames stays: it carries the IMU to the first of them.
  const double from = frames.empty() ? t - STRETCH_SECONDS : frames.front().t;
  while (readings.size() > 2 && readings[1].t <= from) readings.pop_front();
}

void StretchRecord::addFrame(double t, std::vector<std::pair<int, Eigen::Vector3d>> rays) {
  if (readings.empty() || t < readings.front().t) return;
  frames.push_back({t, std::move(rays)});
  while (frames.size() > 1 && frames.front().t < t - STRETCH_SECONDS) frames.pop_front();
}

VisualInertialStretch::Solution StretchRecord::solve() const {
  if (frames.size() < 2 || frames.back().t - frames.front().t < STRETCH_SECONDS - 1e-6) {
    return {};
  }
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
  std::set<int> kept;
  for (const auto &entry : byCount) kept.insert(entry.second);

  VisualInertialStretch stretch(cameraToImu, cameraInImu);
  std::size_t next = 0;
  for (const Frame &frame : frames) {
    for (; next < readings.size() && readings[next].t <= frame.t; ++next) {
      stretch.addImuSample(readings[next].t, readings[next].angularVelocity,
                           readings[next].acceleration);
    }
    std::vector<std::pair<int, Eigen::Vector3d>> rays;
    for (const auto &ray : frame.rays) {
      if (kept.count(ray.first) > 0) rays.push_back(ray);
    }
    stretch.addFrame(frame.t, rays);
  }
  for (; next < readings.size(); ++next) {
    stretch.addImuSample(readings[next].t, readings[next].angularVelocity,
                         readings[next].acceleration);
  }
  return stretch.solve();
}

}  // namespace odometry
