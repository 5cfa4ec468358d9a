#include "api/internal/notifying_queue.hpp"

#include <stdexcept>

namespace api {

NotifyingQueue::NotifyingQueue(std::function<void()> notify)
    : inner(accelerated::Processor::createQueue()), notify(std::move(notify)) {
  if (!this->notify) throw std::invalid_argument("NotifyingQueue: empty notify callable");
}

NotifyingQueue::~NotifyingQueue() = default;

accelerated::Future NotifyingQueue::enqueue(const std::function<void()> &task) {
  accelerated::Future future = inner->enqueue(task);
  notify();
  return future;
}

bool NotifyingQueue::processOne() {
  std::lock_guard<std::recursive_mutex> lock(pumping);
  return inner->processOne();
}

void NotifyingQueue::processAll() {
  std::lock_guard<std::recursive_mutex> lock(pumping);
  inner->processAll();
}

}  // namespace api
