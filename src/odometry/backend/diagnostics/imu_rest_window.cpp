#include "odometry/backend/diagnostics/imu_rest_window.hpp"

#include <cmath>

#include "commandline/parameters.hpp"
#include "odometry/filter/imu_stationarity_detector.hpp"

namespace odometry {
namespace {

// The sample interval of the IMUs the detector's documented window (50 samples, 0.25 s at
// 200 Hz) was set for.
constexpr double STILLNESS_SAMPLE_INTERVAL = 1.0 / 200.0;  // s

// The settings whose stationarity thresholds and window the checks use, not the engine's.
const Parameters &documentedSettings() {
  static const Parameters settings;
  return settings;
}

std::size_t documentedWindowSize() {
  return static_cast<std::size_t>(documentedSettings().odometry.imuStationaryBufferSize);
}

}  // namespace

ImuRestWindow::ImuRestWindow()
    : stillness(std::make_unique<ImuStationarityDetector>(documentedSettings())),
      // The detector's window holds as many differences, of one reading more.
      windowReadings(documentedWindowSize() + 1) {}

ImuRestWindow::~ImuRestWindow() = default;

bool ImuRestWindow::add(const Reading &reading, double sampleInterval) {
  if (!strideSet) setStride(sampleInterval);
  if (++sinceTaken < stride) return false;
  sinceTaken = 0;
  stillness->addSample(reading.acceleration);
  taken.push_back(reading);
  if (taken.size() > windowReadings) taken.pop_front();
  return true;
}

bool ImuRestWindow::isStill() const {
  return stillness->isStationary();
}

const ImuRestWindow::Reading &ImuRestWindow::middle() const {
  return taken[taken.size() - 1 - documentedWindowSize() / 2];
}

// Until the interval is known every reading is taken, and so it stays where the interval is in
// another unit than seconds (it then gives a stride of one reading).
void ImuRestWindow::setStride(double sampleInterval) {
  if (std::isnan(sampleInterval)) return;
  strideSet = true;
  const long readings = std::lround(STILLNESS_SAMPLE_INTERVAL / sampleInterval);
  if (readings <= 1) return;
  stride = readings;
  // The window so far held every reading.
  stillness = std::make_unique<ImuStationarityDetector>(documentedSettings());
  taken.clear();
}

}  // namespace odometry
