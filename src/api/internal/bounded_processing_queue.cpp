/*
 * Passes jobs to one worker through a ring of futures, in which index marks the slot to be reused
 * next. Enqueueing waits on that slot's old job, stores the new future there and steps on, so the
 * ring's length bounds the outstanding work. Without a worker the job runs directly in the caller.
 */
#include "api/internal/bounded_processing_queue.hpp"

#include <exception>

#include "image-arrays/queue.hpp"
#include "util/thread_name.hpp"

namespace util {

BoundedProcessingQueue::BoundedProcessingQueue(std::size_t size) {
  if (size == 0) return;
  processor = accelerated::Processor::createThreadPool(1);
  ring.resize(size);
  // Takes slot 0, so it counts as the worker's first outstanding job.
  enqueue([] { setThreadName("ProcQueue"); }, false);
}

BoundedProcessingQueue::~BoundedProcessingQueue() = default;

void BoundedProcessingQueue::enqueue(const std::function<void()> &job, bool wait) {
  if (!job) throw std::bad_function_call();
  if (!processor) {
    job();
    return;
  }

  // The worker catches what a job throws; a waiting caller gets it back through `failure`.
  std::shared_ptr<std::exception_ptr> failure;
  std::function<void()> reportingJob;
  if (wait) {
    // Shared because copying the std::function copies the lambda: each copy must write to the one
    // exception_ptr the caller reads.
    failure = std::make_shared<std::exception_ptr>();
    reportingJob = [job, failure] {
      try {
        job();
      } catch (...) {
        *failure = std::current_exception();
      }
    };
  }
  const std::function<void()> &task = wait ? reportingJob : job;

  accelerated::Future handedOver;
  {
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<accelerated::Future> &slot = ring.at(index);
    if (slot) {
      slot->wait();
      *slot = processor->enqueue(task);
    } else {
      slot = std::make_shared<accelerated::Future>(processor->enqueue(task));
    }
    index = (index + 1) % ring.size();
    // Copied under the lock, since another producer may overwrite the slot once the lock is
    // released.
    if (wait) handedOver = *slot;
  }
  if (!wait) return;
  handedOver.wait();
  if (*failure) std::rethrow_exception(*failure);
}

}  // namespace util
