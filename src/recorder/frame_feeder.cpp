/*
 * Moves frames from callers to a child process through a bounded queue with one mutex. push()
 * reserves a slot, copies the frame unlocked and queues it; the feeder thread takes it out, writes
 * it unlocked and returns its buffer to the spares for the next push().
 */
#include "recorder/frame_feeder.hpp"

#include <algorithm>
#include <cstring>

#include "recorder/piped_process.hpp"
#include "util/thread_name.hpp"

namespace recorder {

// The thread member is declared last, so feed() starts when the fields it uses are built.
FrameFeeder::FrameFeeder(std::unique_ptr<PipedProcess> process, std::size_t frameBytes,
                         std::size_t capacity, std::function<void(int error)> onWriteError)
    : process(std::move(process)),
      frameBytes(frameBytes),
      capacity(std::max<std::size_t>(capacity, 1)),
      onWriteError(std::move(onWriteError)),
      feeder([this] { feed(); }) {}

FrameFeeder::~FrameFeeder() {
  finish();
}

void FrameFeeder::push(const std::uint8_t *frame) {
  Frame buffer;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Copies in progress count too: at capacity 3, two queued frames and one reserved slot make
    // the next caller wait.
    roomMade.wait(lock, [this] { return writeFailed || queued.size() + reserved < capacity; });
    if (writeFailed) return;
    ++reserved;
    if (!spare.empty()) {
      buffer = std::move(spare.back());
      spare.pop_back();
    }
  }
  // Copied without the lock, so that the feeder goes on writing meanwhile.
  buffer.resize(frameBytes);
  std::memcpy(buffer.data(), frame, frameBytes);
  std::lock_guard<std::mutex> lock(mutex);
  --reserved;
  queued.push_back(std::move(buffer));
  frameQueued.notify_one();
}

int FrameFeeder::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A joined thread means an earlier call has finished, so its stored status is returned.
    if (!feeder.joinable()) return exitStatus;
    finishing = true;
    frameQueued.notify_one();
  }
  feeder.join();
  exitStatus = process->close();
  return exitStatus;
}

bool FrameFeeder::failed() const {
  std::lock_guard<std::mutex> lock(mutex);
  return writeFailed;
}

void FrameFeeder::feed() {
  util::setThreadName("RecVideo");
  std::unique_lock<std::mutex> lock(mutex);
  while (true) {
    frameQueued.wait(lock, [this] { return finishing || !queued.empty(); });
    if (queued.empty()) return;  // finishing, with every frame written
    Frame frame = std::move(queued.front());
    queued.pop_front();
    // A caller that had reserved a slot before the failure still queues its frame; it is discarded
    // here, so onWriteError is not called again.
    const bool dropped = writeFailed;
    lock.unlock();
    const int error = dropped ? 0 : process->write(frame.data(), frame.size());
    if (error != 0) onWriteError(error);
    lock.lock();
    if (error != 0) {
      writeFailed = true;
      queued.clear();
    }
    spare.push_back(std::move(frame));
    roomMade.notify_all();
  }
}

}  // namespace recorder
