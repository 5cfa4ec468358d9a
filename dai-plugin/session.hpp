#ifndef QUILVANE_DAI_PLUGIN_SESSION_HPP
#define QUILVANE_DAI_PLUGIN_SESSION_HPP

#include <memory>

#include "quilvane/camera.hpp"
#include "quilvane/output.hpp"

namespace quilvane {
namespace daiPlugin {

// One odometry session on a started OAK device, made by Pipeline::startSession. Outputs wait in
// the session, oldest first, until taken. Every operation is called with the Python interpreter
// lock held; the session releases it while it waits.
class Session {
 public:
  virtual bool hasOutput() = 0;
  // The oldest output not yet taken, or null; never waits.
  virtual std::shared_ptr<const VioOutput> getOutput() = 0;
  // Waits for the oldest output (only with the reader thread); fails when the session is closed
  // before or during the wait without an output. What a Python signal handler raises meanwhile
  // (KeyboardInterrupt for Ctrl-C) ends the wait and is raised; queued outputs stay queued.
  virtual std::shared_ptr<const VioOutput> waitForOutput() = 0;
  // One polling round on the calling thread (only without the reader thread); true when it
  // handed anything to the engine.
  virtual bool work() = 0;
  // Makes the engine produce an extra output for time t carrying the tag.
  virtual void addTrigger(double t, int tag) = 0;
  // The pose of the device's RGB camera at an output of this session.
  virtual CameraPose getRgbCameraPose(const VioOutput &output) = 0;
  // Closes the session first.
  virtual ~Session() = default;
  // Stops the reader thread and releases the engine; outputs already queued can still be taken.
  // Calling it again does nothing.
  virtual void close() = 0;
};

}  // namespace daiPlugin
}  // namespace quilvane

#endif
