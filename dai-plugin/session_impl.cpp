#include "dai-plugin/session_impl.hpp"

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "dai-plugin/device_calibration.hpp"
#include "dai-plugin/device_queues.hpp"
#include "dai-plugin/input_resolution.hpp"
#include "dai-plugin/message_pump.hpp"
#include "dai-plugin/pipeline.hpp"
#include "dai-plugin/plugin_errors.hpp"
#include "dai-plugin/usb_speed.hpp"
#include "quilvane/vio.hpp"
#include "util/thread_name.hpp"

namespace py = pybind11;

namespace quilvane {
namespace daiPlugin {
namespace {

// Sessions not yet destroyed. At interpreter exit they are closed, so that no reader thread
// takes the interpreter lock once the interpreter is finalised. Every use holds the interpreter
// lock; a session leaves the registry before it is freed, and the exit hook takes one session
// at a time, since closing one runs Python code that may destroy others.
class LiveSessions {
 public:
  static LiveSessions &instance() {
    static LiveSessions sessions;
    return sessions;
  }

  // Registers the exit hook once; called with the interpreter lock held.
  void closeAtExit() {
    if (exitHookRegistered) return;
    py::module_::import("atexit").attr("register")(
        py::cpp_function([] { LiveSessions::instance().closeAll(); }));
    exitHookRegistered = true;
  }

  void add(SessionImpl *session) {
    std::lock_guard<std::mutex> lock(mutex);
    sessions.insert(session);
  }

  void remove(SessionImpl *session) {
    std::lock_guard<std::mutex> lock(mutex);
    sessions.erase(session);
  }

 private:
  void closeAll() {
    // A session being destroyed meanwhile waits in its destructor until this close has left.
    while (SessionImpl *session = takeAny()) session->close();
  }

  SessionImpl *takeAny() {
    std::lock_guard<std::mutex> lock(mutex);
    if (sessions.empty()) return nullptr;
    SessionImpl *session = *sessions.begin();
    sessions.erase(sessions.begin());
    return session;
  }

  std::mutex mutex;
  std::set<SessionImpl *> sessions;
  bool exitHookRegistered = false;
};

// The error of a call that needs what close() released.
std::runtime_error closedSessionError(const char *operation) {
  return pluginError(std::string(operation) + " called on a closed session");
}

// How often a blocked call lets Python run its signal handlers: Ctrl-C must end it at once.
constexpr std::chrono::milliseconds SIGNAL_CHECK_INTERVAL{50};

// Waits on `changed` until `ready()`, holding `lock` on the session mutex and not the
// interpreter lock. A signal handler runs only when Python gets control, so between slices of
// the wait the interpreter lock is taken (never with the mutex held) to run them. False when one
// raised (KeyboardInterrupt for Ctrl-C): its error is then set on this thread.
template <class Ready>
bool waitUnlessInterrupted(std::condition_variable &changed, std::unique_lock<std::mutex> &lock,
                           Ready ready) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextSignalCheck = Clock::now() + SIGNAL_CHECK_INTERVAL;
  while (!ready()) {
    if (changed.wait_until(lock, nextSignalCheck) == std::cv_status::no_timeout) continue;
    lock.unlock();
    bool raised = false;
    {
      py::gil_scoped_acquire acquire;
      raised = PyErr_CheckSignals() != 0;
    }
    lock.lock();
    if (raised) return false;
    nextSignalCheck = Clock::now() + SIGNAL_CHECK_INTERVAL;
  }
  return true;
}

}  // namespace

SessionImpl::SessionImpl(const Pipeline &pipeline, py::object device,
                         const internal::EngineFactory &buildEngine)
    : configuration(pipeline.configuration) {
  const internal::InputResolution resolution =
      internal::convertInputResolution(configuration.inputResolution);
  const DaiDeviceAdapter deviceAdapter{device};
  const internal::DeviceCalibration calibration =
      internal::getCalibration(configuration, pipeline.imuToCameraDefault, deviceAdapter);
  rgbToPrimaryCamera = calibration.rgbToPrimaryCamera;
  rgbCamera =
      Camera::buildPinhole(calibration.rgbIntrinsics, calibration.rgbWidth, calibration.rgbHeight);

  internal::EngineSettings settings;
  settings.configurationYAML = pipeline.configurationYAML;
  settings.calibrationJson = calibration.calibrationJson;
  settings.width = resolution.width;
  settings.height = resolution.height;
  settings.recordingFolder = configuration.recordingFolder;
  vio = buildEngine(settings);
  vio->setOutputCallback(
      [this](std::shared_ptr<const VioOutput> output) { onOutput(std::move(output)); });

  pump = std::make_unique<MessagePump>(configuration, resolution.width, resolution.height,
                                       openDeviceQueues(pipeline, configuration, deviceAdapter));
  internal::checkUsbSpeed(device, configuration);

  // Nothing may fail once the reader thread runs.
  LiveSessions::instance().closeAtExit();
  shouldQuit = false;
  if (configuration.useReaderThread) {
    readerThread = std::make_unique<std::thread>([this] { readerLoop(); });
  }
  LiveSessions::instance().add(this);
}

SessionImpl::~SessionImpl() {
  close();
  LiveSessions::instance().remove(this);
  // The other closers only need the mutex to leave: they decrement before they take the
  // interpreter lock back.
  std::unique_lock<std::mutex> lock(mutex);
  closeChanged.wait(lock, [this] { return closers == 0; });
}

void SessionImpl::onOutput(std::shared_ptr<const VioOutput> output) {
  // Shared, not copied: it stays out of the engine's pool while Python holds it, and the pool
  // gives the engine another one.
  bool warnDropping = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (outputs.size() >= MAX_WAITING_OUTPUTS) {
      outputs.pop_front();
      warnDropping = !droppingWarned;
      droppingWarned = true;
    }
    outputs.push_back(std::move(output));
  }
  if (warnDropping) {
    pluginWarn("outputs are taken slower than they come: the session keeps the newest " +
               std::to_string(MAX_WAITING_OUTPUTS) + " and drops older ones");
  }
  outputAvailable.notify_all();
}

bool SessionImpl::hasOutput() {
  std::lock_guard<std::mutex> lock(mutex);
  return !outputs.empty();
}

std::shared_ptr<const VioOutput> SessionImpl::getOutput() {
  std::lock_guard<std::mutex> lock(mutex);
  if (readerFailure && !readerFailureReported) {
    readerFailureReported = true;
    throw pluginError("reader thread failed: " + *readerFailure);
  }
  if (outputs.empty()) return nullptr;
  std::shared_ptr<const VioOutput> output = std::move(outputs.front());
  outputs.pop_front();
  return output;
}

std::shared_ptr<const VioOutput> SessionImpl::waitForOutput() {
  if (!configuration.useReaderThread) {
    throw pluginError("must set useReaderThread=true to wait for output");
  }
  enum class Outcome { OUTPUT, ALREADY_CLOSED, CLOSED, READER_FAILED, INTERRUPTED };
  Outcome outcome = Outcome::OUTPUT;
  std::shared_ptr<const VioOutput> output;
  std::string failure;
  {
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(mutex);
    if (closed) {
      outcome = Outcome::ALREADY_CLOSED;
    } else {
      ++waitingThreads;
      outputAvailable.notify_all();
      const bool interrupted = !waitUnlessInterrupted(outputAvailable, lock, [this] {
        return readerFailure || !outputs.empty() || closed;
      });
      --waitingThreads;
      if (interrupted) {
        outcome = Outcome::INTERRUPTED;
      } else if (readerFailure && !readerFailureReported) {
        readerFailureReported = true;
        outcome = Outcome::READER_FAILED;
      } else if (!outputs.empty()) {
        // An output already queued is handed out even when the session is closing.
        output = std::move(outputs.front());
        outputs.pop_front();
      } else if (closed) {
        outcome = Outcome::CLOSED;
      } else {
        // Without a reader thread nothing more is pumped: waiting could never end.
        outcome = Outcome::READER_FAILED;
      }
      if (readerFailure) failure = *readerFailure;
    }
  }
  switch (outcome) {
    case Outcome::ALREADY_CLOSED:
      throw closedSessionError("waitForOutput()");
    case Outcome::CLOSED:
      throw pluginError("terminated during waitForOutput (not safe)");
    case Outcome::READER_FAILED:
      throw pluginError("reader thread failed: " + failure);
    case Outcome::INTERRUPTED:
      throw py::error_already_set();
    case Outcome::OUTPUT:
      break;
  }
  return output;
}

bool SessionImpl::awaitWaitingThreads(std::size_t count, double timeoutSeconds) {
  py::gil_scoped_release release;
  std::unique_lock<std::mutex> lock(mutex);
  return outputAvailable.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                  [&] { return waitingThreads >= count; });
}

Vio &SessionImpl::engine(const char *operation) {
  if (!vio) throw closedSessionError(operation);
  return *vio;
}

bool SessionImpl::work() {
  if (configuration.useReaderThread) {
    throw pluginError("only use work() with useReaderThread=false");
  }
  Vio &engine = this->engine("work()");
  const bool imu = pump->pumpImu(engine);
  const bool frames = pump->processFrames(engine);
  return imu || frames;
}

void SessionImpl::readerLoop() {
  util::setThreadName("DaiReader");
  py::gil_scoped_acquire acquire;  // with a thread state of its own, kept for the thread's life
  while (!shouldQuit) {
    bool pumped = false;
    try {
      if (pump->pumpImu(*vio)) {
        pump->processFrames(*vio);
        pumped = true;
      } else {
        pumped = pump->processFrames(*vio);
      }
    } catch (py::error_already_set &error) {
      // Nothing may escape a thread; the error is handed to Python by the next take of output.
      readerStopped(py::str(error.type().attr("__name__")).cast<std::string>() + ": " +
                    py::str(error.value()).cast<std::string>());
      return;
    } catch (const std::exception &error) {
      readerStopped(errorMessage(error));
      return;
    }
    py::gil_scoped_release release;
    if (!pumped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void SessionImpl::readerStopped(const std::string &reason) {
  pluginWarn("the reader thread stopped: " + reason);
  {
    std::lock_guard<std::mutex> lock(mutex);
    readerFailure = reason;
    readerFailureReported = false;
  }
  outputAvailable.notify_all();
}

void SessionImpl::addTrigger(double t, int tag) { engine("addTrigger()").addTrigger(t, tag); }

CameraPose SessionImpl::getRgbCameraPose(const VioOutput &output) {
  const CameraPose primary = output.getCameraPose(0);
  const Matrix4d rgbToWorld = internal::matrixMul(primary.pose.asMatrix(), rgbToPrimaryCamera);
  CameraPose rgb;
  rgb.pose = Pose::fromMatrix(primary.pose.time, rgbToWorld);
  rgb.camera = rgbCamera;
  return rgb;
}

void SessionImpl::close() {
  shouldQuit = true;
  bool first = false;
  std::unique_ptr<std::thread> reader;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++closers;
    first = !closed;
    closed = true;
    reader = std::move(readerThread);
  }
  outputAvailable.notify_all();
  if (!first) {
    // Returns once the session is closed, touching nothing of it afterwards.
    py::gil_scoped_release release;
    std::unique_lock<std::mutex> lock(mutex);
    closeChanged.wait(lock, [this] { return closeDone; });
    --closers;
    closeChanged.notify_all();
    return;
  }
  if (reader) {
    // The reader needs the interpreter lock to finish its round.
    py::gil_scoped_release release;
    reader->join();
  }
  vio.reset();
  std::lock_guard<std::mutex> lock(mutex);
  closeDone = true;
  --closers;
  closeChanged.notify_all();
}

namespace internal {

std::unique_ptr<Vio> buildEngine(const EngineSettings &settings) {
  return Vio::builder()
      .setConfigurationYAML(settings.configurationYAML)
      .setCalibrationJSONScaled(settings.calibrationJson, settings.width, settings.height)
      .setRecordingFolder(settings.recordingFolder)
      .build();
}

std::unique_ptr<Session> startSession(const Pipeline &pipeline, py::object device,
                                      const EngineFactory &buildEngine) {
  return std::make_unique<SessionImpl>(pipeline, std::move(device), buildEngine);
}

}  // namespace internal

std::unique_ptr<Session> Pipeline::startSession(py::object device) const {
  return internal::startSession(*this, std::move(device), internal::buildEngine);
}

}  // namespace daiPlugin
}  // namespace quilvane
