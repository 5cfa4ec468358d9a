#ifndef QUILVANE_API_INTERNAL_NOTIFYING_QUEUE_HPP
#define QUILVANE_API_INTERNAL_NOTIFYING_QUEUE_HPP

#include <functional>
#include <memory>
#include <mutex>

#include "image-arrays/queue.hpp"

namespace api {

// An owner-pumped queue for image work that tells its owner, after every enqueue, that work is
// waiting. Tasks run only inside processOne or processAll, on the pumping thread; tasks never
// pumped are dropped with the queue. Pumping is serialised: when processAll returns, every task
// queued before it has run, also one that another pumping thread had taken (a frame input must
// not return while its pixels are still being read). A thread that is pumping may pump again
// (from a task, or from notify while it enqueues): the inner call runs the waiting tasks too.
class NotifyingQueue : public accelerated::Queue {
 public:
  // notify runs on the enqueuing thread after the task is queued; std::invalid_argument if empty.
  explicit NotifyingQueue(std::function<void()> notify);
  ~NotifyingQueue() override;

  accelerated::Future enqueue(const std::function<void()> &task) override;
  bool processOne() override;
  void processAll() override;

 protected:
  // Called by a pumping thread that finds another thread pumping: waits until that pump has
  // ended and takes `pumpingLock` (the pumping lock, not yet held).
  virtual void waitForOtherPump(std::unique_lock<std::recursive_mutex> &pumpingLock);

 private:
  // The pumping lock for this thread, once no other thread holds it.
  std::unique_lock<std::recursive_mutex> lockPumping();

  std::unique_ptr<accelerated::Queue> inner;
  std::recursive_mutex pumping;
  // Declared after `inner`: it goes first when the queue is destroyed.
  std::function<void()> notify;
};

}  // namespace api

#endif
