/*
 * Implements the two kinds of future state, one that is already done and one backed by a
 * std::promise.
 */
#include "future.hpp"

#include <future>

#include "image.hpp"

namespace accelerated {
namespace {

struct InstantState : Future::State {
  void wait() final {}
};

// The standard future stays inside, so any number of Futures can share it.
struct StdWrapper : Future::State {
  std::promise<void> promise;
  // Must stay declared after promise, since members initialise in declaration order.
  std::shared_future<void> future = promise.get_future().share();

  void wait() final { future.wait(); }
};

class PromiseImplementation : public Promise {
 public:
  void resolve() final { state->promise.set_value(); }
  // The future co-owns the std::promise, so destroying this object unresolved raises no
  // broken-promise error and waiters keep blocking.
  Future getFuture() final { return Future(state); }

 private:
  std::shared_ptr<StdWrapper> state = std::make_shared<StdWrapper>();
};

}  // namespace

Future::State::~State() = default;
Promise::~Promise() = default;

void Future::wait() {
  ACCELERATED_ASSERT(state);
  state->wait();
}

Future Future::instantlyResolved() {
  return Future(std::make_shared<InstantState>());
}

std::unique_ptr<Promise> Promise::create() {
  return std::make_unique<PromiseImplementation>();
}

}  // namespace accelerated
