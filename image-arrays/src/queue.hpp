#ifndef ACCELERATED_QUEUE_HPP
#define ACCELERATED_QUEUE_HPP

#include <functional>
#include <memory>

#include "future.hpp"

namespace accelerated {

class Queue;

// Runs tasks and hands out a future per task that resolves once the task has run
// (also when the task throws). Destroying a queue or a thread pool drops the tasks that
// have not started, releasing their functions before it waits for a running task; their
// futures never resolve, so nobody may wait on them afterwards.
class Processor {
 public:
  virtual ~Processor();
  virtual Future enqueue(const std::function<void()> &task) = 0;

  // Runs each task on the caller's thread before enqueue returns.
  static std::unique_ptr<Processor> createInstant();
  // Stores tasks until its owner calls processOne or processAll.
  static std::unique_ptr<Queue> createQueue();
  // nThreads workers run the tasks in the order they were enqueued. An exception that
  // escapes a task is reported as a warning and the worker goes on.
  static std::unique_ptr<Processor> createThreadPool(int nThreads);
};

class Queue : public Processor {
 public:
  // Runs the oldest waiting task on the calling thread; false when there was none.
  virtual bool processOne() = 0;
  // Runs tasks until none is left, including tasks added meanwhile. Never waits.
  virtual void processAll() = 0;
};

}  // namespace accelerated

#endif
