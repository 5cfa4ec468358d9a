#include "odometry/backend/diagnostics/gyroscope_turn.hpp"

#include <algorithm>
#include <cmath>

#include "odometry/backend/diagnostics/camera_turn.hpp"

namespace odometry {
namespace {

// The rest that makes the bias known.
constexpr double REST_NEEDED = 0.25;  // s
// Above the bias of any gyroscope in rad/s (3 degrees per second is a poor one).
constexpr double LARGEST_BIAS = 0.1;  // rad/s
// Between two frames, a camera turn below REST_TURN counts as the rig at rest for learning the
// bias, and one above MOVING_TURN as the rig turning: beyond the fit's noise at rest (up to 0.04
// degrees).
constexpr double REST_TURN = 0.025 * M_PI / 180.0;
constexpr double MOVING_TURN = 0.05 * M_PI / 180.0;
// Rest counts once the camera has shown it this much longer: a rig that starts to turn does so
// too slowly at first for the camera to show it (a degree per second is a fortieth of a degree
// between frames at 40 Hz), and so may a hand at the ends of its sweeps.
constexpr double REST_CONFIRMATION = 0.15;  // s

}  // namespace

void GyroscopeTurn::addSample(double t, const Eigen::Vector3d &angularVelocity) {
  if (!angularVelocity.allFinite() || !std::isfinite(t)) return;
  if (samples.empty()) {
    samples.push_back({t, angularVelocity, Eigen::Vector3d::Zero()});
    return;
  }
  const Sample &previous = samples.back();
  const double dt = t - previous.t;
  if (!(dt > 0.0)) return;
  samples.push_back(
      {t, angularVelocity, previous.integral + 0.5 * (previous.rate + angularVelocity) * dt});
  while (samples.front().t < t - HISTORY_SECONDS) samples.pop_front();
}

Eigen::Vector3d GyroscopeTurn::integralAt(double t) const {
  std::size_t after = 0;
  return integralAt(t, after);
}

Eigen::Vector3d GyroscopeTurn::integralAt(double t, std::size_t &after) const {
  if (t <= samples.front().t) return samples.front().integral;
  if (t >= samples.back().t) return samples.back().integral;
  if (after == 0) {
    after = std::size_t(std::upper_bound(samples.begin(), samples.end(), t,
                                         [](double time, const Sample &s) { return time < s.t; }) -
                        samples.begin());
  }
  while (samples[after].t <= t) ++after;
  const Sample &a = samples[after - 1], &b = samples[after];
  const double s = t - a.t;
  const Eigen::Vector3d rate = a.rate + (b.rate - a.rate) * (s / (b.t - a.t));
  return a.integral + 0.5 * (a.rate + rate) * s;
}

Eigen::Vector3d GyroscopeTurn::readingAt(double t) const {
  if (t <= samples.front().t) return samples.front().rate;
  if (t >= samples.back().t) return samples.back().rate;
  const auto after = std::upper_bound(samples.begin(), samples.end(), t,
                                      [](double time, const Sample &s) { return time < s.t; });
  const Sample &a = *(after - 1), &b = *after;
  return a.rate + (b.rate - a.rate) * ((t - a.t) / (b.t - a.t));
}

Eigen::Vector3d GyroscopeTurn::bias() const {
  if (!biasKnown()) return Eigen::Vector3d::Zero();
  return restTurn / restDuration;
}

Eigen::Vector3d GyroscopeTurn::turn(double from, double to) const {
  if (samples.empty()) return Eigen::Vector3d::Zero();
  const double first = std::clamp(from, samples.front().t, samples.back().t);
  const double last = std::clamp(to, samples.front().t, samples.back().t);
  return integralAt(last) - integralAt(first) - bias() * (last - first);
}

void GyroscopeTurn::shiftedTurns(double from, double to, double firstOffset, double step, int count,
                                 Eigen::Vector3d *turns) const {
  if (samples.empty()) {
    for (int k = 0; k < count; ++k) turns[k].setZero();
    return;
  }
  const double oldest = samples.front().t, newest = samples.back().t;
  const Eigen::Vector3d bias = this->bias();
  // The largest offset first, so that the times grow.
  std::size_t afterFrom = 0, afterTo = 0;
  for (int k = count - 1; k >= 0; --k) {
    const double offset = firstOffset + k * step;
    const double first = std::clamp(from - offset, oldest, newest);
    const double last = std::clamp(to - offset, oldest, newest);
    turns[k] = integralAt(last, afterTo) - integralAt(first, afterFrom) - bias * (last - first);
  }
}

void GyroscopeTurn::shiftedRotations(double from, double to, double firstOffset, double step,
                                     int count, Eigen::Matrix3d *rotations) const {
  if (samples.empty()) {
    for (int k = 0; k < count; ++k) rotations[k].setIdentity();
    return;
  }
  const double oldest = samples.front().t, newest = samples.back().t;
  const double lastOffset = firstOffset + (count - 1) * step;
  const double earliest = std::clamp(from - std::max(firstOffset, lastOffset), oldest, newest);
  const double latest = std::clamp(to - std::min(firstOffset, lastOffset), oldest, newest);
  const Eigen::Vector3d bias = this->bias();
  // The sample at or before the earliest time, and the orientations from it on.
  std::size_t first =
      std::size_t(std::upper_bound(samples.begin(), samples.end(), earliest,
                                   [](double time, const Sample &s) { return time < s.t; }) -
                  samples.begin());
  first = first > 0 ? first - 1 : 0;
  orientations.assign(1, Eigen::Matrix3d::Identity());
  for (std::size_t i = first; i + 1 < samples.size() && samples[i].t < latest; ++i) {
    const Sample &a = samples[i], &b = samples[i + 1];
    const Eigen::Vector3d turn = (0.5 * (a.rate + b.rate) - bias) * (b.t - a.t);
    orientations.push_back(orientations.back() * rotationOfTurn(turn));
  }
  // The orientation at t within the samples composed, the reading interpolated.
  const auto orientationAt = [&](double t) -> Eigen::Matrix3d {
    t = std::clamp(t, oldest, newest);
    const std::size_t after =
        std::size_t(std::upper_bound(samples.begin(), samples.end(), t,
                                     [](double time, const Sample &s) { return time < s.t; }) -
                    samples.begin());
    const std::size_t i = std::clamp(after, first + 1, first + orientations.size()) - 1;
    const Sample &a = samples[i];
    if (i + 1 >= samples.size() || t <= a.t) return orientations[i - first];
    const Sample &b = samples[i + 1];
    const double s = t - a.t;
    const Eigen::Vector3d rate = a.rate + (b.rate - a.rate) * (s / (b.t - a.t));
    return orientations[i - first] * rotationOfTurn((0.5 * (a.rate + rate) - bias) * s);
  };
  for (int k = 0; k < count; ++k) {
    const double offset = firstOffset + k * step;
    rotations[k] = orientationAt(from - offset).transpose() * orientationAt(to - offset);
  }
}

Eigen::Vector3d GyroscopeTurn::rate(double t) const {
  if (samples.empty()) return Eigen::Vector3d::Zero();
  return readingAt(t) - bias();
}

bool GyroscopeTurn::biasKnown() const {
  return restDuration >= REST_NEEDED;
}

void GyroscopeTurn::takeAsRest(double from, double to) {
  if (samples.empty() || to <= restTakenUntil) return;
  restTakenUntil = to;
  const double first = std::clamp(from, samples.front().t, samples.back().t);
  const double last = std::clamp(to, samples.front().t, samples.back().t);
  const double duration = last - first;
  if (!(duration > 0.0)) return;
  const Eigen::Vector3d readings = integralAt(last) - integralAt(first);
  if (readings.norm() > LARGEST_BIAS * duration) return;
  unconfirmedRest.push_back({last, duration, readings});
  while (!unconfirmedRest.empty() && unconfirmedRest.front().end <= last - REST_CONFIRMATION) {
    restTurn += unconfirmedRest.front().readings;
    restDuration += unconfirmedRest.front().duration;
    unconfirmedRest.pop_front();
  }
}

void GyroscopeTurn::addCameraTurn(double from, double to, double angle) {
  if (angle < REST_TURN) takeAsRest(from, to);
  if (angle >= MOVING_TURN) unconfirmedRest.clear();
}

}  // namespace odometry
