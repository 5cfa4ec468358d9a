#ifndef ACCELERATED_FUTURE_HPP
#define ACCELERATED_FUTURE_HPP

#include <memory>

namespace accelerated {

// A copyable "done" signal of work that may complete later. A default-constructed
// future has no state: it may be held and copied but not waited on.
class Future {
 public:
  struct State {
    virtual ~State();
    virtual void wait() = 0;
  };

  Future() = default;
  explicit Future(std::shared_ptr<State> state) : state(std::move(state)) {}

  // Blocks until resolved. A future whose promise was dropped unresolved never returns.
  void wait();
  static Future instantlyResolved();

  std::shared_ptr<State> state;
};

class Promise {
 public:
  virtual ~Promise();
  // Throws std::future_error (promise already satisfied) when called twice.
  virtual void resolve() = 0;
  virtual Future getFuture() = 0;
  static std::unique_ptr<Promise> create();
};

}  // namespace accelerated

#endif
