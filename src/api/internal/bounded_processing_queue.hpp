#ifndef QUILVANE_API_INTERNAL_BOUNDED_PROCESSING_QUEUE_HPP
#define QUILVANE_API_INTERNAL_BOUNDED_PROCESSING_QUEUE_HPP

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace accelerated {
class Future;
class Processor;
}  // namespace accelerated

namespace util {

// Runs the engine's processing jobs one at a time, in enqueue order, either on the caller's
// thread (size 0) or on one worker thread named "vioProcQueue". With a worker, at most `size`
// jobs are outstanding: a job is handed over only once the job `size` places before it has
// finished, so fast producers are slowed down instead of having inputs dropped or piling up.
//
// The wait for that earlier job happens under the queue's mutex, so every other caller of
// enqueue waits as well. A job must therefore never enqueue on its own queue.
class BoundedProcessingQueue {
 public:
  explicit BoundedProcessingQueue(std::size_t size);
  // Lets a running job finish, drops the jobs that have not started and joins the worker.
  ~BoundedProcessingQueue();
  BoundedProcessingQueue(const BoundedProcessingQueue &) = delete;
  BoundedProcessingQueue &operator=(const BoundedProcessingQueue &) = delete;

  // With wait set, returns after the job has run and rethrows what the job threw, on either
  // thread. Without it, returns once the job is handed over; on the worker, an exception of such
  // a job is reported as a warning. An empty job throws std::bad_function_call.
  void enqueue(const std::function<void()> &job, bool wait);

  // False when jobs run on the callers' threads (size 0).
  bool hasWorker() const { return processor != nullptr; }

 private:
  std::mutex mutex;
  // One slot per allowed outstanding job; empty until the slot's first job.
  std::vector<std::shared_ptr<accelerated::Future>> ring;
  std::size_t index = 0;
  // Declared last so that it stops (and joins the worker) before the ring goes.
  std::unique_ptr<accelerated::Processor> processor;
};

}  // namespace util

#endif
