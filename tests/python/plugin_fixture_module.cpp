// quilvane_test_plugin: a test-only module (never installed) that opens the device plug-in's
// inner steps to the tests: the adapters over depthai objects, the calibration writer, the
// presets, what a Pipeline keeps that Python cannot see, and sessions that drive a recording
// engine, which logs every input with the thread and the interpreter-lock state it came with.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "api/internal/output.hpp"
#include "dai-plugin/adapters.hpp"
#include "dai-plugin/configuration.hpp"
#include "dai-plugin/device_calibration.hpp"
#include "dai-plugin/input_resolution.hpp"
#include "dai-plugin/pipeline.hpp"
#include "dai-plugin/presets.hpp"
#include "dai-plugin/session_impl.hpp"
#include "quilvane/camera.hpp"
#include "quilvane/vio.hpp"
#include "synthetic_device.hpp"
#include "util/allocator.hpp"

namespace py = pybind11;
using namespace quilvane::daiPlugin;

namespace {

using quilvane::ColorFormat;
using Output = api::InternalAPI::Output;

// (call, interpreter lock held, thread name)
using Call = std::tuple<std::string, bool, std::string>;

// What a RecordingEngine saw; shared by the engine a session owns and its Python handle.
class EngineRecord {
 public:
  // Logs one engine input from whichever thread delivers it, so the thread name and the
  // interpreter-lock state describe the caller. Neither lookup waits for the interpreter lock, so
  // this works on threads that do not hold it.
  void add(std::string call) {
    // Linux limits a thread name to 16 bytes with its terminator, so the buffer fits the longest
    // one; the empty initial value is what gets logged if the lookup fails.
    char thread[16] = "";
    pthread_getname_np(pthread_self(), thread, sizeof(thread));
    {
      // The inner scope frees the mutex before the notification, so a woken waitForCalls can take
      // it at once.
      std::lock_guard<std::mutex> lock(mutex);
      calls.emplace_back(std::move(call), PyGILState_Check() == 1, thread);
    }
    changed.notify_all();
  }

  // Returns a copy taken under the mutex, so Python converts a stable list while other threads
  // keep appending.
  std::vector<Call> copyCalls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  // Waits until at least `count` calls are logged since the record was made, not since this wait
  // began. Returns true at once if they are already there and false on timeout.
  bool waitForCalls(std::size_t count, double timeoutSeconds) {
    // The interpreter lock must be let go before the mutex is taken, or threads that need it to
    // make progress would stall for the whole wait. On return the mutex is unlocked first and the
    // interpreter lock retaken after, so the two are not waited for in opposite orders.
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                            [&] { return calls.size() >= count; });
  }

  // An output from a pool as limited as the engine's, handed to the session's callback;
  // returns its address.
  std::uintptr_t emitOutput(double time, int tag) {
    // An empty result means the pool has reached its limit and its outputs are all in use; a test
    // can provoke this by keeping outputs alive.
    std::shared_ptr<Output> output = pool.tryAcquire();
    if (!output) throw std::runtime_error("every pooled output is held");
    output->status = quilvane::TrackingStatus::TRACKING;
    // The x position repeats the time: an output emitted for time 2.5 sits at (2.5, 0, 0).
    output->pose = {time, {time, 0.0, 0.0}, {}};
    output->tag = tag;
    // One identity matrix, to pair with the single camera set below; the two lists are matched by
    // index.
    output->cameraToOutput = {{{{1.0, 0.0, 0.0, 0.0},
                                {0.0, 1.0, 0.0, 0.0},
                                {0.0, 0.0, 1.0, 0.0},
                                {0.0, 0.0, 0.0, 1.0}}}};
    // A 640 x 400 pinhole camera with focal length 400 and its principal point at the image
    // centre, (320, 200).
    output->cameras = {quilvane::Camera::buildPinhole(
        {{{400.0, 0.0, 320.0}, {0.0, 400.0, 200.0}, {0.0, 0.0, 1.0}}}, 640, 400)};
    if (!callback) throw std::runtime_error("no output callback");
    // Runs on the calling Python thread with the interpreter lock held, since the binding does not
    // release it. The local pointer still holds the output afterwards, so the address returned is
    // that of a live object.
    callback(output);
    return reinterpret_cast<std::uintptr_t>(output.get());
  }

  // Filled by the factory in startSession once it gets past the buildFailure check; Python reads
  // it as a tuple.
  internal::EngineSettings settings;
  // Set before onDestroyed is called, so the hook already sees true.
  bool destroyed = false;
  // Called, then released, when the engine is destroyed (with the interpreter lock held).
  py::object onDestroyed;
  std::string buildFailure;  // when set, building the engine throws it
  // Empty until the session registers its callback through RecordingEngine::setOutputCallback;
  // emitOutput throws while it is empty.
  std::function<void(std::shared_ptr<const quilvane::VioOutput>)> callback;

 private:
  // Guards `calls`. No code here waits for the interpreter lock while holding it, and new code
  // must keep to that, since copyCalls takes it with the interpreter lock held.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Call> calls;
  util::ObjectPool<Output> pool{util::POOL_GROW_BY, util::POOL_MAX_SIZE,
                                [] { return std::make_unique<Output>(); }};
};

// Seventeen significant digits let a double be read back exactly. Whole values print bare, as 400,
// while 0.1 prints as 0.10000000000000001, so tests should parse the numbers rather than compare
// with short literals.
std::string number(double value) {
  std::ostringstream text;
  text << std::setprecision(17) << value;
  return text.str();
}

// "first..last" byte of a pixel buffer: which buffer the engine got, read to its end.
std::string bytes(const std::uint8_t *pixels, std::size_t size) {
  // Needs a size of at least 1. The bytes print as decimal numbers: a buffer starting with 7 and
  // ending with 9 gives "7..9".
  return std::to_string(pixels[0]) + ".." + std::to_string(pixels[size - 1]);
}

// Formats other than the two grey ones share the name "other", so the log cannot tell them apart.
const char *formatName(ColorFormat format) {
  switch (format) {
    case ColorFormat::GRAY:
      return "GRAY";
    case ColorFormat::GRAY16:
      return "GRAY16";
    default:
      return "other";
  }
}

// Formats features as id:x,y in the order received: id 7 at (1.5, 2) gives "[7:1.5,2]". A count of
// zero gives "[]" without touching the pointer.
std::string featureList(const quilvane::MonocularFeature *features, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(features[i].id) + ":" + number(features[i].x) + "," +
            number(features[i].y);
  }
  return text + "]";
}

// An engine that computes nothing: each input becomes one line of text in the shared record, and
// outputs appear when a test calls emitOutput on that record.
class RecordingEngine : public quilvane::Vio {
 public:
  explicit RecordingEngine(std::shared_ptr<EngineRecord> record) : record(std::move(record)) {}
  ~RecordingEngine() override {
    record->destroyed = true;
    // The session may destroy its engine on a thread without the interpreter lock, which both
    // calling and releasing the hook require.
    py::gil_scoped_acquire acquire;
    // Moving the hook out leaves the record without it, so it runs once. Being declared after
    // `acquire`, the local is released while the interpreter lock is still held.
    py::object call = std::move(record->onDestroyed);
    // The hook is a null handle if it was never assigned, and None if Python assigned None.
    if (!call || call.is_none()) return;
    try {
      call();
    } catch (py::error_already_set &error) {
      // An exception leaving a destructor would terminate the process, so a Python error is
      // reported as unraisable instead.
      error.discard_as_unraisable("RecordingEngine.onDestroyed");
    }
  }

  void setOutputCallback(
      const std::function<void(std::shared_ptr<const quilvane::VioOutput>)> &callback) override {
    record->callback = callback;
  }
  void addAcc(double t, const quilvane::Vector3d &a) override {
    record->add("acc " + number(t) + " " + number(a.x) + " " + number(a.y) + " " + number(a.z));
  }
  void addGyro(double t, const quilvane::Vector3d &w) override {
    record->add("gyro " + number(t) + " " + number(w.x) + " " + number(w.y) + " " + number(w.z));
  }
  // The arguments are dropped; the log shows just that the call came.
  void addGnss(double, const quilvane::WgsCoordinates &, const quilvane::Matrix3d &) override {
    record->add("gnss");
  }
  // The byte range assumes one byte per pixel: for 640 x 400 it reads index 0 and index 255999.
  void addFrameMonoData(double t, int width, int height, const std::uint8_t *pixels,
                        ColorFormat format, int tag) override {
    record->add("mono " + number(t) + " " + size(width, height) + " " +
                bytes(pixels, area(width, height)) + " " + formatName(format) + " " +
                std::to_string(tag));
  }
  void addFrameMonoFeatures(double t, int width, int height,
                            const quilvane::MonocularFeature *features, std::size_t count,
                            int tag) override {
    record->add("features " + number(t) + " " + size(width, height) + " " +
                featureList(features, count) + " " + std::to_string(tag));
  }
  void addFrameStereoData(double t, int width, int height, const std::uint8_t *left,
                          const std::uint8_t *right, ColorFormat format, int tag) override {
    record->add("stereo " + number(t) + " " + size(width, height) + " " +
                bytes(left, area(width, height)) + " " + bytes(right, area(width, height)) +
                " " + formatName(format) + " " + std::to_string(tag));
  }
  // Depth takes two bytes per pixel, so for 640 x 400 the last byte read is index 511999.
  void addFrameMonoFeaturesDepth(double t, int width, int height,
                                 const quilvane::MonocularFeature *features, std::size_t count,
                                 const std::uint8_t *depth, double depthScale,
                                 ColorFormat depthFormat, int tag) override {
    record->add("featuresDepth " + number(t) + " " + size(width, height) + " " +
                featureList(features, count) + " " + bytes(depth, 2 * area(width, height)) +
                " " + number(depthScale) + " " + formatName(depthFormat) + " " +
                std::to_string(tag));
  }
  void addFrameRgbd(double, int, int, const std::uint8_t *, const std::uint8_t *, ColorFormat,
                    ColorFormat, double, int) override {
    record->add("rgbd");
  }
  void addTrigger(double t, int tag) override {
    record->add("trigger " + number(t) + " " + std::to_string(tag));
  }
  std::shared_ptr<quilvane::Visualization> createVisualization(const std::string &) override {
    return nullptr;
  }

 private:
  static std::string size(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
  }
  // Each factor is widened before multiplying, so the product is not limited to the range of int.
  static std::size_t area(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }

  // Shared ownership keeps the log readable from Python after the session has destroyed the
  // engine.
  std::shared_ptr<EngineRecord> record;
};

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
             [](py::object frame, const std::string &name, std::size_t expectedBytes) {
               // Adapter and buffer are gone once the lambda returns, so the integer serves for
               // comparison with the address of data the test itself keeps alive.
               const PixelBuffer pixels =
                   frameAdapter(std::move(frame))._getRawData(name, expectedBytes);
               return reinterpret_cast<std::uintptr_t>(pixels.data);
             });
  module.def("trackedFeatures", [](py::object message) {
    std::vector<quilvane::MonocularFeature> features(3);  // replaced, not appended to
    // The three entries already in the vector must vanish: a message with two features has to give
    // a list of two, not five.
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
    // Tests unpack this tuple by position, so the order is part of the interface.
    return std::make_tuple(calibration.calibrationJson, calibration.rgbToPrimaryCamera,
                           calibration.rgbIntrinsics, calibration.rgbWidth,
                           calibration.rgbHeight);
  });
  // Python's RecordingEngine is the record, not the C++ engine class of that name. The shared_ptr
  // holder lets startSession give the engine the very record that the test holds.
  py::class_<EngineRecord, std::shared_ptr<EngineRecord>>(module, "RecordingEngine")
      .def(py::init<>())
      .def("calls", &EngineRecord::copyCalls)
      .def("waitForCalls", &EngineRecord::waitForCalls)
      .def("emitOutput", &EngineRecord::emitOutput)
      .def_readwrite("buildFailure", &EngineRecord::buildFailure)
      .def_readonly("destroyed", &EngineRecord::destroyed)
      .def_readwrite("onDestroyed", &EngineRecord::onDestroyed)
      .def_property_readonly("settings", [](const EngineRecord &record) {
        const internal::EngineSettings &settings = record.settings;
        return std::make_tuple(settings.configurationYAML, settings.calibrationJson,
                               settings.width, settings.height, settings.recordingFolder);
      });
  module.def("syntheticDevice", &testing_support::syntheticDevice);
  module.def("positionErrors", &testing_support::positionErrors);
  // A session whose engine is the recording engine `record`.
  module.def("startSession", [](const Pipeline &pipeline, py::object device,
                                std::shared_ptr<EngineRecord> record) {
    // The factory captures the record by value, so the record outlives the engine even if Python
    // drops its handle.
    return internal::startSession(
        pipeline, std::move(device),
        [record](const internal::EngineSettings &settings) -> std::unique_ptr<quilvane::Vio> {
          // Thrown before the settings are stored, so a failed build leaves `settings` as it was.
          if (!record->buildFailure.empty()) throw std::invalid_argument(record->buildFailure);
          record->settings = settings;
          return std::make_unique<RecordingEngine>(record);
        });
  });
  // Where the native output of a VioOutput lives: the same address means the same object.
  module.def("outputAddress", [](const quilvane::VioOutput &output) {
    return reinterpret_cast<std::uintptr_t>(&output);
  });
  module.def("awaitWaitingThreads", [](Session &session, std::size_t count, double timeout) {
    // The cast to a reference throws std::bad_cast if the session is of another implementation.
    return dynamic_cast<SessionImpl &>(session).awaitWaitingThreads(count, timeout);
  });
  // A pipeline from a configuration whose input resolution Python's Configuration would refuse:
  // what the plug-in itself does with it.
  module.def("pipelineWithInputResolution", [](py::object daiPipeline, const std::string &text) {
    Configuration configuration;
    configuration.inputResolution = text;
    return Pipeline(std::move(daiPipeline), configuration);
  });
  // (configuration, imuToCameraDefault, configurationYAML, primary stream present, secondary
  // stream present)
  module.def("pipelineInternals", [](const Pipeline &pipeline) {
    // Tests unpack these five by position, in the order given above.
    return std::make_tuple(pipeline.configuration, pipeline.imuToCameraDefault,
                           pipeline.configurationYAML, pipeline.xoutPrimary.hasValue,
                           pipeline.xoutSecondary.hasValue);
  });
}
