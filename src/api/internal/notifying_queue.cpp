/*
 * Wraps an inner queue, calling the owner back after each enqueue and letting one thread pump at a
 * time. Enqueueing itself takes no pumping lock, while both pump methods hold it until the inner
 * call returns.
 */
#include "api/internal/notifying_queue.hpp"

#include <stdexcept>

namespace api {

NotifyingQueue::NotifyingQueue(std::function<void()> notify)
    : inner(accelerated::Processor::createQueue()), notify(std::move(notify)) {
  // The parameter of the same name has been moved from, so the check must read the member.
  if (!this->notify) throw std::invalid_argument("NotifyingQueue: empty notify callable");
}

NotifyingQueue::~NotifyingQueue() = default;

accelerated::Future NotifyingQueue::enqueue(const std::function<void()> &task) {
  accelerated::Future future = inner->enqueue(task);
  notify();
  return future;
}

void NotifyingQueue::waitForOtherPump(std::unique_lock<std::recursive_mutex> &pumpingLock) {
  pumpingLock.lock();
}

std::unique_lock<std::recursive_mutex> NotifyingQueue::lockPumping() {
  // Succeeds at once for a thread already pumping, so only contention reaches waitForOtherPump.
  std::unique_lock<std::recursive_mutex> lock(pumping, std::try_to_lock);
  if (!lock.owns_lock()) waitForOtherPump(lock);
  return lock;
}

bool NotifyingQueue::processOne() {
  const std::unique_lock<std::recursive_mutex> lock = lockPumping();
  return inner->processOne();
}

void NotifyingQueue::processAll() {
  const std::unique_lock<std::recursive_mutex> lock = lockPumping();
  inner->processAll();
}

}  // namespace api
