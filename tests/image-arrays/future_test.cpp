/*
 * Checks the ownership and failure rules of promises and futures on a single thread: a promise
 * resolves once, and a future needs a state to wait on.
 */
#include <future>

#include <gtest/gtest.h>

#include "assertion_matcher.hpp"
#include "image-arrays/future.hpp"

namespace {

using accelerated::Future;
using accelerated::Promise;

TEST(Promise, SecondResolveThrowsAndTheFirstStands) {
  auto promise = Promise::create();
  Future future = promise->getFuture();
  promise->resolve();
  try {
    promise->resolve();
    FAIL() << "second resolve did not throw";
  } catch (const std::future_error &e) {
    EXPECT_EQ(e.code(), std::future_errc::promise_already_satisfied);
  }
  future.wait();
}

TEST(Promise, FuturesOutliveTheResolvedPromise) {
  // A weak pointer watches the state without keeping it alive. The state survives the promise
  // through the future alone, and expires once that future is overwritten.
  std::weak_ptr<Future::State> watch;
  Future future;
  {
    auto promise = Promise::create();
    future = promise->getFuture();
    promise->resolve();
    watch = future.state;
  }
  future.wait();
  EXPECT_FALSE(watch.expired());
  future = Future();
  EXPECT_TRUE(watch.expired());
}

TEST(FutureDeathTest, WaitWithoutStateFails) {
  Future empty;
  EXPECT_ASSERTION(empty.wait(), "state");
}

}  // namespace
