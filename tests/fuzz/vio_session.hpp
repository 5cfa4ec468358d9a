#ifndef QUILVANE_TESTS_FUZZ_VIO_SESSION_HPP
#define QUILVANE_TESTS_FUZZ_VIO_SESSION_HPP

// What the engine harnesses share: a small engine, the oracle on outputs (finite, never back in
// time), and the plausible inputs they feed, with times near a clock and now and then fuzzed
// times and values.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_input.hpp"
#include "quilvane/output.hpp"
#include "quilvane/vio.hpp"

namespace fuzzinput {

// Processing on the calling thread, few tracks, a short trail, a short synchroniser lag, GNSS
// fusion on; "useStereo" is the harness's to add.
const char *const SMALL_ENGINE = R"(processingQueueSize: 0
outputBeforeInit: true
outputAfterLost: true
maxTracks: 24
cameraTrailLength: 6
maxVisualUpdates: 4
maxSuccessfulVisualUpdates: 3
sampleSyncLag: 2
sampleSyncFrameBufferSize: 3
useGnss: true
gnssFusionInitDistanceMeters: 1
)";

inline quilvane::Vector3d vector3(FuzzedDataProvider &data, double low, double high) {
  const double x = consumeDouble(data, low, high);
  const double y = consumeDouble(data, low, high);
  return {x, y, consumeDouble(data, low, high)};
}

// A time near the clock mostly; sometimes any value (earlier, repeated, NaN, huge).
inline double sampleTime(FuzzedDataProvider &data, double &clock) {
  if (data.ConsumeIntegralInRange<int>(0, 7) > 0) {
    clock += 0.01;
    return clock;
  }
  return consumeDouble(data, clock - 1, clock + 1);
}

// A device nearly at rest, z up, or a fuzzed reading.
inline void addImu(quilvane::Vio &vio, FuzzedDataProvider &data, double &clock) {
  const double t = sampleTime(data, clock);
  const bool plausible = data.ConsumeIntegralInRange<int>(0, 7) > 0;
  const double noise = plausible ? data.ConsumeFloatingPointInRange<double>(-0.05, 0.05) : 0.0;
  const quilvane::Vector3d acc =
      plausible ? quilvane::Vector3d{noise, -noise, 9.81} : vector3(data, -30, 30);
  const quilvane::Vector3d gyro =
      plausible ? quilvane::Vector3d{noise, 0.0, -noise} : vector3(data, -5, 5);
  vio.addAcc(t, acc);
  vio.addGyro(t, gyro);
}

inline void addGnss(quilvane::Vio &vio, FuzzedDataProvider &data, double &clock) {
  const double t = sampleTime(data, clock);
  quilvane::WgsCoordinates coordinates;
  coordinates.latitude = 60.0 + consumeDouble(data, -1e-4, 1e-4);
  coordinates.longitude = 25.0 + consumeDouble(data, -1e-4, 1e-4);
  coordinates.altitude = consumeDouble(data, -10, 10);
  quilvane::Matrix3d covariance{};
  const double variance = consumeDouble(data, 0, 25);
  for (int k = 0; k < 3; ++k) covariance[k][k] = variance;
  if (data.ConsumeBool()) covariance[0][1] = consumeDouble(data, -25, 25);
  vio.addGnss(t, coordinates, covariance);
}

inline bool finite(const quilvane::Vector3d &v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline bool finite(const quilvane::Pose &pose) {
  const quilvane::Quaternion &q = pose.orientation;
  return std::isfinite(pose.time) && finite(pose.position) && std::isfinite(q.x) &&
         std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

template <std::size_t N>
bool finite(const std::array<std::array<double, N>, N> &m) {
  for (const auto &row : m)
    for (double value : row)
      if (!std::isfinite(value)) return false;
  return true;
}

// Runs `step` up to `count` times while bytes remain. A step may refuse its input only with
// std::invalid_argument or std::out_of_range, or with a std::runtime_error `allowed` accepts.
template <class Step>
void runSteps(FuzzedDataProvider &data, int count, Step step,
              bool (*allowed)(const std::runtime_error &) = nullptr) {
  for (int k = 0; k < count && data.remaining_bytes() > 0; ++k) {
    try {
      step();
    } catch (const std::invalid_argument &) {
    } catch (const std::out_of_range &) {
    } catch (const std::exception &error) {
      const auto *runtime = dynamic_cast<const std::runtime_error *>(&error);
      if (runtime && allowed && allowed(*runtime)) continue;
      std::fprintf(stderr, "undocumented exception: %s\n", error.what());
      finding("an input raised an undocumented exception");
    }
  }
}

// Checks every output of one engine as the callback gets it.
class OutputOracle {
 public:
  void check(const quilvane::VioOutput &output) {
    if (!finite(output.pose)) finding("output with a non-finite pose");
    if (!finite(output.velocity)) finding("output with a non-finite velocity");
    if (!finite(output.positionCovariance)) finding("output with a non-finite covariance");
    for (const quilvane::Pose &pose : output.poseTrail) {
      if (!finite(pose)) finding("output with a non-finite pose in its trail");
    }
    try {
      const quilvane::CameraPose camera = output.getCameraPose(0);
      if (!finite(camera.pose)) finding("non-finite camera pose");
      if (!finite(camera.getCameraToWorldMatrix()) || !finite(camera.getWorldToCameraMatrix()))
        finding("non-finite camera matrix");
    } catch (const std::out_of_range &) {
      // No frame has reached camera 0 yet.
    }
    if (const std::shared_ptr<quilvane::GnssVioOutput> global = output.globalPose) {
      const quilvane::WgsCoordinates &c = global->coordinates;
      if (!std::isfinite(c.latitude) || !std::isfinite(c.longitude) || !std::isfinite(c.altitude) ||
          !finite(global->velocity) || !finite(global->enuPositionCovariance))
        finding("output with a non-finite global pose");
    }
    if (output.pose.time < lastTime) finding("an output earlier than the one before it");
    lastTime = output.pose.time;
  }

 private:
  double lastTime = -INFINITY;
};

// A smooth grey pattern with corners at every scale, shifted by `offset` pixels.
inline std::vector<std::uint8_t> texture(int width, int height, double offset) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = x + offset;
      pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(
          128 + 60 * std::sin(u / 3.0) * std::cos(y / 2.5) + 40 * std::sin((u + 2.0 * y) / 5.0));
    }
  }
  return pixels;
}

// Features on a grid that drifts with the frame number, so that tracks form.
inline std::vector<quilvane::MonocularFeature> featureGrid(int width, int height, int frame) {
  std::vector<quilvane::MonocularFeature> features;
  for (int i = 0; i < 24; ++i) {
    features.push_back({i + 1, float(width) * (0.1f + 0.1f * float(i % 8)) + 0.2f * float(frame),
                        float(height) * (0.2f + 0.25f * float(i / 8))});
  }
  return features;
}

}  // namespace fuzzinput

#endif
