#ifndef QUILVANE_RECORDER_FRAME_FEEDER_HPP
#define QUILVANE_RECORDER_FRAME_FEEDER_HPP

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace recorder {

class PipedProcess;

// Feeds equal-sized frames into a child's standard input from a thread of its own, so that the
// caller pays for a copy of the frame rather than for the child's pace (an encoder that is
// starting up or briefly busy). At most `capacity` frames wait; a caller that finds the queue
// full waits for room, which slows it down to the child's pace and loses nothing.
class FrameFeeder {
 public:
  // onWriteError is called once, on the feeder's thread, when the child stops reading; the
  // frames queued and given after that are dropped.
  FrameFeeder(std::unique_ptr<PipedProcess> process, std::size_t frameBytes, std::size_t capacity,
              std::function<void(int error)> onWriteError);
  // Finishes as finish() does, if that has not happened yet.
  ~FrameFeeder();

  // Queues a copy of frameBytes bytes.
  void push(const std::uint8_t *frame);

  // Writes every queued frame, closes the child's input and waits for it to exit; returns its
  // wait status.
  int finish();

  bool failed() const;

  FrameFeeder(const FrameFeeder &) = delete;
  FrameFeeder &operator=(const FrameFeeder &) = delete;

 private:
  using Frame = std::vector<std::uint8_t>;

  void feed();

  std::unique_ptr<PipedProcess> process;
  const std::size_t frameBytes, capacity;
  const std::function<void(int)> onWriteError;

  mutable std::mutex mutex;
  std::condition_variable frameQueued, roomMade;
  std::deque<Frame> queued;
  std::vector<Frame> spare;  // written frames, kept so that their memory stays mapped
  std::size_t reserved = 0;  // frames being copied by callers, counted against capacity
  bool finishing = false;
  bool writeFailed = false;
  int exitStatus = 0;
  std::thread feeder;
};

}  // namespace recorder

#endif
