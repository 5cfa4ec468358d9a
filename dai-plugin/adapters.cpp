/*
 * Turns the Python messages, queues and device of `depthai` into C++ values. Each fromMessage
 * wraps one message in an adapter that holds a reference to it, and the reading methods query that
 * Python object when called instead of caching its fields. The device adapter opens queues, and a
 * queue's get() produces the message adapters. A missing attribute or failed conversion leaves as
 * a pybind11 exception, unsuitable pixel data as a plug-in error.
 */
#include "dai-plugin/adapters.hpp"

#include <utility>

#include <pybind11/numpy.h>

#include "dai-plugin/plugin_errors.hpp"

namespace py = pybind11;

namespace quilvane {
namespace daiPlugin {
namespace {

// Fills the base fields shared by the message adapters. hasValue is set whatever the object is, so
// None does not become an empty adapter.
template <class Adapter>
Adapter holding(py::object message) {
  Adapter adapter;
  adapter.object = std::move(message);
  adapter.hasValue = true;
  return adapter;
}

// The device gives single-precision values; widening keeps exactly what it measured.
double singlePrecision(py::handle value) { return static_cast<double>(value.cast<float>()); }

}  // namespace

DaiImgFrameAdapter DaiImgFrameAdapter::fromMessage(py::object message) {
  return holding<DaiImgFrameAdapter>(std::move(message));
}

int DaiImgFrameAdapter::getWidth() const { return object.attr("getWidth")().cast<int>(); }

int DaiImgFrameAdapter::getHeight() const { return object.attr("getHeight")().cast<int>(); }

PixelBuffer DaiImgFrameAdapter::_getRawData(const std::string &imageName,
                                            std::size_t expectedBytes) const {
  py::object data = object.attr("getRaw")().attr("data");
  // Only an array that already is what the engine reads: a converted copy would need an owner
  // of its own, and a strided or wider-typed buffer would be misread.
  using ByteArray = py::array_t<std::uint8_t, py::array::c_style>;
  // This tests element type and memory layout but not the number of dimensions; the byte count
  // below is what ties the array to the frame.
  if (!py::isinstance<ByteArray>(data)) {
    throw pluginError("pixel data of the " + imageName +
                      " image is not a C-contiguous uint8 numpy array");
  }
  auto array = py::reinterpret_borrow<py::array>(data);
  // For a 640 x 400 image, 256000 bytes are expected in grey and 512000 in 16-bit depth.
  const auto size = static_cast<std::size_t>(array.nbytes());
  if (size != expectedBytes) {
    throw pluginError("pixel data of the " + imageName + " image has " + std::to_string(size) +
                      " bytes, " + (size < expectedBytes ? "fewer" : "more") + " than the " +
                      std::to_string(expectedBytes) + " of its dimensions");
  }
  PixelBuffer pixels;
  // The address is taken before the move, after which `array` no longer refers to the numpy
  // object. The move hands over the reference and leaves the pixels where they are.
  pixels.data = static_cast<const std::uint8_t *>(array.data());
  pixels.array = std::move(array);
  return pixels;
}

double DaiImgFrameAdapter::_getDoubleTimestamp() const {
  return object.attr("getTimestamp")().attr("total_seconds")().cast<double>();
}

DaiIMUDataAdapter DaiIMUDataAdapter::fromMessage(py::object message) {
  // Read before `message` is moved into the adapter, which leaves it empty, with no attributes to
  // look up.
  py::object packets = message.attr("packets");
  DaiIMUDataAdapter adapter = holding<DaiIMUDataAdapter>(std::move(message));
  adapter.packets = std::move(packets);
  return adapter;
}

DaiTrackedFeaturesAdapter DaiTrackedFeaturesAdapter::fromMessage(py::object message) {
  py::object trackedFeatures = message.attr("trackedFeatures");
  DaiTrackedFeaturesAdapter adapter = holding<DaiTrackedFeaturesAdapter>(std::move(message));
  adapter.trackedFeatures = std::move(trackedFeatures);
  return adapter;
}

void DaiTrackedFeaturesAdapter::readFeatures(std::vector<MonocularFeature> &features) const {
  features.clear();
  // A Python error part-way through leaves the features already read in the vector.
  for (py::handle tracked : trackedFeatures) {
    MonocularFeature feature;
    feature.id = tracked.attr("id").cast<int>();
    py::object position = tracked.attr("position");
    feature.x = position.attr("x").cast<float>();
    feature.y = position.attr("y").cast<float>();
    features.push_back(feature);
  }
}

DaiDataOutputQueueAdapter::DaiDataOutputQueueAdapter(py::object queue)
    : hasValue(true), object(std::move(queue)) {}

bool DaiDataOutputQueueAdapter::has() const { return object.attr("has")().cast<bool>(); }

DaiDataOutputQueueAdapter DaiDeviceAdapter::getOutputQueue(const std::string &streamName,
                                                           std::uint32_t maxSize,
                                                           bool blocking) const {
  return DaiDataOutputQueueAdapter(
      device.attr("getOutputQueue")(py::str(streamName), py::int_(maxSize), py::bool_(blocking)));
}

namespace internal {

ImuReport readImuReport(py::handle report) {
  py::object timestamp = report.attr("timestamp");
  const double sec = timestamp.attr("sec").cast<double>();
  const double nsec = timestamp.attr("nsec").cast<double>();
  ImuReport result;
  // Seconds and nanoseconds join in double precision: sec 12 and nsec 500000000 give 12.5.
  result.time = nsec * 1e-9 + sec;
  result.x = singlePrecision(report.attr("x"));
  result.y = singlePrecision(report.attr("y"));
  result.z = singlePrecision(report.attr("z"));
  return result;
}

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane
