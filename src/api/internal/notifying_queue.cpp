#include "api/internal/notifying_queue.hpp"

#include <stdexcept>

namespace api {

NotifyingQueue::NotifyingQueue(std::function<void()> notify, std::function<void()> pumpWaits)
    : inner(accelerated::Processor::createQueue()),
      notify(std::move(notify)),
      pumpWaits(std::move(pumpWaits)) {
  if (!this->notify) throw std::invalid_argument("NotifyingQueue: empty notify callable");
}

NotifyingQueue::~NotifyingQueue() = default;

accelerated::Future NotifyingQueue::enqueue(const std::function<void()> &task) {
  accelerated::Future future = inner->enqueue(task);
  notify();
  return future;
}

std::unique_lock<std::recursive_mutex> NotifyingQueue::lockPumping() {
  std::unique_lock<std::recursive_mutex> lock(pumping, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (pumpWaits) pumpWaits();
    lock.lock();
  }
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
