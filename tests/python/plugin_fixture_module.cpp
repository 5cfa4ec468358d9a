// quilvane_test_plugin: a test-only module (never installed) that opens the device plug-in's
// inner steps to the tests: the adapters over depthai objects, the calibration writer, the
// presets and what a Pipeline keeps that Python cannot see.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "dai-plugin/adapters.hpp"
#include "dai-plugin/configuration.hpp"
#include "dai-plugin/device_calibration.hpp"
#include "dai-plugin/input_resolution.hpp"
#include "dai-plugin/pipeline.hpp"
#include "dai-plugin/presets.hpp"

namespace py = pybind11;
using namespace quilvane::daiPlugin;

namespace {

DaiImgFrameAdapter frameAdapter(py::object frame) {
  return DaiImgFrameAdapter::fromMessage(std::move(frame));
}

}  // namespace

PYBIND11_MODULE(quilvane_test_plugin, module) {
  // A Configuration argument needs the class registered by the module under test.
  py::module_::import("quilvane");

  module.def("convertInputResolution", [](const std::string &text) {
    internal::InputResolution resolution = internal::convertInputResolution(text);
    return py::make_tuple(resolution.width, resolution.height, resolution.sensorResolution);
  });
  module.def("readImuReport", [](py::object report) {
    const internal::ImuReport read = internal::readImuReport(report);
    return std::make_tuple(read.x, read.y, read.z, read.time);
  });
  module.def("queueHas",
             [](py::object queue) { return DaiDataOutputQueueAdapter(std::move(queue)).has(); });
  module.def("frameSize", [](py::object frame) {
    const DaiImgFrameAdapter adapter = frameAdapter(std::move(frame));
    return std::make_tuple(adapter.getWidth(), adapter.getHeight());
  });
  module.def("frameTimestamp",
             [](py::object frame) { return frameAdapter(std::move(frame))._getDoubleTimestamp(); });
  // The address of the first pixel byte that the engine would read.
  module.def("framePixelAddress",
             [](py::object frame, const std::string &name, std::size_t minimumBytes) {
               const PixelBuffer pixels =
                   frameAdapter(std::move(frame))._getRawData(name, minimumBytes);
               return reinterpret_cast<std::uintptr_t>(pixels.data);
             });
  module.def("trackedFeatures", [](py::object message) {
    std::vector<quilvane::MonocularFeature> features(3);  // replaced, not appended to
    DaiTrackedFeaturesAdapter::fromMessage(std::move(message)).readFeatures(features);
    std::vector<std::tuple<int, float, float>> read;
    for (const auto &feature : features) read.emplace_back(feature.id, feature.x, feature.y);
    return read;
  });
  module.def("getYAMLConfiguration", &internal::getYAMLConfiguration);
  module.def("getCalibration", [](const Configuration &configuration,
                                  const quilvane::Matrix4d &imuToCamera, py::object device) {
    const internal::DeviceCalibration calibration =
        internal::getCalibration(configuration, imuToCamera, DaiDeviceAdapter{std::move(device)});
    return std::make_tuple(calibration.calibrationJson, calibration.rgbToPrimaryCamera,
                           calibration.rgbIntrinsics, calibration.rgbWidth,
                           calibration.rgbHeight);
  });
  // (configuration, imuToCameraDefault, configurationYAML, primary stream present, secondary
  // stream present)
  module.def("pipelineInternals", [](const Pipeline &pipeline) {
    return std::make_tuple(pipeline.configuration, pipeline.imuToCameraDefault,
                           pipeline.configurationYAML, pipeline.xoutPrimary.hasValue,
                           pipeline.xoutSecondary.hasValue);
  });
}
