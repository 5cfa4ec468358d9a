#ifndef QUILVANE_DAI_PLUGIN_SESSION_IMPL_HPP
#define QUILVANE_DAI_PLUGIN_SESSION_IMPL_HPP

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <pybind11/pybind11.h>

#include "dai-plugin/configuration.hpp"
#include "dai-plugin/session.hpp"
#include "quilvane/types.hpp"

namespace quilvane {

class Vio;

namespace daiPlugin {

class MessagePump;
class Pipeline;

namespace internal {

// What a session builds its engine from.
struct EngineSettings {
  std::string configurationYAML;  // the pipeline's presets
  std::string calibrationJson;    // from the device, for 1280 x 800 images
  int width = 0, height = 0;      // of the input resolution, which the calibration is scaled to
  std::string recordingFolder;    // empty: no recording
};

using EngineFactory = std::function<std::unique_ptr<Vio>(const EngineSettings &)>;

// The engine of a device session: a real Vio built from the settings.
std::unique_ptr<Vio> buildEngine(const EngineSettings &settings);

}  // namespace internal

// The most outputs a session keeps for Python: beyond it the oldest is dropped (warned once per
// session), so that a host that takes outputs slowly does not grow without bound.
constexpr std::size_t MAX_WAITING_OUTPUTS = 64;

// The device session. Python reaches it through the Session interface with the interpreter lock
// held. The session mutex may be taken while holding the interpreter lock, never the other way
// round: the engine's thread that delivers outputs never touches Python.
//
// Outputs are the engine's own, shared (immutable once delivered), not copies. close may run on
// several threads at once (a Python thread and the exit hook): one closes, the others wait for
// it; the destructor also waits until every other closer has left.
class SessionImpl : public Session {
 public:
  // `device` runs the pipeline's depthai pipeline already. Errors leave no session behind.
  SessionImpl(const Pipeline &pipeline, pybind11::object device,
              const internal::EngineFactory &buildEngine);
  ~SessionImpl() override;

  bool hasOutput() override;
  std::shared_ptr<const VioOutput> getOutput() override;
  std::shared_ptr<const VioOutput> waitForOutput() override;
  bool work() override;
  void addTrigger(double t, int tag) override;
  CameraPose getRgbCameraPose(const VioOutput &output) override;
  void close() override;

  // Waits, without the interpreter lock, until `count` threads wait in waitForOutput; false when
  // that did not happen within the timeout. For tests that must close a session during a wait.
  bool awaitWaitingThreads(std::size_t count, double timeoutSeconds);

 private:
  void onOutput(std::shared_ptr<const VioOutput> output);
  void readerLoop();
  void readerStopped(const std::string &reason);
  // A plug-in error when the engine is gone.
  Vio &engine(const char *operation);

  const Configuration configuration;
  std::shared_ptr<const Camera> rgbCamera;
  Matrix4d rgbToPrimaryCamera{};

  std::mutex mutex;
  std::condition_variable outputAvailable;  // also signalled by close and by a reader failure
  std::deque<std::shared_ptr<const VioOutput>> outputs;  // oldest first, MAX_WAITING_OUTPUTS
  bool droppingWarned = false;
  bool closed = false;
  // Threads inside close, and whether the first of them has finished closing.
  std::condition_variable closeChanged;
  int closers = 0;
  bool closeDone = false;
  // Why the reader thread stopped, if it failed; reported once by the next getOutput or
  // waitForOutput, and again by any wait that could otherwise never end.
  std::optional<std::string> readerFailure;
  bool readerFailureReported = false;
  std::size_t waitingThreads = 0;

  std::unique_ptr<Vio> vio;
  std::unique_ptr<MessagePump> pump;
  std::unique_ptr<std::thread> readerThread;
  std::atomic<bool> shouldQuit{false};
};

namespace internal {

std::unique_ptr<Session> startSession(const Pipeline &pipeline, pybind11::object device,
                                      const EngineFactory &buildEngine);

}  // namespace internal
}  // namespace daiPlugin
}  // namespace quilvane

#endif
