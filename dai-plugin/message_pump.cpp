/*
 * Moves sensor data from the device's queues into the engine. pumpImu hands on one IMU message
 * packet by packet; processFrames takes one message from each opened frame queue and picks the
 * engine call by the mode flags and the open queues. Both return false without taking anything
 * when a needed message is not there yet, so they are meant to be called repeatedly. Pixels reach
 * the engine as plain addresses, so their Python owners must outlive each call.
 */
#include "dai-plugin/message_pump.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "dai-plugin/plugin_errors.hpp"
#include "quilvane/vio.hpp"

namespace py = pybind11;

namespace quilvane {
namespace daiPlugin {
namespace {

Vector3d vectorOf(const internal::ImuReport &report) { return {report.x, report.y, report.z}; }

}  // namespace

MessagePump::MessagePump(const Configuration &configuration, int width, int height,
                         DeviceQueues queues)
    : useStereo(configuration.useStereo),
      useFeatureTracker(configuration.useFeatureTracker),
      width(width),
      height(height),
      queues(std::move(queues)) {}

bool MessagePump::pumpImu(Vio &vio) {
  if (!queues.imu.has()) return false;
  const auto message = queues.imu.get<DaiIMUDataAdapter>();
  // A Python error in one packet ends the loop: earlier packets have reached the engine, and the
  // rest of this message is dropped.
  for (py::handle packet : message.packets) {
    // Both reports are read before either is handed on; the accelerometer goes first.
    const internal::ImuReport acc = internal::readImuReport(packet.attr("acceleroMeter"));
    const internal::ImuReport gyro = internal::readImuReport(packet.attr("gyroscope"));
    vio.addAcc(acc.time, vectorOf(acc));
    vio.addGyro(gyro.time, vectorOf(gyro));
  }
  return true;
}

// Needed besides the byte count, which cannot tell shapes apart: 800 x 320 grey pixels fill the
// same 256000 bytes as 640 x 400.
void MessagePump::checkFrameDimensions(const DaiImgFrameAdapter &image, const char *name) const {
  const int imageWidth = image.getWidth();
  const int imageHeight = image.getHeight();
  if (imageWidth != width || imageHeight != height) {
    throw pluginError(std::string("unexpected dimensions in ") + name + " image");
  }
}

bool MessagePump::processFrames(Vio &vio) {
  // Every opened frame queue is asked, also after one said no.
  bool ready = true;
  for (const DaiDataOutputQueueAdapter *queue :
       {&queues.primary, &queues.secondary, &queues.trackedFeatures, &queues.depth}) {
    if (queue->hasValue && !queue->has()) ready = false;
  }
  // Nothing has been taken up to here, so an incomplete group stays in its queues for the next
  // call.
  if (!ready) return false;

  double t = -1.0;
  DaiImgFrameAdapter primary, depth, secondary;
  if (queues.primary.hasValue) {
    primary = queues.primary.get<DaiImgFrameAdapter>();
    t = primary._getDoubleTimestamp();
  }
  double depthTime = -1.0;
  if (queues.depth.hasValue) {
    depth = queues.depth.get<DaiImgFrameAdapter>();
    depthTime = depth._getDoubleTimestamp();
    if (t < 0.0) t = depthTime;
  }
  // Taken to keep the queues in step, also when the engine does not use it.
  if (queues.secondary.hasValue) secondary = queues.secondary.get<DaiImgFrameAdapter>();

  // Grey images have one byte a pixel, depth images two.
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (useStereo && !useFeatureTracker) {
    checkFrameDimensions(primary, "primary stereo");
    checkFrameDimensions(secondary, "secondary stereo");
    const PixelBuffer left = primary._getRawData("primary stereo", pixels);
    const PixelBuffer right = secondary._getRawData("secondary stereo", pixels);
    // Declared after the pixel buffers and so destroyed before them: the interpreter lock is held
    // again when they drop their references to the numpy arrays.
    py::gil_scoped_release release;
    vio.addFrameStereoData(t, width, height, left.data, right.data, ColorFormat::GRAY, 0);
  } else if (queues.trackedFeatures.hasValue) {
    const auto tracked = queues.trackedFeatures.get<DaiTrackedFeaturesAdapter>();
    // Without a depth stream the features go in under the primary frame's time; with one, features
    // and depth share the depth image's time.
    if (!queues.depth.hasValue) depthTime = t;
    tracked.readFeatures(features);
    if (useStereo) {
      checkFrameDimensions(depth, "depth");
      const PixelBuffer depthPixels = depth._getRawData("depth", 2 * pixels);
      py::gil_scoped_release release;
      vio.addFrameMonoFeaturesDepth(depthTime, width, height, features.data(), features.size(),
                                    depthPixels.data, 0.001, ColorFormat::GRAY16, 0);
    } else {
      // The primary stream carries metadata only: its size, no pixels.
      checkFrameDimensions(primary, "primary mono (meta)");
      py::gil_scoped_release release;
      vio.addFrameMonoFeatures(depthTime, width, height, features.data(), features.size(), 0);
    }
  } else {
    checkFrameDimensions(primary, "primary mono");
    const PixelBuffer image = primary._getRawData("primary mono", pixels);
    py::gil_scoped_release release;
    vio.addFrameMonoData(t, width, height, image.data, ColorFormat::GRAY, 0);
  }
  return true;
}

}  // namespace daiPlugin
}  // namespace quilvane
