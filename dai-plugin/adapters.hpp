#ifndef QUILVANE_DAI_PLUGIN_ADAPTERS_HPP
#define QUILVANE_DAI_PLUGIN_ADAPTERS_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "quilvane/types.hpp"

// Value adapters over the Python objects of the host's `depthai` package: the device, its output
// queues and their messages. They share the Python objects by reference count, so every
// operation, copy and destruction of an adapter needs the Python interpreter lock.
namespace quilvane {
namespace daiPlugin {

// Base of the message adapters: behaves like a shared pointer to the Python message.
template <class Derived>
struct PyAsSharedPtr {
  bool hasValue = false;
  pybind11::object object;
};

// Pixels of one frame: the numpy array that holds them and the address of its first byte. The
// address stays valid while this value (and so the array) lives.
struct PixelBuffer {
  pybind11::object array;
  const std::uint8_t *data = nullptr;
};

struct DaiImgFrameAdapter : PyAsSharedPtr<DaiImgFrameAdapter> {
  static DaiImgFrameAdapter fromMessage(pybind11::object message);

  int getWidth() const;
  int getHeight() const;
  // The frame's raw bytes without a copy. They must be a C-contiguous uint8 numpy array of
  // exactly `expectedBytes`, what the frame's size and format call for (the device's frames are
  // packed): anything else would be read past its end, misread (a colour or wider buffer read as
  // grey) or lose its owner while the engine reads it, and is a plug-in error that names the
  // image and both sizes.
  PixelBuffer _getRawData(const std::string &imageName, std::size_t expectedBytes) const;
  double _getDoubleTimestamp() const;  // seconds
};

struct DaiIMUDataAdapter : PyAsSharedPtr<DaiIMUDataAdapter> {
  static DaiIMUDataAdapter fromMessage(pybind11::object message);

  pybind11::object packets;  // iterable of packets with `acceleroMeter` and `gyroscope`
};

struct DaiTrackedFeaturesAdapter : PyAsSharedPtr<DaiTrackedFeaturesAdapter> {
  static DaiTrackedFeaturesAdapter fromMessage(pybind11::object message);

  // Replaces the contents of `features` (keeping its capacity) with the message's features, in
  // order.
  void readFeatures(std::vector<MonocularFeature> &features) const;

  pybind11::object trackedFeatures;
};

// One output queue of the device; empty when the session did not open that stream.
struct DaiDataOutputQueueAdapter {
  DaiDataOutputQueueAdapter() = default;
  explicit DaiDataOutputQueueAdapter(pybind11::object queue);

  bool has() const;
  // Takes one message; called only after has() answered true, so it does not wait.
  template <class Message>
  Message get() const {
    return Message::fromMessage(object.attr("get")());
  }

  bool hasValue = false;
  pybind11::object object;
};

struct DaiDeviceAdapter {
  DaiDataOutputQueueAdapter getOutputQueue(const std::string &streamName, std::uint32_t maxSize,
                                           bool blocking) const;

  pybind11::object device;
};

namespace internal {

// One accelerometer or gyroscope report. The device's values are single precision.
struct ImuReport {
  double x = 0.0, y = 0.0, z = 0.0;
  double time = 0.0;  // seconds
};

ImuReport readImuReport(pybind11::handle report);

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane

#endif
