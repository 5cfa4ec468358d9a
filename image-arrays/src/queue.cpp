#include "queue.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "image.hpp"
#include "util/logging.hpp"

namespace accelerated {
namespace {

class InstantProcessor : public Processor {
 public:
  Future enqueue(const std::function<void()> &task) final {
    task();
    return Future::instantlyResolved();
  }
};

class BlockingQueue : public Queue {
 public:
  // Waits for a task and runs it; false once the queue is stopped.
  virtual bool waitAndProcessOne() = 0;
  virtual void processUntilStopped() = 0;
};

class QueueImplementation : public BlockingQueue {
 public:
  ~QueueImplementation() {
    // The tasks that have not started never run and their promises stay unresolved. Their
    // functions, and what those hold, are released at once, before a running task has finished;
    // the lock is not held then, as a released object's destructor may enqueue.
    std::deque<Task> dropped;
    std::unique_lock<std::mutex> lock(mutex);
    stopped = true;
    taskAdded.notify_all();
    dropped.swap(tasks);
    lock.unlock();
    dropped.clear();
    lock.lock();
    activeChanged.wait(lock, [this] { return nActive == 0; });
    dropped.swap(tasks);
    lock.unlock();
  }

  Future enqueue(const std::function<void()> &function) final {
    Task task{Promise::create(), function};
    Future future = task.promise->getFuture();
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
    taskAdded.notify_one();
    return future;
  }

  bool processOne() final {
    ActiveScope scope(*this);
    if (stopped || tasks.empty()) return false;
    runOne(scope.lock);
    return true;
  }

  void processAll() final {
    ActiveScope scope(*this);
    while (!stopped && !tasks.empty()) runOne(scope.lock);
  }

  bool waitAndProcessOne() final {
    ActiveScope scope(*this);
    if (stopped) return false;
    while (true) {
      if (!tasks.empty()) {
        runOne(scope.lock);
        return true;
      }
      taskAdded.wait(scope.lock);
      if (stopped) return false;
    }
  }

  void processUntilStopped() final {
    ActiveScope scope(*this);
    while (!stopped) {
      if (tasks.empty()) {
        taskAdded.wait(scope.lock);
        continue;
      }
      try {
        runOne(scope.lock);
      } catch (const std::exception &e) {
        util::logWarn("task on a thread pool worker threw: %s", e.what());
      } catch (...) {
        util::logWarn("task on a thread pool worker threw a non-standard exception");
      }
    }
  }

  // Lets the pool wait until each worker is inside processUntilStopped.
  void waitUntilActive(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    activeChanged.wait(lock, [this, count] { return nActive >= count; });
  }

 private:
  struct Task {
    std::unique_ptr<Promise> promise;
    std::function<void()> function;
  };

  // Counts a processing call in nActive for as long as it runs, however it ends.
  struct ActiveScope {
    explicit ActiveScope(QueueImplementation &queue) : queue(queue), lock(queue.mutex) {
      ++queue.nActive;
      queue.activeChanged.notify_all();
    }
    ~ActiveScope() {
      if (!lock.owns_lock()) lock.lock();
      --queue.nActive;
      queue.activeChanged.notify_all();
    }
    QueueImplementation &queue;
    std::unique_lock<std::mutex> lock;
  };

  // Entered and left with the lock held; the task runs without it. The promise is
  // resolved also when the task throws, so that no waiter is left hanging.
  void runOne(std::unique_lock<std::mutex> &lock) {
    Task task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    struct Finish {
      Task &task;
      std::unique_lock<std::mutex> &lock;
      ~Finish() {
        // Released before the waiter wakes, so that what the task captured (an exception it
        // hands over, say) is the waiter's alone by then; and before locking again, since a
        // captured object's destructor may enqueue.
        task.function = nullptr;
        task.promise->resolve();
        task.promise.reset();
        lock.lock();
      }
    } finish{task, lock};
    task.function();
  }

  std::deque<Task> tasks;
  std::mutex mutex;
  std::condition_variable taskAdded;
  std::condition_variable activeChanged;
  bool stopped = false;
  int nActive = 0;
};

class ThreadPool : public Processor {
 public:
  explicit ThreadPool(int nThreads) : queue(std::make_unique<QueueImplementation>()) {
    ACCELERATED_ASSERT(nThreads > 0);
    for (int i = 0; i < nThreads; ++i)
      workers.emplace_back([this] { queue->processUntilStopped(); });
  }

  ~ThreadPool() {
    // A worker that has not yet entered its loop would otherwise touch a destroyed queue.
    queue->waitUntilActive(int(workers.size()));
    queue.reset();
    for (auto &worker : workers) worker.join();
  }

  Future enqueue(const std::function<void()> &task) final { return queue->enqueue(task); }

 private:
  std::unique_ptr<QueueImplementation> queue;
  std::vector<std::thread> workers;
};

}  // namespace

Processor::~Processor() = default;

std::unique_ptr<Processor> Processor::createInstant() {
  return std::make_unique<InstantProcessor>();
}

std::unique_ptr<Queue> Processor::createQueue() {
  return std::make_unique<QueueImplementation>();
}

std::unique_ptr<Processor> Processor::createThreadPool(int nThreads) {
  return std::make_unique<ThreadPool>(nThreads);
}

}  // namespace accelerated
